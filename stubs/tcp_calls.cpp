// Stand-ins for what the TCP send and receive calls reach of TCP parts
// not built yet: the client side of Fast Open (refused, as with the
// client bit of tcp_fastopen off) and the bare ACK of the control
// segments (sent at once, counted in stub_tcp_calls).  Weak, so the real
// ones replace these without an edit.
#include "tcp_calls.h"

#include <ovrin/errno.h>
#include <ovrin/skbuff.h>
#include <ovrin/sock.h>
#include <ovrin/tcp.h>

extern "C" {

struct stub_tcp_calls_record stub_tcp_calls;

__weak int tcp_sendmsg_fastopen(struct sock *sk, struct msghdr *msg, int *copied, size_t size)
{
	return -EOPNOTSUPP;
}

// A bare ACK of rcv_nxt from snd_nxt, nothing kept for retransmission.
__weak void tcp_send_ack(struct sock *sk)
{
	stub_tcp_calls.acks++;
	if (sk->sk_state == TCP_CLOSE)
		return;
	struct sk_buff *buff = alloc_skb(MAX_TCP_HEADER, GFP_ATOMIC);
	if (!buff)
		return;
	skb_reserve(buff, MAX_TCP_HEADER);
	struct tcp_skb_cb *tcb = TCP_SKB_CB(buff);
	tcb->seq = tcb->end_seq = tcp_sk(sk)->snd_nxt;
	tcb->tcp_flags = TCPHDR_ACK;
	tcb->sacked = 0;
	tcp_skb_pcount_set(buff, 1);
	__tcp_transmit_skb(sk, buff, 0, GFP_ATOMIC, tcp_sk(sk)->rcv_nxt);
}
}
