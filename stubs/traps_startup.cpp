// Stand-in for the exception vectors' installation (trap_init) until the
// entry code is built: the boot mapping has no vectors page, so nothing is
// installed.  Weak, so the real one replaces it without an edit.
#include <ovrin/compiler.h>
#include <ovrin/start_kernel.h>

extern "C" __weak void trap_init(void) {}
