// MD5 signature keys and the check of what arrives: which key answers for
// an address (longest prefix, a key bound to an L3 master first), the
// option record's rules, replacing and deleting, and segments with and
// without the option checked against a digest computed here from the
// bytes the signature covers.
#include "tcp_fixture.h"
#include "../../crypto/crypto_fixture.h"

#include <ovrin/crypto/hash.h>
#include <ovrin/err.h>
#include <ovrin/snmp.h>
#include <uapi/ovrin/tcp.h>

using namespace tcptest;

namespace {

int add_key(struct sock *sk, __be32 a, u8 prefix, int l3index, const char *key)
{
	cryptotest::setup();
	return tcp_md5_do_add(sk, &a, AF_INET, prefix, l3index, reinterpret_cast<const u8 *>(key), u8(strlen(key)),
			      GFP_KERNEL);
}

// The key's text (its bytes are the key set), or "none".
const char *found(struct sock *sk, __be32 a, int l3index)
{
	static char text[81];
	const struct tcp_md5sig_key *k = tcp_md5_do_lookup(sk, l3index, &a, AF_INET);
	if (!k)
		return "none";
	memcpy(text, k->key, k->keylen);
	text[k->keylen] = '\0';
	return text;
}

unsigned int nkeys(struct sock *sk)
{
	const struct tcp_md5sig_info *info = tcp_sk(sk)->md5sig_info;
	unsigned int n = 0;
	if (info)
		for (const struct hlist_node *p = info->head.first; p; p = p->next)
			n++;
	return n;
}

int setopt(struct sock *sk, int name, __be32 a, u8 flags, u8 prefix, const char *key, unsigned int len = 216)
{
	struct tcp_md5sig m = {};
	auto *sin = reinterpret_cast<struct sockaddr_in *>(&m.tcpm_addr);
	sin->sin_family = AF_INET;
	sin->sin_addr.s_addr = a;
	m.tcpm_flags = flags;
	m.tcpm_prefixlen = prefix;
	m.tcpm_keylen = u16(strlen(key));
	memcpy(m.tcpm_key, key, m.tcpm_keylen);
	cryptotest::setup();
	return tcp_setsockopt(sk, IPPROTO_TCP, name, KERNEL_SOCKPTR(&m), len);
}

// RFC 2385's digest of a segment, from its parts laid end to end.
void reference_digest(u8 out[16], __be32 saddr, __be32 daddr, const u8 *seg, unsigned int seglen, const char *key)
{
	static u8 flat[2048];
	const unsigned int doff = (seg[12] >> 4) * 4;
	flat[0] = 0;
	memcpy(flat, &saddr, 4);
	memcpy(flat + 4, &daddr, 4);
	flat[8] = 0;
	flat[9] = IPPROTO_TCP;
	flat[10] = u8(seglen >> 8);
	flat[11] = u8(seglen);
	memcpy(flat + 12, seg, 20);
	flat[12 + 16] = flat[12 + 17] = 0; // checksum
	unsigned int n = 32;
	memcpy(flat + n, seg + doff, seglen - doff);
	n += seglen - doff;
	memcpy(flat + n, key, strlen(key));
	n += unsigned(strlen(key));
	struct crypto_shash *tfm = crypto_alloc_shash("md5", 0, 0);
	BUG_ON(IS_ERR(tfm));
	BUG_ON(crypto_shash_tfm_digest(tfm, flat, n, out));
	crypto_free_shash(tfm);
}

// A segment from PEER:PEER_PORT to LOCAL:lport as the receive path holds
// it (data at the TCP header), with the options given, 100 payload bytes
// and, with key, the digest written into an MD5 option.
struct sk_buff *segment_in(u16 lport, const u8 *opts, unsigned int optlen, const char *key)
{
	const unsigned int doff = 20 + optlen, len = doff + 100;
	struct sk_buff *skb = alloc_skb(64 + 20 + len, GFP_KERNEL);
	BUG_ON(!skb);
	skb_reserve(skb, 64);
	u8 *ip = static_cast<u8 *>(skb_put(skb, 20 + len));
	memset(ip, 0, 20 + len);
	auto *iph = reinterpret_cast<struct iphdr *>(ip);
	iph->version = 4;
	iph->ihl = 5;
	iph->tot_len = htons(u16(20 + len));
	iph->ttl = 64;
	iph->protocol = IPPROTO_TCP;
	iph->saddr = PEER;
	iph->daddr = LOCAL;
	u8 *t = ip + 20;
	auto *th = reinterpret_cast<struct tcphdr *>(t);
	th->source = htons(PEER_PORT);
	th->dest = htons(lport);
	th->seq = htonl(5001);
	th->ack_seq = htonl(1001);
	th->doff = u16(doff / 4);
	th->ack = 1;
	th->window = htons(1000);
	th->check = 0x1234; // not signed
	memcpy(t + 20, opts, optlen);
	for (unsigned int i = 0; i < 100; i++)
		t[doff + i] = u8(i * 3);
	if (key) {
		// The digest's place: the 16 bytes after the first kind 19, 18.
		for (unsigned int i = 0; i + 18 <= optlen; i++)
			if (opts[i] == 19 && opts[i + 1] == 18) {
				reference_digest(t + 20 + i + 2, PEER, LOCAL, t, len, key);
				break;
			}
	}
	skb_reset_network_header(skb);
	skb_set_transport_header(skb, 20);
	skb_pull(skb, 20);
	return skb;
}

constexpr u8 MD5_OPT[20] = {1, 1, 19, 18};

} // namespace

// 10.0.0.0/8 and 10.1.2.3/32 and a key bound to L3 master 7: the longest
// prefix answers, the bound key beats both through its device only.
OVTEST(tcp_md5, best_key_for_an_address)
{
	tcp_fixture f;
	tsock s(f.net());
	struct sock *sk = s.sk();
	ASSERT_EQ(add_key(sk, addr(10, 0, 0, 0), 8, 0, "net8"), 0);
	ASSERT_EQ(add_key(sk, addr(10, 1, 2, 3), 32, 0, "host"), 0);
	ASSERT_EQ(add_key(sk, addr(10, 0, 0, 0), 8, 7, "bound"), 0);
	ASSERT_EQ(add_key(sk, addr(0, 0, 0, 0), 0, 0, "any"), 0);
	const struct {
		__be32 a;
		int l3index;
		const char *key;
	} rows[] = {
		{addr(10, 1, 2, 3), 0, "host"}, {addr(10, 9, 9, 9), 0, "net8"}, {addr(10, 1, 2, 3), 7, "bound"},
		{addr(10, 1, 2, 3), 8, "host"}, // another master: the bound key is not its
		{addr(11, 0, 0, 1), 0, "any"},	{addr(11, 0, 0, 1), 7, "any"},
	};
	for (const auto &r : rows)
		EXPECT_STREQ(found(sk, r.a, r.l3index), r.key);
	ASSERT_EQ(tcp_md5_do_del(sk, &rows[4].a, AF_INET, 0, 0), -ENOENT); // not this prefix
	const __be32 any = 0;
	ASSERT_EQ(tcp_md5_do_del(sk, &any, AF_INET, 0, 0), 0);
	EXPECT_STREQ(found(sk, addr(11, 0, 0, 1), 0), "none");
}

// The option record: its size, family, prefix and device rules, the plain
// option's fixed prefix, replacing in place and deleting.
OVTEST(tcp_md5, option_record_rules)
{
	tcp_fixture f;
	tsock s(f.net());
	struct sock *sk = s.sk();
	const int omem = atomic_read(&sk->sk_omem_alloc);
	const __be32 net = addr(10, 0, 0, 0);

	EXPECT_EQ(setopt(sk, TCP_MD5SIG, net, 0, 0, "k", 215), -EINVAL);
	EXPECT_EQ(setopt(sk, TCP_MD5SIG_EXT, net, TCP_MD5SIG_FLAG_PREFIX, 33, "k"), -EINVAL);
	EXPECT_EQ(setopt(sk, TCP_MD5SIG_EXT, net, TCP_MD5SIG_FLAG_IFINDEX, 0, "k"), 0); // index 0: none
	EXPECT_EQ(setopt(sk, TCP_MD5SIG, net, 0, 0, ""), 0);
	{
		struct tcp_md5sig m = {};
		m.tcpm_addr.ss_family = AF_INET6;
		m.tcpm_keylen = 1;
		EXPECT_EQ(tcp_setsockopt(sk, IPPROTO_TCP, TCP_MD5SIG, KERNEL_SOCKPTR(&m), sizeof m), -EINVAL);
		m.tcpm_addr.ss_family = AF_INET;
		m.tcpm_keylen = 81;
		EXPECT_EQ(tcp_setsockopt(sk, IPPROTO_TCP, TCP_MD5SIG, KERNEL_SOCKPTR(&m), sizeof m), -EINVAL);
		// A device that is no L3 master.
		m.tcpm_keylen = 1;
		m.tcpm_flags = TCP_MD5SIG_FLAG_IFINDEX;
		m.tcpm_ifindex = f.sim->ifindex;
		EXPECT_EQ(tcp_setsockopt(sk, IPPROTO_TCP, TCP_MD5SIG_EXT, KERNEL_SOCKPTR(&m), sizeof m), -EINVAL);
		m.tcpm_ifindex = 9999;
		EXPECT_EQ(tcp_setsockopt(sk, IPPROTO_TCP, TCP_MD5SIG_EXT, KERNEL_SOCKPTR(&m), sizeof m), -EINVAL);
	}
	EXPECT_EQ(nkeys(sk), 0u);

	// The plain option ignores the prefix flag: a host key.
	ASSERT_EQ(setopt(sk, TCP_MD5SIG, net, TCP_MD5SIG_FLAG_PREFIX, 8, "plain"), 0);
	EXPECT_STREQ(found(sk, addr(10, 0, 0, 0), 0), "plain");
	EXPECT_STREQ(found(sk, addr(10, 0, 0, 1), 0), "none");
	ASSERT_EQ(setopt(sk, TCP_MD5SIG_EXT, net, TCP_MD5SIG_FLAG_PREFIX, 8, "ext"), 0);
	EXPECT_STREQ(found(sk, addr(10, 0, 0, 1), 0), "ext");
	EXPECT_GT(atomic_read(&sk->sk_omem_alloc), omem);
	// Signed segments are never cut by the device.
	EXPECT_TRUE(sk->sk_route_nocaps & NETIF_F_GSO_MASK);

	// Set again: replaced in place, shorter key and all.
	ASSERT_EQ(setopt(sk, TCP_MD5SIG_EXT, net, TCP_MD5SIG_FLAG_PREFIX, 8, "e2"), 0);
	EXPECT_EQ(nkeys(sk), 2u);
	EXPECT_STREQ(found(sk, addr(10, 0, 0, 1), 0), "e2");

	// Key length 0 deletes exactly that key; a second time there is none.
	EXPECT_EQ(setopt(sk, TCP_MD5SIG_EXT, net, TCP_MD5SIG_FLAG_PREFIX, 8, ""), 0);
	EXPECT_EQ(setopt(sk, TCP_MD5SIG_EXT, net, TCP_MD5SIG_FLAG_PREFIX, 8, ""), -ENOENT);
	EXPECT_STREQ(found(sk, addr(10, 0, 0, 0), 0), "plain");
	EXPECT_EQ(setopt(sk, TCP_MD5SIG, net, 0, 0, ""), 0);
	EXPECT_EQ(nkeys(sk), 0u);
	EXPECT_EQ(atomic_read(&sk->sk_omem_alloc), omem);
}

// Segments checked on arrival: with and without the option, for a socket
// with and without a key, with the right digest and a wrong one, and an
// option of kind 19 whose length is not 18.
OVTEST(tcp_md5, inbound_check_table)
{
	tcp_fixture f;
	tsock keyed(f.net()), bare(f.net());
	ASSERT_EQ(keyed.establish(), 0);
	ASSERT_EQ(bare.establish(), 0);
	ASSERT_EQ(add_key(keyed.sk(), PEER, 32, 0, "right"), 0);
	static const u8 long19[20] = {19, 19, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
	static const u8 ts[12] = {1, 1, 8, 10, 0, 0, 0, 1, 0, 0, 0, 2};
	const struct {
		const char *what;
		bool keyed;
		const u8 *opts;
		unsigned int optlen;
		const char *sign_with;
		bool drop;
		int counter;
	} rows[] = {
		{"keyed, right digest", true, MD5_OPT, 20, "right", false, -1},
		{"keyed, wrong key", true, MD5_OPT, 20, "wrong", true, OVRIN_MIB_TCPMD5FAILURE},
		{"keyed, no option", true, ts, 12, nullptr, true, OVRIN_MIB_TCPMD5NOTFOUND},
		{"keyed, kind 19 of length 19", true, long19, 20, nullptr, true, OVRIN_MIB_TCPMD5NOTFOUND},
		{"no key, option", false, MD5_OPT, 20, "right", true, OVRIN_MIB_TCPMD5UNEXPECTED},
		{"no key, no option", false, ts, 12, nullptr, false, -1},
	};
	for (const auto &r : rows) {
		struct sock *sk = r.keyed ? keyed.sk() : bare.sk();
		const unsigned long before = r.counter >= 0 ? netstat(f.net(), r.counter) : 0;
		struct sk_buff *skb = segment_in(r.keyed ? keyed.port() : bare.port(), r.opts, r.optlen, r.sign_with);
		// The row's name on a failure.
		const bool drop = tcp_v4_inbound_md5_hash(sk, skb, 0, 0);
		EXPECT_STREQ(drop == r.drop ? r.what : "another verdict", r.what);
		if (r.counter >= 0)
			EXPECT_STREQ(netstat(f.net(), r.counter) == before + 1 ? r.what : "not counted", r.what);
		kfree_skb(skb);
	}
}

// The digest over payload held in page fragments equals the one over the
// same bytes in the linear part.
OVTEST(tcp_md5, digest_over_fragments)
{
	tcp_fixture f;
	tsock s(f.net());
	ASSERT_EQ(s.establish(), 0);
	ASSERT_EQ(add_key(s.sk(), PEER, 32, 0, "frag key"), 0);
	const struct tcp_md5sig_key *key = tcp_md5_do_lookup(s.sk(), 0, &PEER, AF_INET);
	ASSERT_TRUE(key != nullptr);
	struct sk_buff *lin = segment_in(s.port(), MD5_OPT, 20, "frag key");
	u8 want[16], got[16];
	ASSERT_EQ(tcp_v4_md5_hash_skb(reinterpret_cast<char *>(want), key, nullptr, lin), 0);
	EXPECT_EQ(memcmp(want, tcp_hdr(lin)->doff * 4 - 16 + reinterpret_cast<u8 *>(tcp_hdr(lin)), 16), 0);

	// The same segment with its payload split: 30 bytes linear, 70 in a
	// page.
	struct sk_buff *nl = alloc_skb(64 + 20 + 40 + 30, GFP_KERNEL);
	ASSERT_TRUE(nl != nullptr);
	skb_reserve(nl, 64);
	skb_put_data(nl, skb_network_header(lin), 20 + 40 + 30);
	struct page *pg = alloc_page(GFP_KERNEL);
	ASSERT_TRUE(pg != nullptr);
	memcpy(page_address(pg), lin->data + 40 + 30, 70);
	skb_fill_page_desc(nl, 0, pg, 0, 70);
	nl->len += 70;
	nl->data_len += 70;
	skb_reset_network_header(nl);
	skb_set_transport_header(nl, 20);
	skb_pull(nl, 20);
	ASSERT_EQ(tcp_v4_md5_hash_skb(reinterpret_cast<char *>(got), key, nullptr, nl), 0);
	EXPECT_EQ(memcmp(want, got, 16), 0);
	EXPECT_FALSE(tcp_v4_inbound_md5_hash(s.sk(), nl, 0, 0));
	kfree_skb(nl);
	kfree_skb(lin);
}

namespace {

// A signed ACK from PEER:PEER_PORT to a port nothing listens on, its
// digest made with key (or left zero).
void send_signed(const tcppeer::peer &p, const char *key)
{
	u8 opts[20] = {1, 1, 19, 18};
	tcppeer::segment g;
	g.seq = 9000;
	g.ack = 4000;
	g.flags = tcppeer::ACK;
	g.opts = opts;
	g.optlen = sizeof opts;
	if (key) {
		// The digest leaves the options out: the frame without it
		// gives the bytes it covers.
		unsigned int len = 0;
		u8 *f = p.frame(g, &len);
		BUG_ON(!f);
		const u8 *seg = f + ETH_HLEN + 20;
		reference_digest(opts + 4, PEER, LOCAL, seg, len - ETH_HLEN - 20, key);
		kfree(f);
	}
	BUG_ON(tcptest::send(p, g));
}

} // namespace

// A signed segment that finds no connection: the listener on its source
// port (both ends of a signed session listen on one port) answers with a
// signed reset when it holds the peer's key and the digest verifies with
// it; otherwise nothing is sent.
OVTEST(tcp_md5, a_signed_segment_without_a_connection_is_reset_by_the_listeners_key)
{
	const struct {
		const char *what;
		bool listener;
		const char *key;  // the listener's key for PEER
		const char *sign; // what the segment is signed with
		bool reset;
	} rows[] = {
		{"listener with the key, right digest", true, "shared", "shared", true},
		{"listener with the key, wrong digest", true, "shared", "other", false},
		{"listener without a key", true, nullptr, "shared", false},
		{"no listener", false, nullptr, "shared", false},
	};
	for (const auto &r : rows) {
		t->context = r.what;
		tcp_fixture f;
		tsock l(f.net());
		if (r.listener) {
			ASSERT_EQ(l.bind(LOCAL, PEER_PORT), 0);
			ASSERT_EQ(kernel_listen(l.sock, 4), 0);
			if (r.key)
				ASSERT_EQ(add_key(l.sk(), PEER, 32, 0, r.key), 0);
		}
		tcppeer::peer p = f.peer_of(4444);
		p.drain();
		send_signed(p, r.sign);
		tcppeer::parsed rst = p.next();
		EXPECT_EQ(rst.valid, r.reset);
		if (!rst.valid || !r.reset)
			continue;
		EXPECT_EQ(rst.flags, tcppeer::RST);
		EXPECT_EQ(rst.seq, 4000u);
		EXPECT_EQ(rst.doff, 40);
		ASSERT_TRUE(rst.optlen >= 20);
		EXPECT_EQ(rst.opt[2], 19);
		EXPECT_EQ(rst.opt[3], 18);
		// The reset's digest verifies with the same key (its options are
		// not covered: zeros in their place).
		u8 hdr[40] = {};
		hdr[0] = u8(rst.sport >> 8);
		hdr[1] = u8(rst.sport);
		hdr[2] = u8(rst.dport >> 8);
		hdr[3] = u8(rst.dport);
		for (int i = 0; i < 4; i++) {
			hdr[4 + i] = u8(rst.seq >> (24 - 8 * i));
			hdr[8 + i] = u8(rst.ack >> (24 - 8 * i));
		}
		hdr[12] = u8((rst.doff / 4) << 4);
		hdr[13] = rst.flags;
		hdr[14] = u8(rst.window >> 8);
		hdr[15] = u8(rst.window);
		hdr[18] = u8(rst.urg_ptr >> 8);
		hdr[19] = u8(rst.urg_ptr);
		u8 want[16];
		reference_digest(want, LOCAL, PEER, hdr, sizeof hdr, r.key);
		EXPECT_EQ(memcmp(rst.opt + 4, want, 16), 0);
	}
}
