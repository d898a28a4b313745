// Stand-in for the block control groups' throttling on the way back to
// user space, until they are built.
#include <ovrin/signal.h>

extern "C" {
__weak void blkcg_maybe_throttle_current(void) {}
}
