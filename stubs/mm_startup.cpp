// Stand-in for the start-up steps of the memory-management pieces not built
// yet: the vmstat internals.  Weak, so the real one replaces it without an
// edit.
#include <ovrin/compiler.h>
#include <ovrin/start_kernel.h>

extern "C" {
__weak void init_mm_internals(void) {}
}
