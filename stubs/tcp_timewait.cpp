// Stand-ins for what TIME-WAIT sockets call of TCP's input side before it
// is built (weak, so the real ones replace these without an edit): the
// option parser, of which only the time stamp is read, and the
// out-of-window ACK limit.
#include <ovrin/ip.h>
#include <ovrin/jiffies.h>
#include <ovrin/net_namespace.h>
#include <ovrin/skbuff.h>
#include <ovrin/snmp.h>
#include <ovrin/tcp.h>

extern "C" {

__weak void tcp_parse_options(const struct net *net, const struct sk_buff *skb, struct tcp_options_received *opt_rx,
			      int estab, struct tcp_fastopen_cookie *foc)
{
	const struct tcphdr *th = tcp_hdr(skb);
	const u8 *p = reinterpret_cast<const u8 *>(th + 1);
	int length = th->doff * 4 - int(sizeof(*th));
	opt_rx->saw_tstamp = 0;
	while (length > 0) {
		const u8 kind = *p++;
		length--;
		if (kind == TCPOPT_EOL)
			return;
		if (kind == TCPOPT_NOP)
			continue;
		if (length < 1)
			return;
		const int size = *p++;
		if (size < 2 || size - 1 > length)
			return;
		if (kind == TCPOPT_TIMESTAMP && size == TCPOLEN_TIMESTAMP) {
			opt_rx->saw_tstamp = 1;
			opt_rx->rcv_tsval = u32(p[0]) << 24 | u32(p[1]) << 16 | u32(p[2]) << 8 | p[3];
			opt_rx->rcv_tsecr = u32(p[4]) << 24 | u32(p[5]) << 16 | u32(p[6]) << 8 | p[7];
		}
		p += size - 2;
		length -= size - 1;
	}
}

__weak bool tcp_oow_rate_limited(struct net *net, const struct sk_buff *skb, int mib_idx, u32 *last_oow_ack_time)
{
	const struct tcp_skb_cb *cb = TCP_SKB_CB(skb);
	// Data is always acknowledged.
	if (cb->seq != cb->end_seq && !(cb->tcp_flags & TCPHDR_SYN))
		return false;
	const u32 now = u32(jiffies);
	if (*last_oow_ack_time) {
		const s32 elapsed = s32(now - *last_oow_ack_time);
		if (elapsed >= 0 && elapsed < READ_ONCE(net->ipv4.sysctl_tcp_invalid_ratelimit)) {
			NET_INC_STATS(net, mib_idx);
			return true;
		}
	}
	*last_oow_ack_time = now;
	return false;
}

} // extern "C"
