// Stand-ins for the services the panic, oops and WARN paths call in
// subsystems not built yet: trace dumps.  Weak, so the real subsystem
// replaces it without an edit here.
#include <ovrin/compiler.h>
#include <ovrin/ftrace.h>
#include <ovrin/printk.h>
#include <ovrin/sched.h>
#include <ovrin/timer.h>
#include <ovrin/types.h>

extern "C" {

__weak void ftrace_dump(enum ftrace_dump_mode) {}
}
