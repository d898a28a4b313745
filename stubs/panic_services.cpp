// Stand-ins for the services the panic, oops and WARN paths call in
// subsystems not built yet: the crash kernel, lock debugging, task/memory/timer/trace dumps, the soft-lockup
// watchdog, the module list and register dumps.  All are weak, so each real
// subsystem replaces its own without an edit here; most do nothing.
#include <ovrin/compiler.h>
#include <ovrin/printk.h>
#include <ovrin/types.h>

struct pt_regs;

extern "C" {

// The oops output mode counter (core library).
__weak int oops_in_progress;

__weak void bust_spinlocks(int on)
{
	if (on)
		++oops_in_progress;
	else if (--oops_in_progress < 0)
		oops_in_progress = 0;
}

// Lock debugging is never on: there is nothing to switch off.
__weak int debug_locks_off(void)
{
	return 0;
}

__weak void __crash_kexec(struct pt_regs *) {}
__weak void crash_smp_send_stop(void) {}
__weak void show_state_filter(unsigned long) {}
__weak void show_mem(unsigned int, void *) {}
__weak void sysrq_timer_list_show(void) {}
__weak void ftrace_dump(int) {}
__weak void touch_softlockup_watchdog(void) {}
__weak void tracing_off(void) {}
__weak void show_regs(struct pt_regs *) {}
}

// No module can be loaded yet: the list is always empty.
extern "C" __weak void print_modules(void)
{
	printk(KERN_DEFAULT "Modules linked in:\n");
}
