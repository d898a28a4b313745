// Stand-ins for the parts of TCP the socket object and the IPv4 receive
// path call before those parts are built: the socket options and the
// metrics cache.  Weak, so the real ones replace these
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

// TCP-level options are not built yet.
__weak int tcp_setsockopt(struct sock *sk, int level, int optname, sockptr_t optval, unsigned int optlen)
{
	if (level != IPPROTO_TCP)
		return inet_csk(sk)->icsk_af_ops->setsockopt(sk, level, optname, optval, optlen);
	return -ENOPROTOOPT;
}
__weak int tcp_getsockopt(struct sock *sk, int level, int optname, user_ptr<char> optval, user_ptr<int> optlen)
{
	if (level != IPPROTO_TCP)
		return inet_csk(sk)->icsk_af_ops->getsockopt(sk, level, optname, optval, optlen);
	return -ENOPROTOOPT;
}
}
