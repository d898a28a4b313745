// Stand-in for the start-up steps of the memory-management pieces not built
// yet: the memory-descriptor caches and the vmstat internals.  Weak, so the
// real ones replace these without an edit.
#include <ovrin/compiler.h>
#include <ovrin/start_kernel.h>

extern "C" {
__weak void mm_cache_init(void) {}
__weak void init_mm_internals(void) {}
}
