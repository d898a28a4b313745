// The kernel's last line of defence and its damage bookkeeping: panic, the
// oops bracket with its pause and end marker, the WARN report, the taint
// mask with its letters, and the options that turn oopses, warnings and
// taints into panics.
#include <ovrin/export.h>
#include <asm/traps.h>
#include <ovrin/bitops.h>
#include <ovrin/bug.h>
#include <ovrin/console.h>
#include <ovrin/delay.h>
#include <ovrin/errno.h>
#include <ovrin/ftrace.h>
#include <ovrin/init.h>
#include <ovrin/irqflags.h>
#include <ovrin/kexec.h>
#include <ovrin/kmsg_dump.h>
#include <ovrin/kobject.h>
#include <ovrin/kstrtox.h>
#include <ovrin/module.h>
#include <ovrin/moduleparam.h>
#include <ovrin/nmi.h>
#include <ovrin/panic.h>
#include <ovrin/printk.h>
#include <ovrin/random.h>
#include <ovrin/reboot.h>
#include <ovrin/sched.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/sysfs.h>
#include <ovrin/timer.h>
#include <ovrin/sysctl.h>
#include <ovrin/debugfs.h>
#include <ovrin/sections.h>

namespace {

constexpr int PANIC_TIMER_STEP = 100;	// ms
constexpr int PANIC_BLINK_PERIOD = 200; // ms between blink calls
constexpr int PANIC_MSG_SIZE = 1024;

char panic_buf[PANIC_MSG_SIZE];

int pause_on_oops_flag;
int spin_counter;
u64 oops_id;

// The bits the taint table has: 1 to 17.
constexpr unsigned long TAINT_TABLE_MASK = ((1UL << TAINT_FLAGS_COUNT) - 1) & ~1UL;

long no_blink(int)
{
	return 0;
}

// Only CPU 0 exists; the ownership checks keep their shape for the
// panic-from-NMI path.
int this_cpu()
{
	return 0;
}

// Compare-and-exchange with interrupts masked: this core has no exclusive
// load/store, and there is no other CPU to race with.
int panic_cpu_cmpxchg(int old, int val)
{
	ovrin::irq_save_guard g;
	int cur = panic_cpu;
	if (cur == old)
		panic_cpu = val;
	return cur;
}

void panic_print_sys_info()
{
	if (panic_print & PANIC_PRINT_ALL_PRINTK_MSG)
		console_flush_on_panic(CONSOLE_REPLAY_ALL);
	if (panic_print & PANIC_PRINT_TASK_INFO)
		show_state_filter(0);
	if (panic_print & PANIC_PRINT_MEM_INFO)
		show_mem(0, nullptr);
	if (panic_print & PANIC_PRINT_TIMER_INFO)
		sysrq_timer_list_show();
	if (panic_print & PANIC_PRINT_FTRACE_INFO)
		ftrace_dump(DUMP_ALL);
}

// One 100 ms step of the final loops, blinking when it is time; returns the
// new elapsed time.
long panic_step(long t, long &next_blink, int &state)
{
	touch_softlockup_watchdog();
	if (t >= next_blink) {
		state ^= 1;
		t += panic_blink(state);
		next_blink = t + PANIC_BLINK_PERIOD;
	}
	mdelay(PANIC_TIMER_STEP);
	return t + PANIC_TIMER_STEP;
}

void spin_msec(int msecs)
{
	for (int i = 0; i < msecs; i++) {
		touch_softlockup_watchdog();
		mdelay(1);
	}
}

// Serialises oops reports: the first CPU prints, any later one waits
// pause_on_oops seconds (or until the counting one is done).
void do_oops_enter_exit()
{
	if (!pause_on_oops)
		return;
	ovrin::irq_save_guard g;
	if (pause_on_oops_flag == 0) {
		pause_on_oops_flag = 1;
	} else if (!spin_counter) {
		spin_counter = pause_on_oops;
		do {
			spin_msec(1000);
		} while (--spin_counter);
		pause_on_oops_flag = 0;
	} else {
		while (spin_counter)
			spin_msec(1);
	}
}

} // namespace

extern "C" {
int panic_timeout;
int panic_on_oops;
int panic_on_warn;
unsigned int warn_limit;
int warn_count;
unsigned long panic_print;
unsigned long panic_on_taint;
bool panic_on_taint_nousertaint;
int pause_on_oops;
bool crash_kexec_post_notifiers;
int panic_cpu = PANIC_CPU_INVALID;
enum reboot_mode panic_reboot_mode = REBOOT_UNDEFINED;
constinit ATOMIC_NOTIFIER_HEAD(panic_notifier_list);
long (*panic_blink)(int state);
void (*panic_end_hook)(bool restart);
unsigned long tainted_mask;

// Indexed by taint bit; bit 0 has no entry and is never shown.
const struct taint_flag taint_flags[TAINT_FLAGS_COUNT] = {
	{0, 0, false},	   {'F', ' ', true}, // TAINT_FORCED_MODULE
	{'S', ' ', false},		     // TAINT_CPU_OUT_OF_SPEC
	{'R', ' ', false},		     // TAINT_FORCED_RMMOD
	{'M', ' ', false},		     // TAINT_MACHINE_CHECK
	{'B', ' ', false},		     // TAINT_BAD_PAGE
	{'U', ' ', false},		     // TAINT_USER
	{'D', ' ', false},		     // TAINT_DIE
	{'A', ' ', false},		     // TAINT_OVERRIDDEN_ACPI_TABLE
	{'W', ' ', false},		     // TAINT_WARN
	{'C', ' ', true},		     // TAINT_CRAP
	{'I', ' ', false},		     // TAINT_FIRMWARE_WORKAROUND
	{'O', ' ', true},		     // TAINT_OOT_MODULE
	{'E', ' ', true},		     // TAINT_UNSIGNED_MODULE
	{'L', ' ', false},		     // TAINT_SOFTLOCKUP
	{'K', ' ', true},		     // TAINT_LIVEPATCH
	{'X', ' ', true},		     // TAINT_AUX
	{'T', ' ', true},		     // TAINT_RANDSTRUCT
};
}

core_param(panic, panic_timeout, int, 0644);
core_param(panic_print, panic_print, ulong, 0644);
core_param(pause_on_oops, pause_on_oops, int, 0644);
core_param(panic_on_warn, panic_on_warn, int, 0644);
core_param(crash_kexec_post_notifiers, crash_kexec_post_notifiers, bool, 0644);

extern "C" void panic(const char *fmt, ...)
{
	// A warning on the way down must not start a second panic.
	if (panic_on_warn)
		panic_on_warn = 0;

	local_irq_disable();

	// Only one CPU may own the panic; the owner may panic again and go on.
	int this_cpu_id = this_cpu();
	int old_cpu = panic_cpu_cmpxchg(PANIC_CPU_INVALID, this_cpu_id);
	if (old_cpu != PANIC_CPU_INVALID && old_cpu != this_cpu_id)
		panic_smp_self_stop();

	console_verbose();
	bust_spinlocks(1);

	va_list args;
	va_start(args, fmt);
	size_t len = vscnprintf(panic_buf, sizeof panic_buf, fmt, args);
	va_end(args);
	if (len && panic_buf[len - 1] == '\n')
		panic_buf[len - 1] = '\0';

	pr_emerg("Kernel panic - not syncing: %s\n", panic_buf);

	// An oops has printed the stack already, unless it nested.
	if (!test_taint(TAINT_DIE) && oops_in_progress <= 1)
		dump_stack();

	if (!crash_kexec_post_notifiers) {
		printk_safe_flush_on_panic();
		__crash_kexec(nullptr);
	} else {
		crash_smp_send_stop();
	}

	atomic_notifier_call_chain(&panic_notifier_list, 0, panic_buf);

	printk_safe_flush_on_panic();
	kmsg_dump(KMSG_DUMP_PANIC);

	if (crash_kexec_post_notifiers)
		__crash_kexec(nullptr);

	console_unblank();
	debug_locks_off();
	console_flush_on_panic(CONSOLE_FLUSH_PENDING);

	panic_print_sys_info();

	if (!panic_blink)
		panic_blink = no_blink;

	long next_blink = 0;
	int state = 0;
	if (panic_timeout > 0) {
		pr_emerg("Rebooting in %d seconds..\n", panic_timeout);
		for (long t = 0; t < long(panic_timeout) * 1000;)
			t = panic_step(t, next_blink, state);
	}
	if (panic_timeout != 0) {
		if (panic_reboot_mode != REBOOT_UNDEFINED)
			reboot_mode = panic_reboot_mode;
		if (panic_end_hook)
			panic_end_hook(true);
		emergency_restart();
	}

	pr_emerg("---[ end Kernel panic - not syncing: %s ]---\n", panic_buf);
	suppress_printk = 1;
	console_flush_on_panic(CONSOLE_FLUSH_PENDING);
	local_irq_enable();
	if (panic_end_hook)
		panic_end_hook(false);
	for (long t = 0;;)
		t = panic_step(t, next_blink, state);
}

extern "C" void panic_smp_self_stop(void)
{
	for (;;)
		;
}

extern "C" void nmi_panic_self_stop(struct pt_regs *)
{
	panic_smp_self_stop();
}

extern "C" void nmi_panic(struct pt_regs *regs, const char *msg)
{
	int cpu = this_cpu();
	int old_cpu = panic_cpu_cmpxchg(PANIC_CPU_INVALID, cpu);
	if (old_cpu == PANIC_CPU_INVALID)
		panic("%s", msg);
	else if (old_cpu != cpu)
		nmi_panic_self_stop(regs);
}

extern "C" void add_taint(unsigned flag, int lockdep_ok)
{
	// A flag past the mask's width has no bit: shifting by it is undefined.
	if (WARN(flag >= BITS_PER_LONG, "add_taint: taint flag %u out of range\n", flag))
		return;
	if (lockdep_ok == LOCKDEP_NOW_UNRELIABLE && debug_locks_off())
		pr_warn("Disabling lock debugging due to kernel taint\n");

	tainted_mask |= 1UL << flag;

	if (tainted_mask & panic_on_taint) {
		panic_on_taint = 0;
		panic("panic_on_taint set ...");
	}
}

extern "C" int test_taint(unsigned flag)
{
	if (flag >= BITS_PER_LONG)
		return 0;
	return (tainted_mask >> flag) & 1;
}

extern "C" unsigned long get_taint(void)
{
	return tainted_mask;
}

extern "C" const char *print_tainted(void)
{
	static char buf[sizeof("Tainted: ") + TAINT_FLAGS_COUNT];
	if (!tainted_mask) {
		strscpy(buf, "Not tainted", sizeof buf);
		return buf;
	}
	char *s = buf;
	for (const char *p = "Tainted: "; *p; p++)
		*s++ = *p;
	for (unsigned i = TAINT_FORCED_MODULE; i < TAINT_FLAGS_COUNT; i++)
		*s++ = test_taint(i) ? taint_flags[i].c_true : taint_flags[i].c_false;
	*s = '\0';
	return buf;
}

extern "C" bool oops_may_print(void)
{
	return pause_on_oops_flag == 0;
}

extern "C" void oops_enter(void)
{
	tracing_off();
	debug_locks_off();
	do_oops_enter_exit();
}

extern "C" int init_oops_id(void)
{
	if (!oops_id)
		get_random_bytes(&oops_id, sizeof oops_id);
	else
		oops_id++;
	return 0;
}
late_initcall(init_oops_id);

namespace {

ssize_t warn_count_show(struct kobject *, struct kobj_attribute *, char *page)
{
	return sysfs_emit(page, "%d\n", READ_ONCE(warn_count));
}

constinit struct kobj_attribute warn_count_attr = {
	.attr = {"warn_count", 0444},
	.show = warn_count_show,
};

int __init kernel_panic_sysfs_init(void)
{
	sysfs_add_file_to_group(kernel_kobj, &warn_count_attr.attr, nullptr);
	return 0;
}

} // namespace

late_initcall(kernel_panic_sysfs_init);

extern "C" void print_oops_end_marker(void)
{
	init_oops_id();
	pr_warn("---[ end trace %016llx ]---\n", (unsigned long long)oops_id);
}

extern "C" void oops_exit(void)
{
	do_oops_enter_exit();
	print_oops_end_marker();
	kmsg_dump(KMSG_DUMP_OOPS);
}

extern "C" void check_panic_on_warn(const char *origin)
{
	if (panic_on_warn)
		panic("%s: panic_on_warn set ...\n", origin);

	unsigned limit = READ_ONCE(warn_limit);
	int count;
	{
		ovrin::irq_save_guard g;
		count = ++warn_count;
	}
	if (limit && unsigned(count) >= limit)
		panic("%s: system warned too often (kernel.warn_limit is %d)", origin, limit);
}

extern "C" void __warn(const char *file, int line, void *caller, unsigned taint, struct pt_regs *regs,
		       struct warn_args *args)
{
	disable_trace_on_warning();
	if (file)
		pr_warn("WARNING: CPU: %d PID: %d at %s:%d %pS\n", this_cpu(), task_pid_nr(current), file, line,
			caller);
	else
		pr_warn("WARNING: CPU: %d PID: %d at %pS\n", this_cpu(), task_pid_nr(current), caller);

	if (args)
		vprintk(args->fmt, args->args);

	print_modules();

	if (regs)
		show_regs(regs);

	check_panic_on_warn("kernel");

	if (!regs)
		dump_stack();

	print_oops_end_marker();

	add_taint(taint, LOCKDEP_STILL_OK);
}

extern "C" void warn_slowpath_fmt(const char *file, int line, unsigned taint, const char *fmt, ...)
{
	pr_warn("------------[ cut here ]------------\n");
	void *caller = __builtin_return_address(0);
	if (!fmt) {
		__warn(file, line, caller, taint, nullptr, nullptr);
		return;
	}
	struct warn_args args;
	args.fmt = fmt;
	va_start(args.args, fmt);
	__warn(file, line, caller, taint, nullptr, &args);
	va_end(args.args);
}

extern "C" void __stack_chk_fail(void)
{
	panic("stack-protector: Kernel stack is corrupted in: %pB", __builtin_return_address(0));
}

namespace {

int oops_setup(char *s)
{
	if (!s)
		return -EINVAL;
	if (!strcmp(s, "panic"))
		panic_on_oops = 1;
	return 0;
}

int panic_on_taint_setup(char *s)
{
	if (!s)
		return -EINVAL;

	char *taint_str = strsep(&s, ",");
	unsigned long mask;
	if (kstrtoul(taint_str, 16, &mask))
		return -EINVAL;
	mask &= TAINT_TABLE_MASK;
	if (!mask)
		return -EINVAL;
	panic_on_taint = mask;

	if (s && !strcmp(s, "nousertaint"))
		panic_on_taint_nousertaint = true;

	pr_info("panic_on_taint: bitmask=0x%lx nousertaint_mode=%sabled\n", panic_on_taint,
		panic_on_taint_nousertaint ? "en" : "dis");
	return 0;
}

} // namespace

early_param("oops", oops_setup);
early_param("panic_on_taint", panic_on_taint_setup);

namespace {

constinit struct ctl_table kern_panic_table[] = {
	{.procname = "warn_limit",
	 .data = &warn_limit,
	 .maxlen = sizeof(warn_limit),
	 .mode = 0644,
	 .proc_handler = proc_douintvec},
	{},
};

int __init kernel_panic_sysctls_init()
{
	register_sysctl_init("kernel", kern_panic_table);
	return 0;
}

} // namespace

late_initcall(kernel_panic_sysctls_init);

namespace {

// Any number written makes every once-only warning and message report
// again.
int clear_warn_once_set(void *, u64)
{
	generic_bug_clear_once();
	memset(__start_once, 0, size_t(__end_once - __start_once));
	return 0;
}

DEFINE_DEBUGFS_ATTRIBUTE(clear_warn_once_fops, nullptr, clear_warn_once_set, "%lld\n");

int __init register_warn_debugfs()
{
	debugfs_create_file_unsafe("clear_warn_once", 0200, nullptr, nullptr, &clear_warn_once_fops);
	return 0;
}

} // namespace

device_initcall(register_warn_debugfs);

// Exported to modules.
EXPORT_SYMBOL(warn_slowpath_fmt);
EXPORT_SYMBOL(panic);
