// Stand-ins for what TIME-WAIT sockets call of TCP's input side before it
// is built (weak, so the real ones replace these without an edit): the
// out-of-window ACK limit.  The option parser's stand-in is the passive
// open's (tcp_passive.cpp).
#include <ovrin/ip.h>
#include <ovrin/jiffies.h>
#include <ovrin/net_namespace.h>
#include <ovrin/skbuff.h>
#include <ovrin/snmp.h>
#include <ovrin/tcp.h>

extern "C" {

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
