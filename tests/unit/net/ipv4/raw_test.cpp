// Raw IPv4 sockets: which sockets get a copy of a received datagram (and
// that a copy keeps the protocol unreachable reply away), the ICMP type
// filter and its option, ICMP errors, reads, sends with a header the IP
// layer builds or one the caller wrote, bind and the queue ioctl.
#include "udp_fixture.h"
#include "../../fs/proc/proc_fixture.h"
#include "../../kernel/child_fixture.h"
#include "../../security/hook_fixture.h"

#include <ovrin/netfilter.h>
#include <ovrin/raw.h>
#include <ovrin/uaccess.h>
#include <uapi/ovrin/icmp.h>
#include <uapi/ovrin/in.h>
#include <uapi/ovrin/ioctl.h>

using namespace udptest;

namespace {

constexpr __be32 self = addr(10, 0, 0, 1);
constexpr __be32 peer = addr(10, 0, 0, 2);

// A raw socket of protocol in net (through the usock calls: the port a
// send names is ignored, 1 only makes it pass the address).
struct rsock : usock {
	int err;
	rsock(struct net *net, int protocol) { err = sock_create_kern(net, AF_INET, SOCK_RAW, protocol, &sock); }
	unsigned int queued() const { return skb_queue_len(&sock->sk->sk_receive_queue); }
	int sendto(const void *buf, size_t len, __be32 to, unsigned int flags = 0)
	{
		return send(buf, len, to, 1, flags);
	}
	int set_filter(u32 value, unsigned int len = sizeof(u32))
	{
		return sock->ops->setsockopt(sock, SOL_RAW, ICMP_FILTER, KERNEL_SOCKPTR(&value), len);
	}
};

// An ICMP message of type (8 bytes of header, 8 of body) from peer to
// self as received on dev.
struct sk_buff *icmp_in(struct net_device *dev, u8 type)
{
	struct sk_buff *skb = packet(dev, peer, self, 16, IPPROTO_ICMP);
	auto *ic = reinterpret_cast<struct icmphdr *>(skb->data + sizeof(struct iphdr));
	memset(ic, 0, 16);
	ic->type = type;
	ic->un.echo.id = htons(0x77);
	ic->checksum = csum_fold(csum_partial(ic, 16, 0));
	return skb;
}

// The IP packet of the next frame dev sent, copied into buf (its length,
// 0 when none).
unsigned int sent_packet(struct net_device *dev, u8 *buf, unsigned int size)
{
	struct sk_buff *frame = netsim::captured(dev);
	if (!frame)
		return 0;
	unsigned int len = frame->len - ETH_HLEN;
	if (len > size)
		len = size;
	skb_copy_bits(frame, ETH_HLEN, buf, int(len));
	kfree_skb(frame);
	return len;
}

struct match_case {
	const char *name;
	int protocol;
	__be32 bound, connected;
	bool bind_sim_device, bind_lo_device, other_net;
	bool receives;
};

const match_case match_cases[] = {
	{"any address", TEST_PROTO, 0, 0, false, false, false, true},
	{"another protocol", TEST_PROTO - 1, 0, 0, false, false, false, false},
	{"bound to the destination", TEST_PROTO, self, 0, false, false, false, true},
	{"bound to another local address", TEST_PROTO, addr(127, 0, 0, 1), 0, false, false, false, false},
	{"connected to the source", TEST_PROTO, 0, peer, false, false, false, true},
	{"connected elsewhere", TEST_PROTO, 0, addr(10, 0, 0, 3), false, false, false, false},
	{"bound to the arrival device", TEST_PROTO, 0, 0, true, false, false, true},
	{"bound to another device", TEST_PROTO, 0, 0, false, true, false, false},
	{"of another namespace", TEST_PROTO, 0, 0, false, false, true, false},
};

} // namespace

OVTEST(raw, a_datagram_reaches_the_matching_sockets_only_and_a_match_stops_the_unreachable_reply)
{
	for (const match_case &c : match_cases) {
		t->context = c.name;
		net_fixture f;
		own_net other;
		resolve_peer(f.sim, peer);
		rsock r(c.other_net ? other.net : f.net(), c.protocol);
		ASSERT_EQ(r.err, 0);
		if (c.bound)
			ASSERT_EQ(r.bind(c.bound, 0), 0);
		if (c.connected)
			ASSERT_EQ(r.connect(c.connected, 0), 0);
		if (c.bind_sim_device || c.bind_lo_device)
			ASSERT_EQ(sock_bindtoindex(r.sk(), c.bind_sim_device ? f.sim->ifindex : 1, true), 0);
		ip_rcv(packet(f.sim, peer, self, 16), f.sim, nullptr, f.sim);
		EXPECT_EQ(r.queued(), c.receives ? 1u : 0u);
		// No handler takes the protocol: only a match keeps the
		// protocol unreachable reply from going out.
		icmp_msg m = sent_icmp(f.sim);
		EXPECT_EQ(bool(m), !c.receives);
		EXPECT_EQ(ipstat(f.net(), IPSTATS_MIB_INUNKNOWNPROTOS), c.receives ? 0u : 1u);
	}
}

OVTEST(raw, each_socket_gets_its_own_copy_with_the_header_and_the_handler_still_runs)
{
	net_fixture f;
	handler h;
	rsock a(f.net(), TEST_PROTO), b(f.net(), TEST_PROTO);
	ASSERT_EQ(a.err, 0);
	ASSERT_EQ(b.err, 0);
	ip_rcv(packet(f.sim, peer, self, 40), f.sim, nullptr, f.sim);
	EXPECT_EQ(h.n, 1);
	rsock *both[] = {&a, &b};
	for (rsock *r : both) {
		u8 buf[100];
		struct sockaddr_in from = {};
		unsigned int flags = 0;
		ASSERT_EQ(r->recv(buf, sizeof buf, 0, &flags, &from), 60);
		auto *iph = reinterpret_cast<struct iphdr *>(buf);
		EXPECT_EQ(iph->version, 4);
		EXPECT_EQ(iph->protocol, TEST_PROTO);
		EXPECT_EQ(iph->saddr, peer);
		EXPECT_EQ(buf[20], 0x5A);
		EXPECT_EQ(from.sin_family, AF_INET);
		EXPECT_EQ(from.sin_addr.s_addr, peer);
		EXPECT_EQ(from.sin_port, 0);
	}
	// The handler's packet was not disturbed by the copies.
	EXPECT_EQ(h.got[0]->len, 40u);
}

OVTEST(raw, a_short_read_truncates_unless_the_caller_asks_for_the_length)
{
	net_fixture f;
	rsock r(f.net(), TEST_PROTO);
	ip_rcv(packet(f.sim, peer, self, 40), f.sim, nullptr, f.sim);
	ip_rcv(packet(f.sim, peer, self, 40), f.sim, nullptr, f.sim);
	u8 buf[10];
	unsigned int flags = 0;
	int inq = -1;
	ASSERT_EQ(r.sock->ops->ioctl(r.sock, TIOCINQ, ovtest_user(&inq).addr()), 0);
	EXPECT_EQ(inq, 60);
	EXPECT_EQ(r.recv(buf, sizeof buf, 0, &flags), 10);
	EXPECT_TRUE(flags & MSG_TRUNC);
	EXPECT_EQ(r.recv(buf, sizeof buf, MSG_TRUNC, &flags), 60);
	EXPECT_EQ(r.recv(buf, sizeof buf), -EAGAIN);
	EXPECT_EQ(r.recv(buf, sizeof buf, MSG_OOB), -EOPNOTSUPP);
	ASSERT_EQ(r.sock->ops->ioctl(r.sock, TIOCINQ, ovtest_user(&inq).addr()), 0);
	EXPECT_EQ(inq, 0);
}

OVTEST(raw, the_icmp_filter_drops_the_types_set_and_still_counts_as_a_match)
{
	net_fixture f;
	rsock r(f.net(), IPPROTO_ICMP);
	ASSERT_EQ(r.err, 0);
	// Echo requests filtered out: not queued, but still answered.
	ASSERT_EQ(r.set_filter(1u << ICMP_ECHO), 0);
	resolve_peer(f.sim, peer);
	ip_rcv(icmp_in(f.sim, ICMP_ECHO), f.sim, nullptr, f.sim);
	EXPECT_EQ(r.queued(), 0u);
	icmp_msg reply = sent_icmp(f.sim);
	ASSERT_TRUE(reply);
	EXPECT_EQ(reply.icmph()->type, ICMP_ECHOREPLY);
	// A timestamp request passes that filter.
	ip_rcv(icmp_in(f.sim, ICMP_TIMESTAMP), f.sim, nullptr, f.sim);
	EXPECT_EQ(r.queued(), 1u);
	// Types from 32 up pass whatever the filter says.
	ASSERT_EQ(r.set_filter(~0u), 0);
	ip_rcv(icmp_in(f.sim, 40), f.sim, nullptr, f.sim);
	EXPECT_EQ(r.queued(), 2u);
	ip_rcv(icmp_in(f.sim, ICMP_TIMESTAMP), f.sim, nullptr, f.sim);
	EXPECT_EQ(r.queued(), 2u);
}

OVTEST(raw, the_filter_option_reads_and_writes_at_most_a_word_on_icmp_sockets_only)
{
	net_fixture f;
	rsock r(f.net(), IPPROTO_ICMP);
	ASSERT_EQ(r.set_filter(0xAABBCCDD), 0);
	// A 2-byte value replaces only the first two bytes.
	ASSERT_EQ(r.set_filter(0x00001122, 2), 0);
	EXPECT_EQ(raw_sk(r.sk())->filter.data, 0xAABB1122u);

	u32 value = 0;
	int len = 8;
	auto getopt = [&](struct socket *sock, int name) {
		return sock->ops->getsockopt(sock, SOL_RAW, name, ovtest_user(&value).cast<char>(), ovtest_user(&len));
	};
	EXPECT_EQ(getopt(r.sock, ICMP_FILTER), 0);
	EXPECT_EQ(len, 4);
	EXPECT_EQ(value, 0xAABB1122u);
	len = -1;
	EXPECT_EQ(getopt(r.sock, ICMP_FILTER), -EINVAL);
	len = 4;
	EXPECT_EQ(getopt(r.sock, 2), -ENOPROTOOPT);
	EXPECT_EQ(r.set_filter(0, 4), 0);
	EXPECT_EQ(r.sock->ops->setsockopt(r.sock, SOL_RAW, 2, KERNEL_SOCKPTR(&value), 4), -ENOPROTOOPT);

	rsock other(f.net(), TEST_PROTO);
	EXPECT_EQ(other.set_filter(1), -EOPNOTSUPP);
	EXPECT_EQ(getopt(other.sock, ICMP_FILTER), -EOPNOTSUPP);
}

OVTEST(raw, icmp_errors_about_the_protocol_reach_connected_sockets_or_those_asking_for_them)
{
	struct err_case {
		const char *name;
		u8 type, code;
		bool connected;
		int err;
	};
	const err_case cases[] = {
		{"port unreachable, connected", ICMP_DEST_UNREACH, ICMP_PORT_UNREACH, true, ECONNREFUSED},
		{"port unreachable, unconnected", ICMP_DEST_UNREACH, ICMP_PORT_UNREACH, false, 0},
		{"net unreachable (soft)", ICMP_DEST_UNREACH, ICMP_NET_UNREACH, true, 0},
		{"fragmentation needed", ICMP_DEST_UNREACH, ICMP_FRAG_NEEDED, true, EMSGSIZE},
		{"parameter problem", ICMP_PARAMETERPROB, 0, true, EPROTO},
		{"time exceeded (soft)", ICMP_TIME_EXCEEDED, 0, true, 0},
		{"source quench", ICMP_SOURCE_QUENCH, 0, true, 0},
	};
	for (const err_case &c : cases) {
		t->context = c.name;
		net_fixture f;
		rsock r(f.net(), TEST_PROTO);
		if (c.connected)
			ASSERT_EQ(r.connect(peer, 0), 0);
		// An error from the peer quoting a packet self sent it.
		constexpr unsigned int quoted = sizeof(struct iphdr) + 8;
		struct sk_buff *skb = packet(f.sim, peer, self, sizeof(struct icmphdr) + quoted, IPPROTO_ICMP);
		auto *ic = reinterpret_cast<struct icmphdr *>(skb->data + sizeof(struct iphdr));
		memset(ic, 0, sizeof(struct icmphdr) + quoted);
		ic->type = c.type;
		ic->code = c.code;
		ic->un.frag.mtu = htons(1400);
		auto *iph = reinterpret_cast<struct iphdr *>(ic + 1);
		iph->version = 4;
		iph->ihl = 5;
		iph->tot_len = htons(100);
		iph->ttl = 64;
		iph->protocol = TEST_PROTO;
		iph->saddr = self;
		iph->daddr = peer;
		ip_send_check(iph);
		ic->checksum = csum_fold(csum_partial(ic, int(sizeof(struct icmphdr) + quoted), 0));
		ip_rcv(skb, f.sim, nullptr, f.sim);
		EXPECT_EQ(r.sk()->sk_err, c.err);
	}
}

OVTEST(raw, a_header_the_caller_wrote_is_completed_checked_and_sent)
{
	net_fixture f;
	resolve_peer(f.sim, peer);
	rsock r(f.net(), IPPROTO_RAW);
	ASSERT_EQ(r.err, 0);
	EXPECT_TRUE(inet_sk(r.sk())->hdrincl);
	u8 out[64] = {};
	auto *iph = reinterpret_cast<struct iphdr *>(out);
	auto fill = [&](u8 ihl, __be16 frag_off) {
		memset(out, 0x33, sizeof out);
		*iph = {};
		iph->version = 4;
		iph->ihl = ihl;
		iph->ttl = 9;
		iph->protocol = TEST_PROTO;
		iph->daddr = peer;
		iph->frag_off = frag_off;
	};
	u8 got[128];

	// Source, length, identification and checksum filled in.
	fill(5, 0);
	ASSERT_EQ(r.sendto(out, 48, peer), 48);
	ASSERT_EQ(sent_packet(f.sim, got, sizeof got), 48u);
	auto *sent = reinterpret_cast<struct iphdr *>(got);
	EXPECT_EQ(sent->saddr, self);
	EXPECT_EQ(ntohs(sent->tot_len), 48);
	EXPECT_NE(sent->id, 0);
	EXPECT_EQ(ip_fast_csum(sent, 5), 0);
	EXPECT_EQ(sent->ttl, 9);
	EXPECT_EQ(got[47], 0x33);

	// With DF the identification stays 0.
	fill(5, htons(IP_DF));
	ASSERT_EQ(r.sendto(out, 48, peer), 48);
	ASSERT_EQ(sent_packet(f.sim, got, sizeof got), 48u);
	EXPECT_EQ(sent->id, 0);
	EXPECT_EQ(ip_fast_csum(sent, 5), 0);

	// A header shorter than 20 bytes goes out exactly as written.
	fill(4, 0);
	ASSERT_EQ(r.sendto(out, 28, peer), 28);
	ASSERT_EQ(sent_packet(f.sim, got, sizeof got), 28u);
	EXPECT_EQ(memcmp(got, out, 28), 0);

	// Refusals: nothing leaves.
	fill(15, 0);
	EXPECT_EQ(r.sendto(out, 40, peer), -EINVAL);
	EXPECT_EQ(r.sendto(out, 19, peer), -EINVAL);
	EXPECT_EQ(r.sendto(out, 1501, peer), -EMSGSIZE);
	EXPECT_EQ(sent_packet(f.sim, got, sizeof got), 0u);
}

OVTEST(raw, an_icmp_send_takes_type_and_code_from_the_payload_and_still_sends_them)
{
	net_fixture f;
	resolve_peer(f.sim, peer);
	rsock r(f.net(), IPPROTO_ICMP);
	u8 msg[16] = {ICMP_ECHO, 0, 0, 0, 0x12, 0x34, 0, 1, 'p', 'i', 'n', 'g', 0, 0, 0, 0};
	*reinterpret_cast<u16 *>(msg + 2) = csum_fold(csum_partial(msg, sizeof msg, 0));
	ASSERT_EQ(r.sendto(msg, sizeof msg, peer), int(sizeof msg));
	u8 got[128];
	ASSERT_EQ(sent_packet(f.sim, got, sizeof got), 20u + sizeof msg);
	auto *iph = reinterpret_cast<struct iphdr *>(got);
	EXPECT_EQ(iph->protocol, IPPROTO_ICMP);
	EXPECT_EQ(iph->saddr, self);
	EXPECT_EQ(iph->daddr, peer);
	EXPECT_EQ(memcmp(got + 20, msg, sizeof msg), 0);
}

OVTEST(raw, sends_refuse_bad_addresses_lengths_flags_and_broadcasts)
{
	net_fixture f;
	rsock r(f.net(), TEST_PROTO);
	u8 buf[32] = {};
	struct sockaddr_in to = sin(peer, 0);
	auto send_named = [&](int namelen, unsigned short family) {
		to.sin_family = family;
		struct msghdr msg = {};
		msg.msg_name = &to;
		msg.msg_namelen = namelen;
		struct kvec vec = {buf, sizeof buf};
		return kernel_sendmsg(r.sock, &msg, &vec, 1, sizeof buf);
	};
	EXPECT_EQ(send_named(8, AF_INET), -EINVAL);
	ovtest_capture_start();
	EXPECT_EQ(send_named(16, AF_UNIX), -EAFNOSUPPORT);
	ovtest_capture_stop();
	EXPECT_LOGGED("raw_sendmsg: ");
	EXPECT_LOGGED("forgot to set AF_INET. Fix it!");
	EXPECT_EQ(r.send(buf, sizeof buf), -EDESTADDRREQ);
	EXPECT_EQ(r.sendto(buf, sizeof buf, peer, MSG_OOB), -EOPNOTSUPP);
	static u8 big[65536];
	EXPECT_EQ(r.sendto(big, sizeof big, peer), -EMSGSIZE);
	EXPECT_EQ(r.sendto(buf, sizeof buf, addr(10, 0, 0, 255)), -EACCES);
	EXPECT_EQ(r.setopt(SOL_SOCKET, SO_BROADCAST, 1), 0);
	EXPECT_EQ(r.sendto(buf, sizeof buf, addr(10, 0, 0, 255)), int(sizeof buf));
	// Family 0 is taken as IPv4.
	resolve_peer(f.sim, peer);
	EXPECT_EQ(send_named(16, AF_UNSPEC), int(sizeof buf));
}

OVTEST(raw, bind_takes_local_broadcast_and_multicast_addresses_only)
{
	net_fixture f;
	struct bind_case {
		const char *name;
		__be32 a;
		int len;
		int result;
		__be32 saddr;
	};
	const bind_case cases[] = {
		{"local", self, 16, 0, self},
		{"any", 0, 16, 0, 0},
		{"broadcast", addr(10, 0, 0, 255), 16, 0, 0},
		{"multicast", addr(224, 0, 0, 9), 16, 0, 0},
		{"not local", addr(10, 0, 0, 7), 16, -EADDRNOTAVAIL, 0},
		{"short address", self, 15, -EINVAL, 0},
	};
	for (const bind_case &c : cases) {
		t->context = c.name;
		rsock r(f.net(), TEST_PROTO);
		struct sockaddr_in s = sin(c.a, 0);
		EXPECT_EQ(kernel_bind(r.sock, reinterpret_cast<struct sockaddr *>(&s), c.len), c.result);
		if (!c.result) {
			EXPECT_EQ(r.sk()->sk_rcv_saddr, c.a);
			EXPECT_EQ(inet_sk(r.sk())->inet_saddr, c.saddr);
		}
	}
}

namespace {

char listing[2048];
long listing_len;

} // namespace

OVTEST(raw, proc_net_raw_lists_the_namespaces_sockets_with_the_protocol_as_local_port)
{
	proctest::shared_mount m;
	struct socket *sock = nullptr;
	ASSERT_EQ(sock_create_kern(&init_net, AF_INET, SOCK_RAW, TEST_PROTO, &sock), 0);
	// As bound to 127.0.0.1 (whatever addresses the initial namespace
	// holds now).
	inet_sk(sock->sk)->inet_rcv_saddr = addr(127, 0, 0, 1);
	// One of another namespace is not listed.
	own_net other;
	rsock hidden(other.net, TEST_PROTO);
	in_child([] { listing_len = proctest::pm->read("net/raw", listing, sizeof listing); });
	sock_release(sock);
	ASSERT_TRUE(listing_len > 0);
	const char *header = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
			     "timeout inode ref pointer drops\n";
	EXPECT_EQ(strncmp(listing, header, strlen(header)), 0);
	const char *line = listing + strlen(header);
	EXPECT_EQ(strncmp(line, " 253: 0100007F:00FD 00000000:0000 07 00000000:00000000 00:00000000 00000000 ",
			  strlen(" 253: 0100007F:00FD 00000000:0000 07 00000000:00000000 00:00000000 00000000 ")),
		  0);
	// Exactly one socket line.
	const char *end = strchr(line, '\n');
	ASSERT_TRUE(end != nullptr);
	EXPECT_EQ(end[1], '\0');
}

OVTEST(raw, a_written_header_passes_the_local_output_hook_and_a_drop_there_is_refused)
{
	net_fixture f;
	resolve_peer(f.sim, peer);
	static int seen;
	static unsigned int verdict;
	seen = 0;
	verdict = NFV_DROP;
	struct nf_hook_ops ops = {.hook =
					  [](void *, struct sk_buff *skb, const struct nf_hook_state *) {
						  seen++;
						  return verdict;
					  },
				  .pf = NFPROTO_IPV4,
				  .hooknum = NF_INET_LOCAL_OUT,
				  .priority = 0};
	ASSERT_EQ(nf_register_net_hook(f.net(), &ops), 0);
	rsock r(f.net(), IPPROTO_RAW);
	u8 out[40] = {};
	auto *iph = reinterpret_cast<struct iphdr *>(out);
	iph->version = 4;
	iph->ihl = 5;
	iph->ttl = 9;
	iph->protocol = TEST_PROTO;
	iph->daddr = peer;
	EXPECT_EQ(r.sendto(out, sizeof out, peer), -EPERM);
	EXPECT_EQ(seen, 1);
	u8 got[64];
	EXPECT_EQ(sent_packet(f.sim, got, sizeof got), 0u);
	verdict = NFV_ACCEPT;
	EXPECT_EQ(r.sendto(out, sizeof out, peer), int(sizeof out));
	EXPECT_EQ(seen, 2);
	EXPECT_EQ(sent_packet(f.sim, got, sizeof got), 40u);
	nf_unregister_net_hook(f.net(), &ops);
}

// The security module labels the flow of every send before it is routed.
OVTEST(raw, a_send_lets_the_security_module_label_its_flow)
{
	net_fixture f;
	resolve_peer(f.sim, peer);
	static constinit struct sock *labelled = nullptr;
	qfxtest::hook label(QFX_HOOK_INIT(sk_getsecid, [](struct sock *sk, u32 *secid) {
		labelled = sk;
		*secid = 9;
	}));
	rsock r(f.net(), IPPROTO_ICMP);
	labelled = nullptr;
	u8 msg[16] = {ICMP_ECHO, 0, 0, 0, 0x12, 0x34, 0, 1, 'l', 'a', 'b', 'e', 'l', 0, 0, 0};
	*reinterpret_cast<u16 *>(msg + 2) = csum_fold(csum_partial(msg, sizeof msg, 0));
	ASSERT_EQ(r.sendto(msg, sizeof msg, peer), int(sizeof msg));
	EXPECT_TRUE(labelled == r.sock->sk);
}
