// Stand-ins for the parts of TCP the socket object and the IPv4 receive
// path call before those parts are built: timers, SYN cookies, the
// socket options and the metrics cache.  Weak, so the real ones replace
// these without an edit.  Retransmissions asked for are counted in
// stub_tcp for the tests.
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

namespace {

void standin_timer(struct timer_list *) {}

} // namespace

extern "C" {

__weak void tcp_metrics_init(void) {}

// Timers: armed by nobody, so their handlers do nothing.
__weak void tcp_init_xmit_timers(struct sock *sk)
{
	inet_csk_init_xmit_timers(sk, standin_timer, standin_timer, standin_timer);
	hrtimer_init(&tcp_sk(sk)->pacing_timer, CLOCK_MONOTONIC, HRTIMER_MODE_ABS_PINNED_SOFT);
	hrtimer_init(&tcp_sk(sk)->compressed_ack_timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL_PINNED_SOFT);
}
__weak void tcp_retransmit_timer(struct sock *sk)
{
	stub_tcp.retransmit_timers++;
}
__weak void tcp_set_keepalive(struct sock *sk, int val) {}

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
