// The header line every stack dump and register dump starts with, and the
// stack dump itself.
#include <ovrin/export.h>
#include <asm/stacktrace.h>
#include <ovrin/bug.h>
#include <ovrin/kexec.h>
#include <ovrin/panic.h>
#include <ovrin/printk.h>
#include <ovrin/sched.h>
#include <ovrin/sprintf.h>
#include <ovrin/stdarg.h>
#include <ovrin/utsname.h>

extern "C" {
constinit char dump_stack_arch_desc_str[128];
}

extern "C" void dump_stack_set_arch_desc(const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	vsnprintf(dump_stack_arch_desc_str, sizeof(dump_stack_arch_desc_str), fmt, args);
	va_end(args);
}

extern "C" void dump_stack_print_info(const char *log_lvl)
{
	char comm[16];
	struct task_struct *t = current;
	__get_task_comm(comm, sizeof comm, t);
	int version_len = 0;
	while (uts_version[version_len] && uts_version[version_len] != ' ')
		version_len++;
	printk("%sCPU: %d PID: %d Comm: %.20s %s%s %s %.*s%s\n", log_lvl, 0, task_pid_nr(t), comm,
	       kexec_crash_loaded() ? "Kdump: loaded " : "", print_tainted(), uts_release, version_len, uts_version,
	       uts_package_version);
	if (dump_stack_arch_desc_str[0])
		printk("%sHardware name: %s\n", log_lvl, dump_stack_arch_desc_str);
	// No task is a workqueue worker yet: nothing more to say.
}

extern "C" void show_regs_print_info(const char *log_lvl)
{
	dump_stack_print_info(log_lvl);
}

extern "C" void dump_stack(void)
{
	dump_stack_print_info(KERN_DEFAULT);
	unwind_backtrace(nullptr, nullptr, KERN_DEFAULT);
}

// Exported to modules.
EXPORT_SYMBOL_GPL(dump_stack);
