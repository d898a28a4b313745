// TCP Fast Open on a listener, driven by a scripted peer: cookie requests,
// SYNs with a cookie and data that make the child at once (the data
// queued on it), the backup key, cookies that never match, a full Fast
// Open queue, SYN data without a cookie, the keys and listen with the
// server bits; and the client's pause after black holes.
#include "tcp_passive_fixture.h"

#include <ovrin/siphash.h>
#include <ovrin/unaligned.h>

using namespace passivetest;
using tcppeer::ACK;
using tcppeer::SYN;
using time_test::pass_jiffies;

namespace {

const u8 KEY1[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const u8 KEY2[16] = {0xa0, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xab, 0xac, 0xad, 0xae, 0xaf};

// The 8-byte cookie of PEER -> LOCAL under a key.
void cookie_of(const u8 *key, u8 *out)
{
	siphash_key_t k = {{get_unaligned_le64(key), get_unaligned_le64(key + 8)}};
	__be32 addrs[2] = {PEER, LOCAL};
	const u64 h = siphash(addrs, sizeof addrs, &k);
	put_unaligned_le32(u32(h), out);
	put_unaligned_le32(u32(h >> 32), out + 4);
}

struct fo_fixture : passive_fixture {
	fo_fixture(int max_qlen = 8, bool backup = false)
	{
		net()->ipv4.sysctl_tcp_fastopen = TFO_CLIENT_ENABLE | TFO_SERVER_ENABLE;
		tcp_fastopen_reset_cipher(net(), nullptr, const_cast<u8 *>(KEY1),
					  backup ? const_cast<u8 *>(KEY2) : nullptr);
		fastopen_queue_tune(lsk(), max_qlen);
	}
	// A SYN from port with a Fast Open option of cookie_len bytes (-1:
	// none) and len bytes of data: the answer.
	tcppeer::parsed fo_syn(u16 port, const u8 *cookie, int cookie_len, unsigned int len)
	{
		u8 opt[20] = {2, 4, 0x05, 0xb4};
		unsigned int optlen = 4;
		if (cookie_len >= 0) {
			opt[4] = 34;
			opt[5] = u8(2 + cookie_len);
			memcpy(opt + 6, cookie, size_t(cookie_len));
			optlen += 2 + unsigned(cookie_len);
		}
		tcppeer::peer p = from(port);
		tcppeer::segment s;
		s.flags = SYN;
		s.seq = ISN;
		s.opts = opt;
		s.optlen = optlen;
		s.len = len;
		send(p, s);
		return p.next();
	}
	unsigned int queued(struct sock *child) const { return skb_queue_len(&child->sk_receive_queue); }
	int fo_qlen() const { return inet_csk(lsk())->icsk_accept_queue.fastopenq.qlen; }
};

} // namespace

OVTEST(tcp_fastopen, a_cookie_request_gets_a_cookie_from_a_listener_with_a_queue)
{
	u8 want[8];
	cookie_of(KEY1, want);
	const struct {
		const char *name;
		int max_qlen;
		int cookie_len;
	} cases[] = {{"queue of 8: the cookie", 8, 8}, {"no Fast Open queue: none", 0, -1}};
	for (const auto &c : cases) {
		t->context = c.name;
		fo_fixture f(c.max_qlen);
		tcppeer::parsed r = f.fo_syn(4000, nullptr, 0, 0);
		ASSERT_TRUE(r.valid);
		EXPECT_EQ(r.flags, u8(SYN | ACK));
		EXPECT_EQ(r.fastopen_len, c.cookie_len);
		if (c.cookie_len == 8) {
			const u8 *o = r.opt;
			unsigned int i = 0;
			while (i < r.optlen && o[i] != 34)
				i += o[i] == 1 ? 1 : o[i + 1];
			ASSERT_TRUE(i < r.optlen);
			EXPECT_EQ(memcmp(o + i + 2, want, 8), 0);
		}
		EXPECT_EQ(f.mib(OVRIN_MIB_TCPFASTOPENCOOKIEREQD), 1UL);
		// No child: a request waits for the handshake.
		EXPECT_TRUE(f.child(4000) == nullptr);
		EXPECT_EQ(f.qlen(), 1);
	}
}

OVTEST(tcp_fastopen, cookies_with_data_make_the_child_at_once)
{
	u8 k1[8], k2[8];
	cookie_of(KEY1, k1);
	cookie_of(KEY2, k2);
	const u8 short_cookie[4] = {k1[0], k1[1], k1[2], k1[3]};
	const struct {
		const char *name;
		const u8 *cookie;
		int cookie_len;
		unsigned int len;
		int flags; // of tcp_fastopen (0: client and server)
		bool child;
		int reply_cookie; // the SYN-ACK's cookie length (-1: none)
		int counter;
	} cases[] = {
		{"primary cookie and 100 bytes", k1, 8, 100, 0, true, -1, OVRIN_MIB_TCPFASTOPENPASSIVE},
		{"primary cookie, no data: nothing queued", k1, 8, 0, 0, true, -1, OVRIN_MIB_TCPFASTOPENPASSIVE},
		{"backup cookie: the primary one comes back", k2, 8, 50, 0, true, 8,
		 OVRIN_MIB_TCPFASTOPENPASSIVEALTKEY},
		{"4-byte cookie never matches", short_cookie, 4, 50, 0, false, 8, OVRIN_MIB_TCPFASTOPENPASSIVEFAIL},
		{"flags 0x203: data without a cookie", nullptr, -1, 30, 0x203, true, -1, OVRIN_MIB_TCPFASTOPENPASSIVE},
		{"data without a cookie otherwise: a handshake", nullptr, -1, 30, 0, false, -1, -1},
	};
	for (const auto &c : cases) {
		t->context = c.name;
		fo_fixture f(8, true);
		if (c.flags)
			f.net()->ipv4.sysctl_tcp_fastopen = c.flags;
		tcppeer::parsed r = f.fo_syn(4000, c.cookie, c.cookie_len, c.len);
		ASSERT_TRUE(r.valid);
		EXPECT_EQ(r.flags, u8(SYN | ACK));
		EXPECT_EQ(r.fastopen_len, c.reply_cookie);
		if (c.counter >= 0)
			EXPECT_EQ(f.mib(c.counter), 1UL);
		struct sock *child = f.child(4000);
		EXPECT_EQ(child != nullptr, c.child);
		if (!child) {
			// The data waits for the handshake; the SYN-ACK acks the SYN only.
			EXPECT_EQ(r.ack, ISN + 1);
			continue;
		}
		// The SYN-ACK acknowledges the data, which waits on the child.
		EXPECT_EQ(r.ack, ISN + 1 + c.len);
		EXPECT_EQ(f.queued(child), c.len ? 1u : 0u);
		EXPECT_EQ(tcp_sk(child)->rcv_nxt, ISN + 1 + c.len);
		EXPECT_EQ(tcp_sk(child)->bytes_received, u64(c.len));
		EXPECT_EQ(f.fo_qlen(), 1);
		EXPECT_EQ(f.backlog(), 1u);
		EXPECT_EQ(int(child->sk_state), int(TCP_SYN_RECV));
		// The peer's ACK completes it: the request and its Fast Open slot
		// go.
		tcppeer::peer p = f.from(4000);
		tcppeer::segment a;
		a.flags = ACK;
		a.seq = ISN + 1 + c.len;
		a.ack = r.seq + 1;
		send(p, a);
		EXPECT_EQ(int(child->sk_state), int(TCP_ESTABLISHED));
		EXPECT_TRUE(tcp_sk(child)->fastopen_rsk == nullptr);
		EXPECT_TRUE(child->sk_fastopen_rsk == nullptr);
		EXPECT_EQ(f.fo_qlen(), 0);
	}
}

OVTEST(tcp_fastopen, a_full_fast_open_queue_makes_an_ordinary_handshake)
{
	u8 k1[8];
	cookie_of(KEY1, k1);
	fo_fixture f(1);
	ASSERT_TRUE(f.fo_syn(4000, k1, 8, 10).valid);
	ASSERT_TRUE(f.child(4000) != nullptr);
	tcppeer::parsed r = f.fo_syn(4001, k1, 8, 10);
	ASSERT_TRUE(r.valid);
	EXPECT_EQ(r.ack, ISN + 1);
	EXPECT_TRUE(f.child(4001) == nullptr);
	EXPECT_TRUE(f.req(4001) != nullptr);
	EXPECT_EQ(f.mib(OVRIN_MIB_TCPFASTOPENLISTENOVERFLOW), 1UL);
	EXPECT_EQ(r.fastopen_len, -1);
}

OVTEST(tcp_fastopen, keys_and_listen_with_the_server_bits)
{
	passive_fixture f;
	struct net *net = f.net();
	u64 key[4] = {};
	EXPECT_EQ(tcp_fastopen_get_cipher(net, nullptr, key), 0);
	ASSERT_EQ(tcp_fastopen_reset_cipher(net, nullptr, const_cast<u8 *>(KEY1), const_cast<u8 *>(KEY2)), 0);
	EXPECT_EQ(tcp_fastopen_get_cipher(net, nullptr, key), 2);
	EXPECT_EQ(memcmp(&key[0], KEY1, 16), 0);
	EXPECT_EQ(memcmp(&key[2], KEY2, 16), 0);
	// A listener's own key goes before the namespace's.
	ASSERT_EQ(tcp_fastopen_reset_cipher(net, f.lsk(), const_cast<u8 *>(KEY2), nullptr), 0);
	EXPECT_EQ(tcp_fastopen_get_cipher(net, inet_csk(f.lsk()), key), 1);
	EXPECT_EQ(memcmp(&key[0], KEY2, 16), 0);

	// Listening with the server bits sizes the queue from the backlog and
	// draws a key for a namespace that has none.
	tcp_fastopen_ctx_destroy(net);
	EXPECT_EQ(tcp_fastopen_get_cipher(net, nullptr, key), 0);
	net->ipv4.sysctl_tcp_fastopen = TFO_SERVER_ENABLE | TFO_SERVER_WO_SOCKOPT1;
	tsock l(net);
	ASSERT_EQ(l.bind(LOCAL, 81), 0);
	ASSERT_EQ(kernel_listen(l.sock, 16), 0);
	EXPECT_EQ(inet_csk(l.sk())->icsk_accept_queue.fastopenq.max_qlen, 16);
	EXPECT_EQ(tcp_fastopen_get_cipher(net, nullptr, key), 1);
	// Without the server bit, nothing.
	net->ipv4.sysctl_tcp_fastopen = TFO_SERVER_WO_SOCKOPT1;
	tsock m(net);
	ASSERT_EQ(m.bind(LOCAL, 82), 0);
	ASSERT_EQ(kernel_listen(m.sock, 16), 0);
	EXPECT_EQ(inet_csk(m.sk())->icsk_accept_queue.fastopenq.max_qlen, 0);
}

OVTEST(tcp_fastopen, the_client_pauses_twice_as_long_for_each_black_hole)
{
	passive_fixture f;
	struct net *net = f.net();
	struct sock *sk = f.lsk();
	// Detection off: nothing counts.
	tcp_fastopen_active_disable(sk);
	EXPECT_EQ(atomic_read(&net->ipv4.tfo_active_disable_times), 0);
	EXPECT_FALSE(tcp_fastopen_active_should_disable(sk));

	net->ipv4.sysctl_tcp_fastopen_blackhole_timeout = 3600;
	const struct {
		int times;
		unsigned long factor;
	} cases[] = {{1, 1}, {3, 4}, {7, 64}, {9, 64}};
	for (const auto &c : cases) {
		atomic_set(&net->ipv4.tfo_active_disable_times, c.times - 1);
		tcp_fastopen_active_disable(sk);
		EXPECT_EQ(atomic_read(&net->ipv4.tfo_active_disable_times), c.times);
		const unsigned long pause = c.factor * 3600 * HZ;
		pass_jiffies(pause - 1);
		EXPECT_TRUE(tcp_fastopen_active_should_disable(sk));
		tcp_sk(sk)->syn_fastopen_ch = 0;
		pass_jiffies(1);
		EXPECT_FALSE(tcp_fastopen_active_should_disable(sk));
		// A connection after the pause may clear it.
		EXPECT_EQ(int(tcp_sk(sk)->syn_fastopen_ch), 1);
	}
	EXPECT_EQ(f.mib(OVRIN_MIB_TCPFASTOPENBLACKHOLE), 4UL);
}
