// Stand-ins for the parts of TCP the socket object and the IPv4 receive
// path call before those parts are built: control segments, SYN cookies,
// the socket options and the metrics cache.  Weak, so the real
// ones replace these without an edit.  The control segments are recorded
// in stub_tcp for the tests; nothing is sent.
#include "tcp_socket.h"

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
struct stub_tcp_record stub_tcp;
}

extern "C" {

__weak void tcp_metrics_init(void) {}
__weak void tcp_tasklet_init(void) {}

// Control segments are only recorded.
__weak void tcp_send_fin(struct sock *sk)
{
	stub_tcp.fins++;
}
__weak void tcp_send_active_reset(struct sock *sk, gfp_t priority)
{
	stub_tcp.active_resets++;
}
__weak int tcp_connect(struct sock *sk)
{
	stub_tcp.connects++;
	return 0;
}
__weak void tcp_simple_retransmit(struct sock *sk)
{
	stub_tcp.simple_retransmits++;
}

// Of the deferred work the timers and the path-MTU reduction run; the
// small-queue work is not built yet.
__weak void tcp_release_cb(struct sock *sk)
{
	if (test_and_clear_bit(TCP_WRITE_TIMER_DEFERRED, &sk->sk_tsq_flags)) {
		tcp_write_timer_handler(sk);
		__sock_put(sk);
	}
	if (test_and_clear_bit(TCP_DELACK_TIMER_DEFERRED, &sk->sk_tsq_flags)) {
		tcp_delack_timer_handler(sk);
		__sock_put(sk);
	}
	if (test_and_clear_bit(TCP_MTU_REDUCED_DEFERRED, &sk->sk_tsq_flags)) {
		inet_csk(sk)->icsk_af_ops->mtu_reduced(sk);
		__sock_put(sk);
	}
}

// No cookies: a listener handles a segment without SYN itself.
__weak struct sock *cookie_v4_check(struct sock *sk, struct sk_buff *skb)
{
	return sk;
}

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
