// The switch that turns lock debugging off after the first report, so one
// fault does not bury the log in follow-on reports.
#include <ovrin/bug.h>
#include <ovrin/irqflags.h>
#include <ovrin/printk.h>

extern "C" {
constinit int debug_locks = 1;
constinit int debug_locks_silent = 0;

int debug_locks_off(void)
{
	int was;
	{
		unsigned long flags = arch_local_irq_save();
		was = debug_locks;
		debug_locks = 0;
		arch_local_irq_restore(flags);
	}
	if (was && !debug_locks_silent) {
		console_verbose();
		return 1;
	}
	return 0;
}
}
