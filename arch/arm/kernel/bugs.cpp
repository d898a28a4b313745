// Start-up checks for processor errata (check_bugs).
#include <ovrin/init.h>
#include <ovrin/start_kernel.h>

// The Feroceon's processor record has no check routine of its own, and the
// write-buffer check belongs to ARMv6 and later: nothing to run here.
extern "C" void __init check_bugs(void) {}
