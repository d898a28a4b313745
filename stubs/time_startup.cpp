// Stand-in for the start-up of the /proc interrupt files and the lockup
// detector until they are built.  Weak, so the real ones replace these
// without an edit; each does nothing.
#include <ovrin/compiler.h>
#include <ovrin/start_kernel.h>

extern "C" __weak void init_irq_proc(void) {}
extern "C" __weak void lockup_detector_init(void) {}
