// Stand-ins for the restart path's memory set-up until it is built: the
// identity mapping for reboot (kernel page tables) and the outer cache's
// disable hook (no outer-cache driver yet).  Both do nothing; weak, so
// the real ones replace them.
#include <asm/idmap.h>
#include <asm/outercache.h>

extern "C" {
__attribute__((weak)) void setup_mm_for_reboot(void) {}
__attribute__((weak)) void outer_disable(void) {}
}
