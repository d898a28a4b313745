// Stand-in for the start-up of the services start_kernel and process 1
// bring up that are not built yet: tracing.
// Weak,
// so the real ones replace these without an edit; each does nothing.
#include <ovrin/compiler.h>
#include <ovrin/start_kernel.h>

extern "C" {
__weak void trace_init(void) {}
}
