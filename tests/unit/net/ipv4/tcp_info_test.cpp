// The connection information record and the time-stamp statistics: what
// a connection with known counters reports, the unlimited pacing rate, a
// send sequence past the queue's tail, the send-limited period running
// now, a listener's queue, the attributes' order and alignment, and the
// record as a transmit time-stamp report carries it.
#include "tcp_calls_fixture.h"

#include <ovrin/jiffies.h>
#include <ovrin/ip.h>
#include <ovrin/netlink.h>
#include <uapi/ovrin/errqueue.h>
#include <uapi/ovrin/tcp.h>

using namespace tcpcalls;

namespace {

// Known values in every field the record reads, unlike each other.
void set_counters(struct sock *sk)
{
	struct tcp_sock *tp = tcp_sk(sk);
	struct inet_connection_sock *icsk = inet_csk(sk);
	icsk->icsk_ca_state = 3;
	icsk->icsk_retransmits = 2;
	icsk->icsk_probes_out = 1;
	icsk->icsk_backoff = 4;
	icsk->icsk_rto = 50; // jiffies
	icsk->icsk_ack.ato = 10;
	icsk->icsk_ack.rcv_mss = 1000;
	tp->rx_opt.tstamp_ok = 1;
	tp->rx_opt.sack_ok = 1;
	tp->rx_opt.wscale_ok = 1;
	tp->rx_opt.snd_wscale = 7;
	tp->rx_opt.rcv_wscale = 9;
	tp->ecn_flags = 1 | 8;
	tp->packets_out = 6;
	tp->sacked_out = 5;
	tp->lost_out = 4;
	tp->retrans_out = 3;
	tp->srtt_us = 8 * 1234;
	tp->mdev_us = 4 * 321;
	tp->snd_ssthresh = 20;
	tp->snd_cwnd = 12;
	tp->reordering = 3;
	tp->rcv_rtt_est.rtt_us = 8 * 777;
	tp->rate_delivered = 0;
	tp->rate_interval_us = 0;
	tp->bytes_acked = 0x100000001ULL;
	tp->bytes_received = 0x200000002ULL;
	tp->snd_wnd = 4321;
	tp->chrono_type = TCP_CHRONO_UNSPEC;
	tp->chrono_stat[0] = tp->chrono_stat[1] = tp->chrono_stat[2] = 0;
	minmax_reset(&tp->rtt_min, 0, 999);
}

struct tcp_info get(struct sock *sk)
{
	struct tcp_info info;
	memset(&info, 0x5a, sizeof info);
	tcp_get_info(sk, &info);
	return info;
}

// All bytes of [from, to) of the record are zero.
bool zero_between(const struct tcp_info &info, size_t from, size_t to)
{
	const u8 *p = reinterpret_cast<const u8 *>(&info);
	for (size_t i = from; i < to; i++)
		if (p[i])
			return false;
	return true;
}

} // namespace

OVTEST(tcp_info, connection_fields)
{
	conn c;
	struct sock *sk = c.sk();
	set_counters(sk);
	c.tp()->write_seq = c.tp()->snd_nxt + 700;
	const struct tcp_info i = get(sk);
	EXPECT_EQ(i.tcpi_state, TCP_ESTABLISHED);
	EXPECT_EQ(i.tcpi_ca_state, 3);
	EXPECT_EQ(i.tcpi_retransmits, 2);
	EXPECT_EQ(i.tcpi_probes, 1);
	EXPECT_EQ(i.tcpi_backoff, 4);
	EXPECT_EQ(i.tcpi_options,
		  TCPI_OPT_TIMESTAMPS | TCPI_OPT_SACK | TCPI_OPT_WSCALE | TCPI_OPT_ECN | TCPI_OPT_ECN_SEEN);
	EXPECT_EQ(i.tcpi_snd_wscale, 7);
	EXPECT_EQ(i.tcpi_rcv_wscale, 9);
	EXPECT_EQ(i.tcpi_rto, 200000u);
	EXPECT_EQ(i.tcpi_ato, 40000u);
	EXPECT_EQ(i.tcpi_snd_mss, 1460u);
	EXPECT_EQ(i.tcpi_rcv_mss, 1000u);
	EXPECT_EQ(i.tcpi_unacked, 6u);
	EXPECT_EQ(i.tcpi_sacked, 5u);
	EXPECT_EQ(i.tcpi_lost, 4u);
	EXPECT_EQ(i.tcpi_retrans, 3u);
	EXPECT_EQ(i.tcpi_rtt, 1234u);
	EXPECT_EQ(i.tcpi_rttvar, 321u);
	EXPECT_EQ(i.tcpi_rcv_rtt, 777u);
	EXPECT_EQ(i.tcpi_min_rtt, 999u);
	EXPECT_EQ(i.tcpi_snd_cwnd, 12u);
	EXPECT_EQ(i.tcpi_snd_ssthresh, 20u);
	EXPECT_EQ(i.tcpi_bytes_acked, 0x100000001ULL);
	EXPECT_EQ(i.tcpi_bytes_received, 0x200000002ULL);
	EXPECT_EQ(i.tcpi_notsent_bytes, 700u);
	EXPECT_EQ(i.tcpi_snd_wnd, 4321u);
	// The unlimited pacing rate widens to all ones.
	EXPECT_EQ(i.tcpi_pacing_rate, ~0ULL);
	// No sample yet: no rate; never-filled fields stay 0.
	EXPECT_EQ(i.tcpi_delivery_rate, 0u);
	EXPECT_EQ(i.tcpi_fackets, 0u);
	EXPECT_EQ(i.tcpi_last_ack_sent, 0u);
	EXPECT_EQ(i.tcpi_busy_time, 0u);

	// Window scaling off: neither scale is shown.
	c.tp()->rx_opt.wscale_ok = 0;
	const struct tcp_info noscale = get(sk);
	EXPECT_EQ(noscale.tcpi_snd_wscale, 0);
	EXPECT_EQ(noscale.tcpi_rcv_wscale, 0);
	EXPECT_EQ(noscale.tcpi_options & TCPI_OPT_WSCALE, 0);
	c.tp()->write_seq = c.tp()->snd_nxt;
}

// A FIN (or a repair) puts snd_nxt past write_seq: nothing is unsent,
// not four thousand million bytes.
OVTEST(tcp_info, send_sequence_past_queue_tail)
{
	conn c;
	c.tp()->snd_nxt = c.tp()->write_seq + 1;
	EXPECT_EQ(get(c.sk()).tcpi_notsent_bytes, 0u);
	c.tp()->snd_nxt = c.tp()->write_seq;
}

OVTEST(tcp_info, delivery_rate_from_sample)
{
	conn c;
	struct tcp_sock *tp = c.tp();
	struct {
		u32 delivered, interval_us;
		u64 rate;
	} rows[] = {
		{0, 1000, 0},
		{10, 0, 0},
		// 10 segments of 1460 bytes in 1 ms.
		{10, 1000, 14600000ULL},
		// Large enough to overflow 32 bits before the division.
		{100000, 3, 48666666666666ULL},
	};
	for (const auto &r : rows) {
		tp->rate_delivered = r.delivered;
		tp->rate_interval_us = r.interval_us;
		EXPECT_EQ(tcp_compute_delivery_rate(tp), r.rate);
		EXPECT_EQ(get(c.sk()).tcpi_delivery_rate, r.rate);
	}
}

// The period running now counts, in the counter of its kind, and the
// busy time is the sum of all three.
OVTEST(tcp_info, running_limited_period_counts)
{
	conn c;
	struct tcp_sock *tp = c.tp();
	tp->chrono_stat[0] = 5;
	tp->chrono_stat[1] = 7;
	tp->chrono_stat[2] = 11;
	tp->chrono_type = TCP_CHRONO_RWND_LIMITED;
	tp->chrono_start = u32(jiffies) - 3;
	const struct tcp_info i = get(c.sk());
	const u64 j = USEC_PER_SEC / HZ;
	EXPECT_GE(i.tcpi_rwnd_limited, (7 + 3) * j);
	EXPECT_LE(i.tcpi_rwnd_limited, (7 + 4) * j);
	EXPECT_EQ(i.tcpi_sndbuf_limited, 11 * j);
	EXPECT_EQ(i.tcpi_busy_time, 5 * j + i.tcpi_rwnd_limited + i.tcpi_sndbuf_limited);
}

// A listener shows its queue in place of a flight, and nothing else but
// the lock-free fields.
OVTEST(tcp_info, listener_shows_queue)
{
	tcp_fixture f;
	tsock s(f.net());
	ASSERT_EQ(s.bind(LOCAL, 8080), 0);
	ASSERT_EQ(kernel_listen(s.sock, 7), 0);
	struct sock *sk = s.sk();
	set_counters(sk);
	sk->sk_pacing_rate = 12345;
	sk->sk_ack_backlog = 2;
	const struct tcp_info i = get(sk);
	EXPECT_EQ(i.tcpi_state, TCP_LISTEN);
	EXPECT_EQ(i.tcpi_unacked, 2u);
	EXPECT_EQ(i.tcpi_sacked, 7u);
	EXPECT_EQ(i.tcpi_pacing_rate, 12345u);
	EXPECT_EQ(i.tcpi_snd_cwnd, 12u);
	EXPECT_EQ(i.tcpi_reordering, 3u);
	EXPECT_TRUE(zero_between(i, 1, offsetof(struct tcp_info, tcpi_unacked)));
	EXPECT_TRUE(zero_between(i, offsetof(struct tcp_info, tcpi_lost), offsetof(struct tcp_info, tcpi_snd_cwnd)));
	EXPECT_TRUE(
		zero_between(i, offsetof(struct tcp_info, tcpi_advmss), offsetof(struct tcp_info, tcpi_reordering)));
	EXPECT_TRUE(
		zero_between(i, offsetof(struct tcp_info, tcpi_rcv_rtt), offsetof(struct tcp_info, tcpi_pacing_rate)));
	EXPECT_TRUE(zero_between(i, offsetof(struct tcp_info, tcpi_bytes_acked), sizeof i));
	sk->sk_ack_backlog = 0;
}

// The statistics attributes: their order, an 8-byte-aligned value for
// each 64-bit one (a pad attribute before it where needed), exactly the
// buffer's size, and the values that have rules.
OVTEST(tcp_info, timestamping_stats_attributes)
{
	conn c;
	struct sock *sk = c.sk();
	struct tcp_sock *tp = c.tp();
	set_counters(sk);
	tp->snd_una = 100;
	tp->write_seq = 50; // below snd_una: the plain difference wraps
	tp->snd_nxt = 60;
	struct sk_buff *orig = alloc_skb(64, GFP_KERNEL);
	ASSERT_TRUE(orig != nullptr);
	orig->skb_mstamp_ns = 0x123456789aULL;
	struct sk_buff *stats = tcp_get_timestamping_opt_stats(sk, orig);
	kfree_skb(orig);
	ASSERT_TRUE(stats != nullptr);
	EXPECT_EQ(stats->len, 280u);

	static const u8 order[] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 15,
				   16, 17, 13, 14, 18, 19, 20, 21, 22, 23, 24, 25};
	size_t n = 0;
	const struct nlattr *a;
	int rem;
	nla_for_each_attr(a, reinterpret_cast<const struct nlattr *>(stats->data), int(stats->len), rem) {
		const int type = nla_type(a);
		if (type == TCP_NLA_PAD)
			continue;
		if (n == sizeof order)
			break;
		EXPECT_EQ(type, order[n]);
		n++;
		if (nla_len(a) == 8)
			EXPECT_EQ(uintptr_t(nla_data(a)) % 8, 0u);
		switch (type) {
		case TCP_NLA_PACING_RATE:
			EXPECT_EQ(nla_get_u64(a), ~0ULL);
			break;
		case TCP_NLA_SNDQ_SIZE:
			EXPECT_EQ(nla_get_u32(a), u32(50 - 100));
			break;
		case TCP_NLA_BYTES_NOTSENT:
			EXPECT_EQ(nla_get_u32(a), 0u);
			break;
		case TCP_NLA_SRTT:
			EXPECT_EQ(nla_get_u32(a), 1234u);
			break;
		case TCP_NLA_CA_STATE:
			EXPECT_EQ(nla_get_u8(a), 3);
			break;
		case TCP_NLA_EDT:
			EXPECT_EQ(nla_get_u64(a), 0x123456789aULL);
			break;
		}
	}
	EXPECT_EQ(n, sizeof order);
	kfree_skb(stats);
	tp->snd_una = tp->write_seq = tp->snd_nxt = ISS + 1;
}

// A transmit time-stamp report as the error queue gives it: with only the
// stamp asked for, no copy of the data; with statistics, the connection's
// record as the report's payload and as its own control message; without
// either, a copy of the packet.
OVTEST(tcp_info, a_timestamp_report_carries_the_statistics_record)
{
	conn c;
	struct sock *sk = c.sk();
	const struct {
		const char *what;
		u16 tsflags;
		unsigned int payload;
		bool stats;
	} rows[] = {
		{"stamp only", SOF_TIMESTAMPING_SOFTWARE | SOF_TIMESTAMPING_OPT_TSONLY, 0, false},
		{"stamp and statistics",
		 SOF_TIMESTAMPING_SOFTWARE | SOF_TIMESTAMPING_OPT_TSONLY | SOF_TIMESTAMPING_OPT_STATS, 280, true},
		{"stamp with the packet", SOF_TIMESTAMPING_SOFTWARE, 64, false},
	};
	for (const auto &r : rows) {
		t->context = r.what;
		sk->sk_tsflags = r.tsflags | SOF_TIMESTAMPING_TX_SOFTWARE;
		struct sk_buff *orig = alloc_skb(64, GFP_KERNEL);
		ASSERT_TRUE(orig != nullptr);
		memset(skb_put(orig, 64), 0xab, 64);
		__skb_tstamp_tx(orig, nullptr, sk, SCM_TSTAMP_ACK);
		kfree_skb(orig);

		static u8 data[512];
		static u8 ctl[512];
		struct kvec kv = {data, sizeof data};
		struct msghdr msg = {};
		iov_iter_kvec(&msg.msg_iter, READ, &kv, 1, sizeof data);
		msg.msg_control = ctl;
		msg.msg_controllen = sizeof ctl;
		int addr_len = 0;
		EXPECT_EQ(ip_recv_error(sk, &msg, sizeof data, &addr_len), int(r.payload));
		bool stamp = false, stats = false, err = false;
		const size_t used = sizeof ctl - msg.msg_controllen;
		for (size_t at = 0; at + sizeof(struct cmsghdr) <= used;) {
			auto *cm = reinterpret_cast<struct cmsghdr *>(ctl + at);
			if (cm->cmsg_level == SOL_SOCKET && cm->cmsg_type == SCM_TIMESTAMPING_OPT_STATS) {
				stats = true;
				EXPECT_EQ(cm->cmsg_len, CMSG_LEN(280));
				EXPECT_EQ(memcmp(CMSG_DATA(cm), data, 280), 0);
			} else if (cm->cmsg_level == SOL_SOCKET) {
				stamp = true;
			} else if (cm->cmsg_level == SOL_IP && cm->cmsg_type == IP_RECVERR) {
				err = true;
				auto *ee = reinterpret_cast<const struct sock_extended_err *>(CMSG_DATA(cm));
				EXPECT_EQ(ee->ee_origin, SO_EE_ORIGIN_TIMESTAMPING);
				EXPECT_EQ(ee->ee_info, u32(SCM_TSTAMP_ACK));
			}
			at += CMSG_ALIGN(cm->cmsg_len);
		}
		EXPECT_TRUE(stamp);
		EXPECT_TRUE(err);
		EXPECT_EQ(stats, r.stats);
	}
	sk->sk_tsflags = 0;
}
