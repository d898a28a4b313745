// Stand-ins for the parts of TCP the socket object and the IPv4 receive
// path call before those parts are built: the metrics cache.  Weak, so
// the real ones replace these
// without an edit.
#include <ovrin/errno.h>
#include <ovrin/hrtimer.h>
#include <ovrin/inet_connection_sock.h>
#include <ovrin/inet_sock.h>
#include <ovrin/poll.h>
#include <ovrin/skbuff.h>
#include <ovrin/sock.h>
#include <ovrin/tcp.h>
#include <uapi/ovrin/epoll.h>
#include <uapi/ovrin/in.h>
#include <uapi/ovrin/socket.h>

extern "C" {

__weak void tcp_metrics_init(void) {}

}
}
