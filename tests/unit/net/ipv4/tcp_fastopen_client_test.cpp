// The Fast Open client against the scripted peer: a cookie asked for on
// the SYN and learnt from the SYN-ACK, then shown with data on the next
// connection's SYN (after a deferred connect or with MSG_FASTOPEN and an
// address); data the SYN-ACK did not take sent again; the settings that
// let a SYN carry data without a cookie or keep it from carrying any;
// retransmitted SYNs without the option; the refusals of a send; the
// metrics cache's rules for the cookie, the MSS and SYN losses.
#include "tcp_fixture.h"

#include <ovrin/sock_helpers.h>
#include <ovrin/uio.h>
#include <uapi/ovrin/socket.h>

using namespace tcptest;
using tcppeer::ACK;
using tcppeer::SYN;

namespace {

constexpr u32 IRS = 7000;
const u8 COOKIE[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};

// The cookie bytes of a parsed segment's Fast Open option, or null.
const u8 *cookie_in(const tcppeer::parsed &r)
{
	for (unsigned int i = 0; i < r.optlen;) {
		if (r.opt[i] == tcppeer::OPT_EOL)
			break;
		if (r.opt[i] == tcppeer::OPT_NOP) {
			i++;
			continue;
		}
		if (r.opt[i] == tcppeer::OPT_FASTOPEN)
			return r.opt + i + 2;
		i += r.opt[i + 1] ? r.opt[i + 1] : 1;
	}
	return nullptr;
}

// The byte at offset i of what the client sends.
u8 byte_at(unsigned int i)
{
	return u8(i * 13 + 5);
}

// A namespace with the client bits given (its own, so the metrics cache
// knows no cookie of it yet), a socket and the peer it talks to.
struct client : tcp_fixture {
	tsock s{net()};
	tcppeer::peer p = peer_of(0);
	u32 iss = 0;

	explicit client(int flags = TFO_CLIENT_ENABLE) { net()->ipv4.sysctl_tcp_fastopen = flags; }
	~client() { p.drain(); }
	struct sock *sk() const { return s.sk(); }
	struct tcp_sock *tp() const { return s.tp(); }

	// The connection reset and a new socket in its place.
	void renew()
	{
		sock_set_flag(s.sk(), SOCK_LINGER);
		s.sk()->sk_lingertime = 0;
		s.release();
		p.drain();
		BUG_ON(sock_create_kern(net(), AF_INET, SOCK_STREAM, IPPROTO_TCP, &s.sock));
	}

	// The metrics cache learns the cookie for the peer, as from an
	// earlier connection; the socket is a fresh one afterwards.
	void seed_cookie()
	{
		BUG_ON(connect() != -EINPROGRESS);
		struct tcp_fastopen_cookie c = {};
		memcpy(c.val, COOKIE, 8);
		c.len = 8;
		tcp_fastopen_cache_set(sk(), 0, &c, false, 0);
		renew();
	}
	// What the metrics cache holds for the connection's addresses.
	struct tcp_fastopen_cookie cached(u16 *mss = nullptr)
	{
		struct tcp_fastopen_cookie c = {};
		u16 m = 0;
		tcp_fastopen_cache_get(sk(), &m, &c);
		if (mss)
			*mss = m;
		return c;
	}

	// connect() to the peer without waiting: its answer.
	int connect()
	{
		const int err = s.connect(PEER, PEER_PORT);
		p = peer_of(s.port());
		return err;
	}
	// len bytes sent without waiting, with the flags and, when to_peer,
	// the peer's address: the call's answer.
	int send(unsigned int len, int flags = 0, bool to_peer = false)
	{
		static u8 buf[4000];
		BUG_ON(len > sizeof buf);
		for (unsigned int i = 0; i < len; i++)
			buf[i] = byte_at(i);
		struct sockaddr_in to = sin(PEER, PEER_PORT);
		struct msghdr msg = {};
		if (to_peer) {
			msg.msg_name = &to;
			msg.msg_namelen = sizeof to;
		}
		msg.msg_flags = unsigned(flags | MSG_DONTWAIT);
		struct kvec v = {buf, len};
		const int r = kernel_sendmsg(s.sock, &msg, &v, 1, len);
		p = peer_of(s.port());
		return r;
	}
	// The SYN the peer saw (iss taken from it).
	tcppeer::parsed syn()
	{
		tcppeer::parsed r = p.next();
		iss = r.seq;
		return r;
	}
	// The peer's SYN-ACK acknowledging acked bytes past the ISN, with a
	// cookie when one is given.
	void synack(u32 acked, const u8 *cookie = nullptr)
	{
		u8 opt[16] = {2, 4, 0x05, 0xb4};
		unsigned int optlen = 4;
		if (cookie) {
			opt[4] = 34;
			opt[5] = 10;
			memcpy(opt + 6, cookie, 8);
			opt[14] = opt[15] = 1;
			optlen = 16;
		}
		tcppeer::segment g;
		g.seq = IRS;
		g.ack = iss + acked;
		g.flags = SYN | ACK;
		g.window = 29200;
		g.opts = opt;
		g.optlen = optlen;
		BUG_ON(tcptest::send(p, g));
	}
	unsigned long mib(int field) const { return netstat(net(), field); }
};

bool carries_pattern(const tcppeer::parsed &r, unsigned int from)
{
	for (unsigned int i = 0; i < r.len && i < sizeof r.data; i++)
		if (r.data[i] != byte_at(from + i))
			return false;
	return true;
}

} // namespace

OVTEST(tcp_fastopen_client, a_cookie_learnt_on_one_connection_carries_data_on_the_next)
{
	client a;
	a.tp()->fastopen_connect = 1;
	// No cookie yet: the connect sends at once, asking for one.
	ASSERT_EQ(a.connect(), -EINPROGRESS);
	tcppeer::parsed r = a.syn();
	ASSERT_TRUE(r.valid);
	EXPECT_EQ(r.flags, SYN);
	EXPECT_EQ(r.fastopen_len, 0);
	EXPECT_EQ(r.len, 0u);
	EXPECT_EQ(int(a.tp()->fastopen_client_fail), 1);
	a.synack(1, COOKIE);
	ASSERT_EQ(int(a.sk()->sk_state), int(TCP_ESTABLISHED));
	u16 mss = 0;
	struct tcp_fastopen_cookie learnt = a.cached(&mss);
	EXPECT_EQ(int(learnt.len), 8);
	EXPECT_EQ(memcmp(learnt.val, COOKIE, 8), 0);
	EXPECT_EQ(mss, 1460);

	// The next connection finds it: connect returns at once and the SYN
	// waits for the first send, which it carries with the cookie.
	a.renew();
	a.tp()->fastopen_connect = 1;
	EXPECT_EQ(a.connect(), 0);
	EXPECT_EQ(int(a.sk()->sk_state), int(TCP_SYN_SENT));
	EXPECT_TRUE(inet_sk(a.sk())->defer_connect);
	EXPECT_FALSE(a.p.next().valid);
	EXPECT_EQ(a.send(100), 100);
	r = a.syn();
	ASSERT_TRUE(r.valid);
	EXPECT_EQ(r.flags, SYN);
	EXPECT_EQ(r.fastopen_len, 8);
	const u8 *c = cookie_in(r);
	ASSERT_TRUE(c != nullptr);
	EXPECT_EQ(memcmp(c, COOKIE, 8), 0);
	EXPECT_EQ(r.len, 100u);
	EXPECT_TRUE(carries_pattern(r, 0));
	EXPECT_FALSE(inet_sk(a.sk())->defer_connect);
	EXPECT_TRUE(a.tp()->fastopen_req == nullptr);
	EXPECT_EQ(a.mib(OVRIN_MIB_TCPORIGDATASENT), 1UL);

	// The SYN-ACK takes the data: nothing goes again.
	a.synack(101);
	ASSERT_EQ(int(a.sk()->sk_state), int(TCP_ESTABLISHED));
	EXPECT_EQ(int(a.tp()->syn_data_acked), 1);
	EXPECT_EQ(a.mib(OVRIN_MIB_TCPFASTOPENACTIVE), 1UL);
	EXPECT_EQ(a.tp()->snd_una, a.iss + 101);
	EXPECT_TRUE(tcp_rtx_queue_empty(a.sk()));
	for (tcppeer::parsed o = a.p.next(); o.valid; o = a.p.next())
		EXPECT_EQ(o.len, 0u);
}

OVTEST(tcp_fastopen_client, data_the_synack_does_not_take_is_sent_again)
{
	client a;
	a.seed_cookie();
	// MSG_FASTOPEN with the address connects as it sends.
	EXPECT_EQ(a.send(300, MSG_FASTOPEN, true), 300);
	tcppeer::parsed r = a.syn();
	ASSERT_TRUE(r.valid);
	EXPECT_EQ(r.flags, SYN);
	EXPECT_EQ(r.fastopen_len, 8);
	EXPECT_EQ(r.len, 300u);
	// The peer refused the cookie: it acknowledges the SYN alone.
	a.synack(1);
	ASSERT_EQ(int(a.sk()->sk_state), int(TCP_ESTABLISHED));
	EXPECT_EQ(a.mib(OVRIN_MIB_TCPFASTOPENACTIVEFAIL), 1UL);
	EXPECT_EQ(int(a.tp()->syn_data_acked), 0);
	// Refused without a new one: the cached cookie stays.
	EXPECT_EQ(int(a.cached().len), 8);
	bool again = false;
	for (tcppeer::parsed o = a.p.next(); o.valid; o = a.p.next()) {
		if (!o.len)
			continue;
		EXPECT_FALSE(o.flags & SYN);
		EXPECT_EQ(o.seq, a.iss + 1);
		EXPECT_EQ(o.len, 300u);
		EXPECT_TRUE(carries_pattern(o, 0));
		again = true;
	}
	EXPECT_TRUE(again);
}

OVTEST(tcp_fastopen_client, what_the_syn_carries_by_setting)
{
	const struct {
		const char *name;
		int flags;
		bool cookie; // one in the cache
		bool sock_no_cookie;
		bool paused;	   // a black hole was seen a moment ago
		int option;	   // the SYN's cookie length, -1: no option
		unsigned int data; // bytes on the SYN
		int sent;	   // the send's answer
	} cases[] = {
		{"a cookie: it and the data", TFO_CLIENT_ENABLE, true, false, false, 8, 200, 200},
		{"no cookie: a request and no data", TFO_CLIENT_ENABLE, false, false, false, 0, 0, -EINPROGRESS},
		{"no cookie needed by the setting", TFO_CLIENT_ENABLE | TFO_CLIENT_NO_COOKIE, false, false, false, -1,
		 200, 200},
		{"no cookie needed by the socket", TFO_CLIENT_ENABLE, false, true, false, -1, 200, 200},
		{"paused after a black hole", TFO_CLIENT_ENABLE, true, false, true, -1, 0, -EINPROGRESS},
	};
	for (const auto &c : cases) {
		t->context = c.name;
		client a(c.flags);
		if (c.cookie)
			a.seed_cookie();
		a.tp()->fastopen_no_cookie = c.sock_no_cookie;
		if (c.paused) {
			a.net()->ipv4.sysctl_tcp_fastopen_blackhole_timeout = 3600;
			a.net()->ipv4.tfo_active_disable_stamp = jiffies;
			atomic_set(&a.net()->ipv4.tfo_active_disable_times, 1);
		}
		EXPECT_EQ(a.send(200, MSG_FASTOPEN, true), c.sent);
		tcppeer::parsed r = a.syn();
		ASSERT_TRUE(r.valid);
		EXPECT_EQ(r.flags, SYN);
		EXPECT_EQ(r.fastopen_len, c.option);
		EXPECT_EQ(r.len, c.data);
		if (c.data)
			EXPECT_TRUE(carries_pattern(r, 0));
		EXPECT_EQ(int(a.sk()->sk_state), int(TCP_SYN_SENT));
		// A retransmitted SYN carries neither the option nor the data.
		lock_sock(a.sk());
		EXPECT_EQ(tcp_retransmit_skb(a.sk(), tcp_rtx_queue_head(a.sk()), 1), 0);
		release_sock(a.sk());
		r = a.p.next();
		ASSERT_TRUE(r.valid);
		EXPECT_EQ(r.flags, SYN);
		EXPECT_EQ(r.fastopen_len, -1);
		EXPECT_EQ(r.len, 0u);
	}
}

OVTEST(tcp_fastopen_client, refused_sends)
{
	// The client bit off, an unspecified address, or a request already
	// pending (a connect that asked for a cookie): nothing is sent.
	const struct {
		const char *name;
		int flags;
		unsigned short family;
		bool pending;
		int result;
	} cases[] = {
		{"client bit off", TFO_SERVER_ENABLE, AF_INET, false, -EOPNOTSUPP},
		{"AF_UNSPEC address", TFO_CLIENT_ENABLE, AF_UNSPEC, false, -EOPNOTSUPP},
		{"a request pending", TFO_CLIENT_ENABLE, AF_INET, true, -EALREADY},
	};
	for (const auto &c : cases) {
		t->context = c.name;
		client a(c.flags);
		if (c.pending) {
			a.tp()->fastopen_connect = 1;
			ASSERT_EQ(a.connect(), -EINPROGRESS);
			a.p.drain();
		}
		u8 buf[10] = {};
		struct sockaddr_in to = sin(PEER, PEER_PORT);
		to.sin_family = c.family;
		struct msghdr msg = {};
		msg.msg_name = &to;
		msg.msg_namelen = sizeof to;
		msg.msg_flags = MSG_FASTOPEN | MSG_DONTWAIT;
		struct kvec v = {buf, sizeof buf};
		EXPECT_EQ(kernel_sendmsg(a.s.sock, &msg, &v, 1, sizeof buf), c.result);
		EXPECT_FALSE(a.p.next().valid);
		EXPECT_EQ(int(a.sk()->sk_state), c.pending ? int(TCP_SYN_SENT) : int(TCP_CLOSE));
	}
}

// The cache's own rules: a cookie stays until another replaces it, a
// non-zero MSS is kept, the experimental option is asked for only while no
// cookie is known, and consecutive SYN losses are counted until a SYN
// gets through.
OVTEST(tcp_fastopen_client, the_cache_keeps_cookies_mss_and_syn_losses)
{
	client a;
	ASSERT_EQ(a.connect(), -EINPROGRESS);
	struct tcp_fastopen_cookie none = {}, got;
	none.len = -1;
	tcp_fastopen_cache_set(a.sk(), 0, &none, true, 1);
	got = a.cached();
	EXPECT_EQ(int(got.len), 0);
	EXPECT_TRUE(got.exp);

	struct tcp_fastopen_cookie c = {};
	memcpy(c.val, COOKIE, 8);
	c.len = 8;
	tcp_fastopen_cache_set(a.sk(), 1400, &c, true, 0);
	tcp_fastopen_cache_set(a.sk(), 0, &none, false, 2);
	u16 mss = 0;
	got = a.cached(&mss);
	EXPECT_EQ(mss, 1400);
	EXPECT_EQ(int(got.len), 8);
	EXPECT_FALSE(got.exp);
	EXPECT_EQ(memcmp(got.val, COOKIE, 8), 0);

	// Another namespace's connection to the same peer knows nothing.
	client b;
	ASSERT_EQ(b.connect(), -EINPROGRESS);
	got = b.cached(&mss);
	EXPECT_EQ(int(got.len), 0);
}
