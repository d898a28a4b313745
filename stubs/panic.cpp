// Stand-in for panic, WARN reports and taint until they are built: messages
// go through printk, and a panic stops in the platform's halt hook.
#include <ovrin/bug.h>
#include <ovrin/panic.h>
#include <ovrin/printk.h>
#include <ovrin/sprintf.h>
#include <ovrin/types.h>

extern "C" {
// How the system stops after a panic.
void (*stub_halt)(void);
unsigned long stub_taint_mask;
}

extern "C" void panic(const char *fmt, ...)
{
	char line[512];
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(line, sizeof line, fmt, ap);
	va_end(ap);
	printk(KERN_EMERG "Kernel panic - not syncing: %s\n", line);
	if (stub_halt)
		stub_halt();
	for (;;)
		;
}

extern "C" void warn_slowpath_fmt(const char *file, int line, unsigned taint, const char *fmt, ...)
{
	printk(KERN_WARNING "------------[ cut here ]------------\n");
	printk(KERN_WARNING "WARNING: at %s:%d\n", file, line);
	if (fmt) {
		va_list ap;
		va_start(ap, fmt);
		vprintk(fmt, ap);
		va_end(ap);
	}
	add_taint(taint, LOCKDEP_STILL_OK);
}

extern "C" void add_taint(unsigned flag, int)
{
	stub_taint_mask |= 1UL << flag;
}

extern "C" void dump_stack(void)
{
}
