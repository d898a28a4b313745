// Stand-ins for the services the panic, oops and WARN paths call in
// subsystems not built yet: the crash kernel, trace dumps.  All are weak,
// so each real subsystem replaces its own without an edit here; most do
// nothing.
#include <ovrin/compiler.h>
#include <ovrin/ftrace.h>
#include <ovrin/kexec.h>
#include <ovrin/printk.h>
#include <ovrin/sched.h>
#include <ovrin/timer.h>
#include <ovrin/types.h>

extern "C" {

__weak bool kexec_crash_loaded(void)
{
	return false;
}

__weak void __crash_kexec(struct pt_regs *) {}
__weak void ftrace_dump(enum ftrace_dump_mode) {}
}
