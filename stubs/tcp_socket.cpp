// Stand-ins for the parts of TCP the socket object and the IPv4 receive
// path call before those parts are built: the metrics cache.  Weak, so
// the real one replaces it without an edit.
#include <ovrin/tcp.h>

extern "C" {

__weak void tcp_metrics_init(void) {}
}
