// The stack-protector canary and its failure report.  The kernel itself is
// built without stack protection; the device-tree library linked into it
// (libfdt) is not, and checks its frames against __stack_chk_guard.  Start-up
// replaces the initial value with a random one.
#include <ovrin/compiler.h>
#include <ovrin/panic.h>
#include <ovrin/types.h>

// Any fixed non-zero value: a zero canary would be rebuilt by a string copy
// overrunning a buffer with its own terminator.
extern "C" {
constinit unsigned long __stack_chk_guard = 0x7d3a9e51UL;
}

extern "C" __noreturn notrace void __stack_chk_fail(void)
{
	panic("stack-protector: Kernel stack is corrupted in: %pB", __builtin_return_address(0));
}
