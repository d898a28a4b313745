// The stack-protector canary.  The kernel itself is built without stack
// protection; the device-tree library linked into it (libfdt) is not, and
// checks its frames against __stack_chk_guard (a failure ends in
// __stack_chk_fail, with the panic code).  Start-up may replace the initial
// value with a random one.
#include <ovrin/compiler.h>
#include <ovrin/panic.h>

// Any fixed non-zero value: a zero canary would be rebuilt by a string copy
// overrunning a buffer with its own terminator.
extern "C" {
constinit unsigned long __stack_chk_guard = 0x7d3a9e51UL;
}
