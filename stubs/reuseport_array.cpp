// Stand-in for the reuseport socket arrays (a map type not built yet):
// no array holds a group member, so a member leaving has none to leave.
#include <ovrin/filter.h>

extern "C" void bpf_sk_reuseport_detach(struct sock *) {}
