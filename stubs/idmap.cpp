// Stand-in for the restart path's identity mapping until the kernel page
// tables build it (setup_mm_for_reboot): does nothing, so a soft restart
// only works where the kernel already runs identity-mapped.  Weak, so the
// real one replaces it.
#include <asm/idmap.h>

extern "C" {
__attribute__((weak)) void setup_mm_for_reboot(void) {}
}
