// The TCP metrics cache through what uses it: a closing connection's
// estimates saved and a new connection's RTO seeded from them, the RTT
// forgotten after a backed-off RTO, a full bucket's oldest entry reused,
// and the "tcp_metrics" family's answers and refusals.
#include "tcp_fixture.h"
#include "../genl_fixture.h"
#include "../netlink_fixture.h"
#include "../../kernel/time/pass_time.h"

#include <ovrin/cred.h>
#include <ovrin/mm.h>
#include <uapi/ovrin/tcp_metrics.h>

using namespace tcptest;

namespace {

constexpr u32 PORTID = 0x7c01;

// Saves a connection's estimates as if it closed towards daddr.
void save(tsock &s, __be32 daddr, u32 srtt_us, u32 cwnd, u8 backoff = 0)
{
	struct sock *sk = s.sk();
	struct tcp_sock *tp = s.tp();
	const __be32 old = sk->sk_daddr;
	sk->sk_daddr = daddr;
	tp->srtt_us = srtt_us;
	tp->mdev_us = 1000;
	tp->snd_cwnd = cwnd;
	tp->snd_ssthresh = TCP_INFINITE_SSTHRESH;
	inet_csk(sk)->icsk_backoff = backoff;
	tcp_update_metrics(sk);
	inet_csk(sk)->icsk_backoff = 0;
	sk->sk_daddr = old;
}

// What a GET for daddr answered: the error, and the values by type
// (0 where absent); age in ms.
struct answer {
	int err;
	u32 vals[TCP_METRIC_MAX + 2];
	u64 age;
};

answer get(genltest::port &p, __be32 daddr)
{
	answer a = {};
	const genltest::attr at[] = {{TCP_METRICS_ATTR_ADDR_IPV4, 4, &daddr}};
	const unsigned int before = p.received();
	a.err = p.request(TCP_METRICS_GENL_NAME, TCP_METRICS_CMD_GET, 1, at, 1);
	if (a.err || p.received() == before)
		return a;
	struct sk_buff *m = p.message(0);
	auto *nlh = reinterpret_cast<struct nlmsghdr *>(m->data);
	const struct nlattr *attr;
	int rem;
	nla_for_each_attr(
		attr, reinterpret_cast<const struct nlattr *>(static_cast<const u8 *>(nlmsg_data(nlh)) + GENL_HDRLEN),
		int(nlh->nlmsg_len) - NLMSG_HDRLEN - GENL_HDRLEN, rem) {
		if (nla_type(attr) == TCP_METRICS_ATTR_AGE) {
			a.age = nla_get_u64(attr);
		} else if (nla_type(attr) == TCP_METRICS_ATTR_VALS) {
			const struct nlattr *v;
			int r2;
			nla_for_each_nested(v, attr, r2) {
				if (nla_type(v) <= TCP_METRIC_MAX + 1)
					a.vals[nla_type(v)] = nla_get_u32(v);
			}
		}
	}
	return a;
}

int del(genltest::port &p, const __be32 *daddr)
{
	const genltest::attr at[] = {{TCP_METRICS_ATTR_ADDR_IPV4, 4, daddr}};
	return p.request(TCP_METRICS_GENL_NAME, TCP_METRICS_CMD_DEL, 2, at, daddr ? 1 : 0);
}

} // namespace

// Saved at close, seeding the next connection's RTO; dumped in both
// units, the microsecond form first.
OVTEST(tcp_metrics, saved_then_seeds_the_next_connection)
{
	tcp_fixture f;
	genltest::port p(PORTID, f.net());
	tsock s(f.net());
	ASSERT_EQ(s.establish(), 0);
	save(s, PEER, 8 * 50000, 20); // 50 ms
	answer a = get(p, PEER);
	ASSERT_EQ(a.err, 0);
	EXPECT_EQ(a.vals[TCP_METRIC_RTT_US + 1], 400000u);
	EXPECT_EQ(a.vals[TCP_METRIC_RTT + 1], 400u);
	EXPECT_EQ(a.vals[TCP_METRIC_RTTVAR_US + 1], 200000u); // half the distance from nothing
	EXPECT_EQ(a.vals[TCP_METRIC_CWND + 1], 20u);
	EXPECT_EQ(a.vals[TCP_METRIC_SSTHRESH + 1], 0u); // nothing stored: not shown

	// A second close with 40 ms moves the stored RTT an eighth of the way
	// down; a larger one is taken whole.
	save(s, PEER, 8 * 40000, 30);
	a = get(p, PEER);
	EXPECT_EQ(a.vals[TCP_METRIC_RTT_US + 1], 390000u);
	EXPECT_EQ(a.vals[TCP_METRIC_CWND + 1], 30u);
	save(s, PEER, 8 * 40000 + 8 * 42500, 30);
	EXPECT_EQ(get(p, PEER).vals[TCP_METRIC_RTT_US + 1], 660000u);

	// The next connection starts with RTO = crtt + max(2 crtt, 200 ms) in
	// ticks: 660000 / 32000 = 20, so 20 + 50.
	tsock n(f.net());
	ASSERT_EQ(n.establish(), 0);
	n.tp()->srtt_us = 0;
	tcp_init_metrics(n.sk());
	EXPECT_EQ(inet_csk(n.sk())->icsk_rto, 70u);
	EXPECT_EQ(n.tp()->snd_ssthresh, u32(TCP_INFINITE_SSTHRESH));
}

// After a backed-off RTO the RTT is forgotten; the window and the stamp
// stay.
OVTEST(tcp_metrics, backed_off_rto_forgets_the_rtt)
{
	tcp_fixture f;
	genltest::port p(PORTID, f.net());
	tsock s(f.net());
	ASSERT_EQ(s.establish(), 0);
	save(s, PEER, 8 * 500, 12);
	answer a = get(p, PEER);
	EXPECT_EQ(a.vals[TCP_METRIC_RTT_US + 1], 4000u);
	EXPECT_EQ(a.vals[TCP_METRIC_RTT + 1], 4u);
	time_test::pass_jiffies(HZ);
	save(s, PEER, 8 * 500, 99, 1);
	a = get(p, PEER);
	ASSERT_EQ(a.err, 0);
	EXPECT_EQ(a.vals[TCP_METRIC_RTT_US + 1], 0u);
	EXPECT_EQ(a.vals[TCP_METRIC_RTT + 1], 0u);
	EXPECT_EQ(a.vals[TCP_METRIC_CWND + 1], 12u);
	EXPECT_GE(a.age, 1000u);
	// Without an RTT the peer is not known any more: a connection with
	// no sample of its own falls back to 3 s.
	tsock n(f.net());
	ASSERT_EQ(n.establish(), 0);
	n.tp()->srtt_us = 0;
	tcp_init_metrics(n.sk());
	EXPECT_EQ(inet_csk(n.sk())->icsk_rto, 3u * HZ);
}

// Seven destinations in one bucket: the seventh takes the place of the
// oldest instead of lengthening the chain.
OVTEST(tcp_metrics, full_bucket_reuses_its_oldest_entry)
{
	tcp_fixture f;
	genltest::port p(PORTID, f.net());
	tsock s(f.net());
	ASSERT_EQ(s.establish(), 0);
	// The bucket an address falls in, as the table is sized on this board.
	const unsigned int log = totalram_pages() >= 128 * 1024 ? 14 : 13;
	auto bucket = [&](__be32 a) { return (u32(a) ^ f.net()->hash_mix) * 0x61c88647u >> (32 - log); };
	__be32 same[7];
	unsigned int n = 0;
	for (u32 i = 1; n < 7 && i < (1u << 20); i++) {
		const __be32 a = htonl(0x0b000000 | i);
		if (!n || bucket(a) == bucket(same[0]))
			same[n++] = a;
	}
	ASSERT_EQ(n, 7u);
	for (unsigned int i = 0; i < 7; i++) {
		save(s, same[i], 8 * 1000 * (i + 1), 10 + i);
		time_test::pass_jiffies(1);
	}
	EXPECT_EQ(get(p, same[0]).err, -ESRCH);
	for (unsigned int i = 1; i < 7; i++)
		EXPECT_EQ(get(p, same[i]).vals[TCP_METRIC_CWND + 1], 10u + i);
	EXPECT_EQ(del(p, nullptr), 0);
	EXPECT_EQ(get(p, same[6]).err, -ESRCH);
}

// The family's errors: no address, a short IPv6 one, an unknown one, a
// delete without the right; a delete without address empties only the
// caller's namespace.
OVTEST(tcp_metrics, requests_and_refusals)
{
	tcp_fixture f, other;
	genltest::port p(PORTID, f.net()), q(PORTID + 1, other.net());
	tsock s(f.net()), s2(other.net());
	ASSERT_EQ(s.establish(), 0);
	ASSERT_EQ(s2.establish(), 0);
	save(s, PEER, 8000, 10);
	save(s2, PEER, 8000, 11);

	EXPECT_EQ(p.request(TCP_METRICS_GENL_NAME, TCP_METRICS_CMD_GET, 3, nullptr, 0), -EAFNOSUPPORT);
	static const u8 v6[16] = {0x20, 0x01, 0x0d, 0xb8};
	const genltest::attr short6[] = {{TCP_METRICS_ATTR_ADDR_IPV6, 15, v6}};
	EXPECT_EQ(p.request(TCP_METRICS_GENL_NAME, TCP_METRICS_CMD_GET, 4, short6, 1), -EINVAL);
	const genltest::attr full6[] = {{TCP_METRICS_ATTR_ADDR_IPV6, 16, v6}};
	EXPECT_EQ(p.request(TCP_METRICS_GENL_NAME, TCP_METRICS_CMD_GET, 5, full6, 1), -ESRCH);
	const __be32 unknown = addr(10, 0, 0, 99);
	EXPECT_EQ(get(p, unknown).err, -ESRCH);
	EXPECT_EQ(del(p, &unknown), -ESRCH);
	{
		nltest::no_cap denied(CAP_NET_ADMIN);
		EXPECT_EQ(del(p, &PEER), -EPERM);
		EXPECT_EQ(del(p, nullptr), -EPERM);
	}
	EXPECT_EQ(get(p, PEER).vals[TCP_METRIC_CWND + 1], 10u);
	EXPECT_EQ(del(p, nullptr), 0);
	EXPECT_EQ(get(p, PEER).err, -ESRCH);
	EXPECT_EQ(get(q, PEER).vals[TCP_METRIC_CWND + 1], 11u);
	EXPECT_EQ(del(q, &PEER), 0);
	EXPECT_EQ(del(q, &PEER), -ESRCH);
}
