// What leaves TCP about a connection's state: the fixed information record
// of option 11, and the statistics attributes a transmit time-stamp report
// carries for a socket that asked for them.  Both share the send-limitation
// times and the delivery rate.
#include <ovrin/export.h>
#include <ovrin/inet_connection_sock.h>
#include <ovrin/jiffies.h>
#include <ovrin/math.h>
#include <ovrin/netlink.h>
#include <ovrin/skbuff.h>
#include <ovrin/sock.h>
#include <ovrin/sock_helpers.h>
#include <ovrin/string.h>
#include <ovrin/tcp.h>
#include <ovrin/win_minmax.h>
#include <uapi/ovrin/socket.h>
#include <uapi/ovrin/tcp.h>

namespace {

// ecn_flags: ECN negotiated, and an ECT or CE codepoint received.
constexpr u8 ECN_OK = 1, ECN_SEEN = 8;

// The unlimited pacing rate is all ones in its own width; reports widen it
// to all ones in 64 bits.
u64 pacing_rate64(unsigned long rate)
{
	return rate == ~0UL ? ~0ULL : u64(rate);
}

// Queued bytes not sent yet; a send sequence past the queue's tail (the
// FIN, or a repair) reads as none, not as a wrapped count.
u32 notsent_bytes(const struct tcp_sock *tp)
{
	const s32 d = s32(READ_ONCE(tp->write_seq) - READ_ONCE(tp->snd_nxt));
	return d > 0 ? u32(d) : 0;
}

// Exactly the attributes tcp_get_timestamping_opt_stats writes, each 64-bit
// one with room for its padding attribute.
constexpr int attr_size(int payload)
{
	return NLA_ALIGN(NLA_HDRLEN + payload);
}
constexpr int opt_stats_size()
{
	return 10 * (attr_size(8) + NLA_HDRLEN) + 11 * attr_size(4) + 3 * attr_size(1) + attr_size(2);
}
static_assert(opt_stats_size() == 280);

} // namespace

extern "C" {

void tcp_get_info_chrono_stats(const struct tcp_sock *tp, struct tcp_info *info)
{
	u64 stats[__TCP_CHRONO_MAX], total = 0;
	for (int i = TCP_CHRONO_BUSY; i < __TCP_CHRONO_MAX; i++) {
		u32 t = tp->chrono_stat[i - 1];
		if (i == tp->chrono_type)
			t += u32(jiffies) - tp->chrono_start;
		stats[i] = u64(t) * (USEC_PER_SEC / HZ);
		total += stats[i];
	}
	info->tcpi_busy_time = total;
	info->tcpi_rwnd_limited = stats[TCP_CHRONO_RWND_LIMITED];
	info->tcpi_sndbuf_limited = stats[TCP_CHRONO_SNDBUF_LIMITED];
}

u64 tcp_compute_delivery_rate(const struct tcp_sock *tp)
{
	const u32 delivered = tp->rate_delivered, interval = tp->rate_interval_us;
	if (!delivered || !interval)
		return 0;
	return div_u64(u64(delivered) * tp->mss_cache * USEC_PER_SEC, interval);
}

void tcp_get_info(struct sock *sk, struct tcp_info *info)
{
	const struct tcp_sock *tp = tcp_sk(sk);
	const struct inet_connection_sock *icsk = inet_csk(sk);

	memset(info, 0, sizeof *info);
	if (sk->sk_type != SOCK_STREAM)
		return;

	const int state = READ_ONCE(sk->sk_state);
	info->tcpi_state = u8(state);
	info->tcpi_pacing_rate = pacing_rate64(READ_ONCE(sk->sk_pacing_rate));
	info->tcpi_max_pacing_rate = pacing_rate64(READ_ONCE(sk->sk_max_pacing_rate));
	info->tcpi_reordering = READ_ONCE(tp->reordering);
	info->tcpi_snd_cwnd = READ_ONCE(tp->snd_cwnd);

	if (state == TCP_LISTEN) {
		// A listener's queue, not a flight, is what there is to show.
		info->tcpi_unacked = READ_ONCE(sk->sk_ack_backlog);
		info->tcpi_sacked = READ_ONCE(sk->sk_max_ack_backlog);
		return;
	}

	const bool slow = lock_sock_fast(sk);

	info->tcpi_ca_state = icsk->icsk_ca_state;
	info->tcpi_retransmits = icsk->icsk_retransmits;
	info->tcpi_probes = icsk->icsk_probes_out;
	info->tcpi_backoff = icsk->icsk_backoff;

	u8 opts = 0;
	if (tp->rx_opt.tstamp_ok)
		opts |= TCPI_OPT_TIMESTAMPS;
	if (tp->rx_opt.sack_ok)
		opts |= TCPI_OPT_SACK;
	if (tp->rx_opt.wscale_ok) {
		opts |= TCPI_OPT_WSCALE;
		info->tcpi_snd_wscale = tp->rx_opt.snd_wscale & 0xf;
		info->tcpi_rcv_wscale = tp->rx_opt.rcv_wscale & 0xf;
	}
	if (tp->ecn_flags & ECN_OK)
		opts |= TCPI_OPT_ECN;
	if (tp->ecn_flags & ECN_SEEN)
		opts |= TCPI_OPT_ECN_SEEN;
	if (tp->syn_data_acked)
		opts |= TCPI_OPT_SYN_DATA;
	info->tcpi_options = opts;

	constexpr u32 us_per_jiffy = USEC_PER_SEC / HZ;
	info->tcpi_rto = icsk->icsk_rto * us_per_jiffy;
	info->tcpi_ato = icsk->icsk_ack.ato * us_per_jiffy;
	info->tcpi_snd_mss = tp->mss_cache;
	info->tcpi_rcv_mss = icsk->icsk_ack.rcv_mss;
	info->tcpi_unacked = tp->packets_out;
	info->tcpi_sacked = tp->sacked_out;
	info->tcpi_lost = tp->lost_out;
	info->tcpi_retrans = tp->retrans_out;

	// Ticks are a whole number of milliseconds: no call per field.
	constexpr u32 ms_per_jiffy = MSEC_PER_SEC / HZ;
	static_assert(ms_per_jiffy * HZ == MSEC_PER_SEC);
	const u32 now = u32(jiffies);
	info->tcpi_last_data_sent = (now - tp->lsndtime) * ms_per_jiffy;
	info->tcpi_last_data_recv = (now - icsk->icsk_ack.lrcvtime) * ms_per_jiffy;
	info->tcpi_last_ack_recv = (now - tp->rcv_tstamp) * ms_per_jiffy;

	info->tcpi_pmtu = icsk->icsk_pmtu_cookie;
	info->tcpi_rcv_ssthresh = tp->rcv_ssthresh;
	info->tcpi_rtt = tp->srtt_us >> 3;
	info->tcpi_rttvar = tp->mdev_us >> 2;
	info->tcpi_snd_ssthresh = tp->snd_ssthresh;
	info->tcpi_advmss = tp->advmss;
	info->tcpi_rcv_rtt = tp->rcv_rtt_est.rtt_us >> 3;
	info->tcpi_rcv_space = tp->rcvq_space.space;
	info->tcpi_total_retrans = tp->total_retrans;
	info->tcpi_bytes_acked = tp->bytes_acked;
	info->tcpi_bytes_received = tp->bytes_received;
	info->tcpi_notsent_bytes = notsent_bytes(tp);
	tcp_get_info_chrono_stats(tp, info);
	info->tcpi_segs_out = tp->segs_out;
	info->tcpi_segs_in = tp->segs_in;
	info->tcpi_min_rtt = minmax_get(&tp->rtt_min);
	info->tcpi_data_segs_in = tp->data_segs_in;
	info->tcpi_data_segs_out = tp->data_segs_out;
	info->tcpi_delivery_rate_app_limited = tp->rate_app_limited;
	if (const u64 rate = tcp_compute_delivery_rate(tp))
		info->tcpi_delivery_rate = rate;
	info->tcpi_delivered = tp->delivered;
	info->tcpi_delivered_ce = tp->delivered_ce;
	info->tcpi_bytes_sent = tp->bytes_sent;
	info->tcpi_bytes_retrans = tp->bytes_retrans;
	info->tcpi_dsack_dups = tp->dsack_dups;
	info->tcpi_reord_seen = tp->reord_seen;
	info->tcpi_rcv_ooopack = tp->rcv_ooopack;
	info->tcpi_snd_wnd = tp->snd_wnd;
	info->tcpi_fastopen_client_fail = tp->fastopen_client_fail;

	unlock_sock_fast(sk, slow);
}
EXPORT_SYMBOL_GPL(tcp_get_info);

struct sk_buff *tcp_get_timestamping_opt_stats(const struct sock *sk, const struct sk_buff *orig_skb)
{
	const struct tcp_sock *tp = tcp_sk(sk);
	struct sk_buff *stats = alloc_skb(opt_stats_size(), GFP_ATOMIC);
	if (!stats)
		return nullptr;

	struct tcp_info info;
	tcp_get_info_chrono_stats(tp, &info);
	// The buffer was sized for exactly these: no write can fail.
	nla_put_u64_64bit(stats, TCP_NLA_BUSY, info.tcpi_busy_time, TCP_NLA_PAD);
	nla_put_u64_64bit(stats, TCP_NLA_RWND_LIMITED, info.tcpi_rwnd_limited, TCP_NLA_PAD);
	nla_put_u64_64bit(stats, TCP_NLA_SNDBUF_LIMITED, info.tcpi_sndbuf_limited, TCP_NLA_PAD);
	nla_put_u64_64bit(stats, TCP_NLA_DATA_SEGS_OUT, tp->data_segs_out, TCP_NLA_PAD);
	nla_put_u64_64bit(stats, TCP_NLA_TOTAL_RETRANS, tp->total_retrans, TCP_NLA_PAD);
	nla_put_u64_64bit(stats, TCP_NLA_PACING_RATE, pacing_rate64(READ_ONCE(sk->sk_pacing_rate)), TCP_NLA_PAD);
	nla_put_u64_64bit(stats, TCP_NLA_DELIVERY_RATE, tcp_compute_delivery_rate(tp), TCP_NLA_PAD);
	nla_put_u32(stats, TCP_NLA_SND_CWND, tp->snd_cwnd);
	nla_put_u32(stats, TCP_NLA_REORDERING, tp->reordering);
	nla_put_u32(stats, TCP_NLA_MIN_RTT, minmax_get(&tp->rtt_min));
	nla_put_u8(stats, TCP_NLA_RECUR_RETRANS, inet_csk(sk)->icsk_retransmits);
	nla_put_u8(stats, TCP_NLA_DELIVERY_RATE_APP_LMT, u8(tp->rate_app_limited));
	nla_put_u32(stats, TCP_NLA_SND_SSTHRESH, tp->snd_ssthresh);
	nla_put_u32(stats, TCP_NLA_DELIVERED, tp->delivered);
	nla_put_u32(stats, TCP_NLA_DELIVERED_CE, tp->delivered_ce);
	nla_put_u32(stats, TCP_NLA_SNDQ_SIZE, READ_ONCE(tp->write_seq) - tp->snd_una);
	nla_put_u8(stats, TCP_NLA_CA_STATE, inet_csk(sk)->icsk_ca_state);
	nla_put_u64_64bit(stats, TCP_NLA_BYTES_SENT, tp->bytes_sent, TCP_NLA_PAD);
	nla_put_u64_64bit(stats, TCP_NLA_BYTES_RETRANS, tp->bytes_retrans, TCP_NLA_PAD);
	nla_put_u32(stats, TCP_NLA_DSACK_DUPS, tp->dsack_dups);
	nla_put_u32(stats, TCP_NLA_REORD_SEEN, tp->reord_seen);
	nla_put_u32(stats, TCP_NLA_SRTT, tp->srtt_us >> 3);
	nla_put_u16(stats, TCP_NLA_TIMEOUT_REHASH, tp->timeout_rehash);
	nla_put_u32(stats, TCP_NLA_BYTES_NOTSENT, notsent_bytes(tp));
	nla_put_u64_64bit(stats, TCP_NLA_EDT, orig_skb->skb_mstamp_ns, TCP_NLA_PAD);
	return stats;
}
}
