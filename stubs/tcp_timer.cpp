// Stand-ins for what TCP's timers call before it is built: the control
// segments (the retransmission of the head packet, zero-window,
// keepalive and loss probes) and Fast Open's black-hole detection.  Weak, so the real ones replace these without an
// edit.  Nothing is sent; each keeps the socket's counts as the real one
// would, so the timers back off and give up on time.
#include <ovrin/inet_connection_sock.h>
#include <ovrin/ip.h>
#include <ovrin/math64.h>
#include <ovrin/sock.h>
#include <ovrin/tcp.h>
#include <uapi/ovrin/errno.h>

extern "C" {

// The head "went out again": the episode starts at its first departure.
__weak int tcp_retransmit_skb(struct sock *sk, struct sk_buff *skb, int segs)
{
	struct tcp_sock *tp = tcp_sk(sk);
	if (!skb)
		return -EINVAL;
	if (!tp->retrans_stamp)
		tp->retrans_stamp = u32(div_u64(skb->skb_mstamp_ns, 1000000));
	tp->total_retrans++;
	return 0;
}

// A zero-window probe "went out": the next after the backed-off RTO.
__weak void tcp_send_probe0(struct sock *sk)
{
	struct inet_connection_sock *icsk = inet_csk(sk);
	icsk->icsk_probes_out++;
	if (icsk->icsk_backoff < 255)
		icsk->icsk_backoff++;
	u64 when = u64(icsk->icsk_rto) << (icsk->icsk_backoff < 32 ? icsk->icsk_backoff : 32);
	if (when > TCP_RTO_MAX)
		when = TCP_RTO_MAX;
	inet_csk_reset_xmit_timer(sk, ICSK_TIME_PROBE0, tcp_clamp_probe0_to_user_timeout(sk, u32(when)),
				  TCP_RTO_MAX);
}

// A keepalive probe "went out": counted under mib.
__weak int tcp_write_wakeup(struct sock *sk, int mib)
{
	__NET_INC_STATS(sock_net(sk), mib);
	return 0;
}

// No loss probe is sent.
__weak void tcp_send_loss_probe(struct sock *sk) {}

// No Fast Open: never a black hole.
__weak bool tcp_fastopen_active_detect_blackhole(struct sock *sk, bool expired)
{
	return false;
}
}
