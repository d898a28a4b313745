// Stand-in for the forwarding path's TOS-to-priority map (`ip_tos2prio`),
// read by the TOS socket option and control message until forwarding
// brings its own.  Weak, so that definition replaces this one.
#include <ovrin/route.h>

extern "C" {
__weak extern const u8 ip_tos2prio[16] = {0, 0, 0, 0, 2, 2, 2, 2, 6, 6, 6, 6, 4, 4, 4, 4};
}
