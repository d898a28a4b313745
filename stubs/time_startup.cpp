// Stand-in for the lockup detector's start-up until it is built.  Weak,
// so the real one replaces this without an edit; it does nothing.
#include <ovrin/compiler.h>
#include <ovrin/start_kernel.h>

extern "C" __weak void lockup_detector_init(void) {}
