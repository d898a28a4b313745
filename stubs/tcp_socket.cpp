// Stand-ins for the parts of TCP the socket object and the IPv4 receive
// path call before those parts are built: timers, passive open, SYN
// cookies, the socket calls and the metrics cache.  Weak, so the real
// ones replace these without an edit.  Retransmissions asked for are
// counted in stub_tcp for the tests.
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

// Passive open: no request socket is ever made.
__weak struct sock *tcp_check_req(struct sock *sk, struct sk_buff *skb, struct request_sock *req, bool fastopen,
				  bool *lost_race)
{
	return nullptr;
}
__weak int tcp_child_process(struct sock *parent, struct sock *child, struct sk_buff *skb)
{
	kfree_skb(skb);
	return 0;
}
__weak int tcp_v4_conn_request(struct sock *sk, struct sk_buff *skb)
{
	return 0;
}
__weak struct sock *tcp_v4_syn_recv_sock(const struct sock *sk, struct sk_buff *skb, struct request_sock *req,
					 struct dst_entry *dst, struct request_sock *req_unhash, bool *own_req)
{
	*own_req = false;
	return nullptr;
}
// No cookies: a listener handles a segment without SYN itself.
__weak struct sock *cookie_v4_check(struct sock *sk, struct sk_buff *skb)
{
	return sk;
}

// The socket calls: nothing can be sent or received yet.
__weak int tcp_sendmsg(struct sock *sk, struct msghdr *msg, size_t size)
{
	return -EPIPE;
}
__weak int tcp_sendpage(struct sock *sk, struct page *page, int offset, size_t size, int flags)
{
	return -EPIPE;
}
__weak int tcp_recvmsg(struct sock *sk, struct msghdr *msg, size_t len, int nonblock, int flags, int *addr_len)
{
	return -ENOTCONN;
}
__weak int tcp_ioctl(struct sock *sk, int cmd, unsigned long arg)
{
	return -ENOIOCTLCMD;
}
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
__weak __poll_t tcp_poll(struct file *file, struct socket *sock, struct poll_table_struct *wait)
{
	return EPOLLOUT | EPOLLWRNORM | EPOLLHUP;
}
__weak int tcp_mmap(struct file *file, struct socket *sock, struct vm_area_struct *vma)
{
	return -ENODEV;
}
__weak int tcp_peek_len(struct socket *sock)
{
	return 0;
}
__weak int tcp_sendmsg_locked(struct sock *sk, struct msghdr *msg, size_t size)
{
	return -EPIPE;
}
__weak int tcp_sendpage_locked(struct sock *sk, struct page *page, int offset, size_t size, int flags)
{
	return -EPIPE;
}
__weak int tcp_set_rcvlowat(struct sock *sk, int val)
{
	return 0;
}
}
