// Stand-in for the socket layer's busy-polling setting until the network
// core is built: off (no socket could answer it anyway).
#include <ovrin/busy_poll.h>

extern "C" {
constinit unsigned int sysctl_net_busy_poll = 0;
}
