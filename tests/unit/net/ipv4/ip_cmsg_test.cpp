// IP control messages and the socket error queue: what a send's messages
// may set and what they refuse, the messages a read carries for the bits
// a socket asked for (the sender's security context among them), and a
// UDP socket's ICMP errors read back from its error queue with their
// extended record.
#include "udp_fixture.h"
#include "../../security/hook_fixture.h"

#include <ovrin/inet_sock.h>
#include <ovrin/ip.h>
#include <ovrin/route.h>
#include <ovrin/socket.h>
#include <uapi/ovrin/errqueue.h>
#include <uapi/ovrin/icmp.h>
#include <uapi/ovrin/in.h>

using namespace udptest;

namespace {

constexpr __be32 self = addr(10, 0, 0, 1);
constexpr __be32 peer = addr(10, 0, 0, 2);

// One control message of a send: level, type and the data's bytes.
struct send_case {
	const char *name;
	int level, type;
	u8 data[32];
	unsigned int len;
	int result;
	// What the cookie holds afterwards (when result is 0).
	int oif;
	__be32 addr;
	u8 ttl, protocol;
	s16 tos;
};

constexpr u8 le(int v, int byte)
{
	return u8(unsigned(v) >> (8 * byte));
}

#define INT_DATA(v)                                    \
	{                                              \
		le(v, 0), le(v, 1), le(v, 2), le(v, 3) \
	}

const send_case send_cases[] = {
	{"TTL 64", SOL_IP, IP_TTL, INT_DATA(64), 4, 0, 0, 0, 64, 0, -1},
	{"TTL 0", SOL_IP, IP_TTL, INT_DATA(0), 4, -EINVAL, 0, 0, 0, 0, -1},
	{"TTL 256", SOL_IP, IP_TTL, INT_DATA(256), 4, -EINVAL, 0, 0, 0, 0, -1},
	{"TTL as one byte", SOL_IP, IP_TTL, {64}, 1, -EINVAL, 0, 0, 0, 0, -1},
	{"TOS one byte 0xff", SOL_IP, IP_TOS, {0xff}, 1, 0, 0, 0, 0, 0, 0xff},
	{"TOS int 0x10", SOL_IP, IP_TOS, INT_DATA(0x10), 4, 0, 0, 0, 0, 0, 0x10},
	{"TOS int 256", SOL_IP, IP_TOS, INT_DATA(256), 4, -EINVAL, 0, 0, 0, 0, -1},
	{"TOS two bytes", SOL_IP, IP_TOS, {1, 0}, 2, -EINVAL, 0, 0, 0, 0, -1},
	{"protocol 17", SOL_IP, IP_PROTOCOL, INT_DATA(17), 4, 0, 0, 0, 0, 17, -1},
	{"protocol 0", SOL_IP, IP_PROTOCOL, INT_DATA(0), 4, -EINVAL, 0, 0, 0, 0, -1},
	{"packet info",
	 SOL_IP,
	 IP_PKTINFO,
	 {3, 0, 0, 0, 10, 0, 0, 9, 1, 2, 3, 4},
	 12,
	 0,
	 3,
	 addr(10, 0, 0, 9),
	 0,
	 0,
	 -1},
	{"packet info, index 0 keeps the interface",
	 SOL_IP,
	 IP_PKTINFO,
	 {0, 0, 0, 0, 10, 0, 0, 9},
	 12,
	 0,
	 0,
	 addr(10, 0, 0, 9),
	 0,
	 0,
	 -1},
	{"packet info, short", SOL_IP, IP_PKTINFO, {3}, 8, -EINVAL, 0, 0, 0, 0, -1},
	{"IPv6 packet info, mapped",
	 41,
	 50,
	 {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 0, 0, 7, 5},
	 20,
	 0,
	 5,
	 addr(10, 0, 0, 7),
	 0,
	 0,
	 -1},
	{"IPv6 packet info, not mapped",
	 41,
	 50,
	 {0x20, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 0, 0, 7, 5},
	 20,
	 -EINVAL,
	 0,
	 0,
	 0,
	 0,
	 -1},
	{"IPv6 packet info, short", 41, 50, {0}, 16, -EINVAL, 0, 0, 0, 0, -1},
	{"unknown IP type", SOL_IP, 99, INT_DATA(1), 4, -EINVAL, 0, 0, 0, 0, -1},
	{"another level is skipped", 6, 1, INT_DATA(1), 4, 0, 0, 0, 0, 0, -1},
};

// A kernel control buffer holding one message.
struct cmsg_buf {
	alignas(4) u8 bytes[64] = {};
	size_t len;
	cmsg_buf(int level, int type, const void *data, unsigned int n)
	{
		auto *cm = reinterpret_cast<struct cmsghdr *>(bytes);
		cm->cmsg_len = CMSG_LEN(n);
		cm->cmsg_level = level;
		cm->cmsg_type = type;
		memcpy(CMSG_DATA(cm), data, n);
		len = CMSG_SPACE(n);
	}
};

// A read with room for control messages: the payload's length (or the
// error) and what came with it.
struct read_result {
	int ret;
	unsigned int flags;
	struct sockaddr_in from;
	alignas(4) u8 control[160];
	size_t control_len;

	// The first message of level and type, or null.
	const struct cmsghdr *find(int level, int type) const
	{
		for (size_t off = 0; off + sizeof(struct cmsghdr) <= control_len;) {
			auto *cm = reinterpret_cast<const struct cmsghdr *>(control + off);
			if (cm->cmsg_len < sizeof(struct cmsghdr))
				break;
			if (cm->cmsg_level == level && cm->cmsg_type == type)
				return cm;
			off += CMSG_ALIGN(cm->cmsg_len);
		}
		return nullptr;
	}
};

void read_with_control(usock &s, void *buf, size_t len, int flags, read_result &r)
{
	memset(&r, 0, sizeof r);
	struct msghdr msg = {};
	msg.msg_name = &r.from;
	msg.msg_namelen = sizeof r.from;
	msg.msg_control = r.control;
	msg.msg_controllen = sizeof r.control;
	struct kvec vec = {buf, len};
	r.ret = kernel_recvmsg(s.sock, &msg, &vec, 1, len, flags | MSG_DONTWAIT);
	r.flags = msg.msg_flags;
	r.control_len = sizeof r.control - msg.msg_controllen;
}

// An ICMP error from the peer quoting a datagram self:5000 sent to
// peer:4000 with eight payload bytes "abcdefgh".
struct sk_buff *icmp_error(struct net_device *dev, u8 type, u8 code)
{
	constexpr unsigned int quoted = sizeof(struct iphdr) + sizeof(struct udphdr) + 8;
	struct sk_buff *skb = packet(dev, peer, self, sizeof(struct icmphdr) + quoted, IPPROTO_ICMP);
	auto *ic = reinterpret_cast<struct icmphdr *>(skb->data + sizeof(struct iphdr));
	memset(ic, 0, sizeof *ic);
	ic->type = type;
	ic->code = code;
	auto *iph = reinterpret_cast<struct iphdr *>(ic + 1);
	*iph = {};
	iph->version = 4;
	iph->ihl = 5;
	iph->tot_len = htons(u16(quoted));
	iph->ttl = 64;
	iph->protocol = IPPROTO_UDP;
	iph->saddr = self;
	iph->daddr = peer;
	ip_send_check(iph);
	auto *uh = reinterpret_cast<struct udphdr *>(iph + 1);
	uh->source = htons(5000);
	uh->dest = htons(4000);
	uh->len = htons(16);
	uh->check = 0;
	memcpy(uh + 1, "abcdefgh", 8);
	ic->checksum = csum_fold(csum_partial(ic, int(sizeof(struct icmphdr) + quoted), 0));
	return skb;
}

struct err_record {
	struct sock_extended_err ee;
	struct sockaddr_in offender;
};

} // namespace

OVTEST(ip_cmsg, a_sends_messages_fill_the_cookie_or_are_refused)
{
	net_fixture f;
	usock s(f.net());
	for (const send_case &c : send_cases) {
		t->context = c.name;
		cmsg_buf b(c.level, c.type, c.data, c.len);
		struct msghdr msg = {};
		msg.msg_control = b.bytes;
		msg.msg_controllen = b.len;
		struct ipcm_cookie ipc = {};
		ipc.tos = -1;
		EXPECT_EQ(ip_cmsg_send(s.sk(), &msg, &ipc, true), c.result);
		if (c.result)
			continue;
		EXPECT_EQ(ipc.oif, c.oif);
		EXPECT_EQ(ipc.addr, c.addr);
		EXPECT_EQ(ipc.ttl, c.ttl);
		EXPECT_EQ(ipc.protocol, c.protocol);
		EXPECT_EQ(ipc.tos, c.tos);
		if (c.tos >= 0)
			EXPECT_EQ(ipc.priority, rt_tos2priority(u8(c.tos)));
	}
	// IPv6 messages count only on sockets that allow them.
	const u8 mapped[20] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 0, 0, 7};
	cmsg_buf b(41, 50, mapped, sizeof mapped);
	struct msghdr msg = {};
	msg.msg_control = b.bytes;
	msg.msg_controllen = b.len;
	struct ipcm_cookie ipc = {};
	EXPECT_EQ(ip_cmsg_send(s.sk(), &msg, &ipc, false), 0);
	EXPECT_EQ(ipc.addr, 0u);
	// A header that claims more than the buffer holds.
	msg.msg_controllen = sizeof(struct cmsghdr) + 2;
	EXPECT_EQ(ip_cmsg_send(s.sk(), &msg, &ipc, true), -EINVAL);
	// Options are parsed into a record the caller frees.
	const u8 rr[] = {IPOPT_RR, 7, 4, 0, 0, 0, 0};
	cmsg_buf o(SOL_IP, IP_RETOPTS, rr, sizeof rr);
	msg.msg_control = o.bytes;
	msg.msg_controllen = o.len;
	ASSERT_EQ(ip_cmsg_send(s.sk(), &msg, &ipc, true), 0);
	ASSERT_TRUE(ipc.opt != nullptr);
	EXPECT_EQ(ipc.opt->opt.optlen, 8);
	kfree(ipc.opt);
}

OVTEST(ip_cmsg, a_read_carries_the_messages_the_socket_asked_for)
{
	net_fixture f;
	usock s(f.net());
	ASSERT_EQ(s.bind(0, 5000), 0);
	const int on = 1;
	const int opts[] = {IP_PKTINFO, IP_RECVTTL, IP_RECVTOS, IP_RECVORIGDSTADDR, IP_RETOPTS, IP_RECVOPTS};
	for (int opt : opts)
		ASSERT_EQ(s.setopt(SOL_IP, opt, on), 0);
	dgram d;
	deliver(f.sim, d);
	u8 buf[64];
	read_result r;
	read_with_control(s, buf, sizeof buf, 0, r);
	ASSERT_EQ(r.ret, int(d.payload));

	const struct cmsghdr *cm = r.find(SOL_IP, IP_PKTINFO);
	ASSERT_TRUE(cm != nullptr);
	struct in_pktinfo info;
	memcpy(&info, CMSG_DATA(cm), sizeof info);
	EXPECT_EQ(info.ipi_ifindex, f.sim->ifindex);
	EXPECT_EQ(info.ipi_spec_dst.s_addr, self);
	EXPECT_EQ(info.ipi_addr.s_addr, d.daddr);

	cm = r.find(SOL_IP, IP_TTL);
	ASSERT_TRUE(cm != nullptr);
	EXPECT_EQ(cm->cmsg_len, CMSG_LEN(sizeof(int)));
	cm = r.find(SOL_IP, IP_TOS);
	ASSERT_TRUE(cm != nullptr);
	EXPECT_EQ(cm->cmsg_len, CMSG_LEN(1));

	cm = r.find(SOL_IP, IP_ORIGDSTADDR);
	ASSERT_TRUE(cm != nullptr);
	struct sockaddr_in dst;
	memcpy(&dst, CMSG_DATA(cm), sizeof dst);
	EXPECT_EQ(dst.sin_family, AF_INET);
	EXPECT_EQ(dst.sin_addr.s_addr, d.daddr);
	EXPECT_EQ(dst.sin_port, htons(d.dport));

	// No options came: neither option message is added.
	EXPECT_TRUE(r.find(SOL_IP, IP_RETOPTS) == nullptr);
	EXPECT_TRUE(r.find(SOL_IP, IP_RECVOPTS) == nullptr);
	EXPECT_EQ(r.flags & MSG_CTRUNC, 0u);
}

namespace {

// A security module that labels datagrams: the packet's peer id (or its
// refusal to name one) and the contexts it gives, counted back.
struct peer_module {
	static inline int peer_result, context_result, out;
	qfxtest::sole_hook peer{QFX_HOOK_INIT(socket_getpeersec_dgram, peer_id)};
	qfxtest::sole_hook give{QFX_HOOK_INIT(secid_to_secctx, to_secctx)};
	qfxtest::sole_hook take{QFX_HOOK_INIT(release_secctx, release)};

	peer_module(int peer_res, int ctx_res)
	{
		peer_result = peer_res;
		context_result = ctx_res;
		out = 0;
	}
	static int peer_id(struct socket *, struct sk_buff *skb, u32 *secid)
	{
		*secid = skb ? 5 : 0;
		return peer_result;
	}
	static int to_secctx(u32 secid, char **data, u32 *len)
	{
		if (context_result || secid != 5)
			return context_result ? context_result : -EINVAL;
		*data = kstrdup("peer_t", GFP_ATOMIC);
		if (!*data)
			return -ENOMEM;
		*len = 6;
		out++;
		return 0;
	}
	static void release(char *data, u32)
	{
		kfree(data);
		out--;
	}
};

} // namespace

// IP_PASSSEC: the sender's context as the security module names the
// packet, nothing when it names none; the messages after it still come.
OVTEST(ip_cmsg, a_read_carries_the_senders_security_context)
{
	net_fixture f;
	usock s(f.net());
	ASSERT_EQ(s.bind(0, 5000), 0);
	ASSERT_EQ(s.setopt(SOL_IP, IP_PASSSEC, 1), 0);
	ASSERT_EQ(s.setopt(SOL_IP, IP_RECVORIGDSTADDR, 1), 0);
	static const struct {
		const char *name;
		int peer, context;
		const char *shown;
	} rows[] = {
		{"a labelled peer", 0, 0, "peer_t"},
		{"no module names the peer", -ENOPROTOOPT, 0, nullptr},
		{"the context cannot be given", 0, -ENOMEM, nullptr},
	};
	for (const auto &c : rows) {
		t->context = c.name;
		peer_module m(c.peer, c.context);
		dgram d;
		deliver(f.sim, d);
		u8 buf[64];
		read_result r;
		read_with_control(s, buf, sizeof buf, 0, r);
		ASSERT_EQ(r.ret, int(d.payload));
		const struct cmsghdr *cm = r.find(SOL_IP, SCM_SECURITY);
		if (c.shown) {
			ASSERT_TRUE(cm != nullptr);
			EXPECT_EQ(cm->cmsg_len, CMSG_LEN(strlen(c.shown)));
			EXPECT_TRUE(!memcmp(CMSG_DATA(cm), c.shown, strlen(c.shown)));
		} else {
			EXPECT_TRUE(cm == nullptr);
		}
		EXPECT_TRUE(r.find(SOL_IP, IP_ORIGDSTADDR) != nullptr);
		EXPECT_EQ(peer_module::out, 0);
	}
}

OVTEST(ip_cmsg, an_icmp_error_is_read_back_from_the_error_queue)
{
	net_fixture f;
	usock s(f.net());
	ASSERT_EQ(s.bind(self, 5000), 0);
	u8 buf[16];
	read_result r;

	// Nothing queued; and without the option nothing ever is.
	read_with_control(s, buf, sizeof buf, MSG_ERRQUEUE, r);
	EXPECT_EQ(r.ret, -EAGAIN);
	ip_rcv(icmp_error(f.sim, ICMP_DEST_UNREACH, ICMP_PORT_UNREACH), f.sim, nullptr, f.sim);
	EXPECT_EQ(skb_queue_len(&s.sk()->sk_error_queue), 0u);

	ASSERT_EQ(s.setopt(SOL_IP, IP_RECVERR, 1), 0);
	ip_rcv(icmp_error(f.sim, ICMP_DEST_UNREACH, ICMP_PORT_UNREACH), f.sim, nullptr, f.sim);
	ASSERT_EQ(skb_queue_len(&s.sk()->sk_error_queue), 1u);

	// A 4-byte buffer: 4 bytes of the quoted payload, the rest cut off,
	// and the whole record.
	memset(buf, 0, sizeof buf);
	read_with_control(s, buf, 4, MSG_ERRQUEUE, r);
	EXPECT_EQ(r.ret, 4);
	EXPECT_EQ(memcmp(buf, "abcd", 4), 0);
	EXPECT_EQ(buf[4], 0);
	EXPECT_NE(r.flags & MSG_TRUNC, 0u);
	EXPECT_NE(r.flags & MSG_ERRQUEUE, 0u);
	EXPECT_EQ(r.from.sin_addr.s_addr, peer);
	EXPECT_EQ(r.from.sin_port, htons(4000));
	const struct cmsghdr *cm = r.find(SOL_IP, IP_RECVERR);
	ASSERT_TRUE(cm != nullptr);
	EXPECT_EQ(cm->cmsg_len, CMSG_LEN(32));
	err_record rec;
	memcpy(&rec, CMSG_DATA(cm), sizeof rec);
	EXPECT_EQ(rec.ee.ee_errno, u32(ECONNREFUSED));
	EXPECT_EQ(rec.ee.ee_origin, SO_EE_ORIGIN_ICMP);
	EXPECT_EQ(rec.ee.ee_type, ICMP_DEST_UNREACH);
	EXPECT_EQ(rec.ee.ee_code, ICMP_PORT_UNREACH);
	EXPECT_EQ(rec.offender.sin_family, AF_INET);
	EXPECT_EQ(rec.offender.sin_addr.s_addr, peer);
	EXPECT_EQ(skb_queue_len(&s.sk()->sk_error_queue), 0u);

	// A local error has no offender.
	ip_local_error(s.sk(), EMSGSIZE, peer, htons(4000), 1400);
	read_with_control(s, buf, sizeof buf, MSG_ERRQUEUE, r);
	EXPECT_EQ(r.ret, 0);
	cm = r.find(SOL_IP, IP_RECVERR);
	ASSERT_TRUE(cm != nullptr);
	memcpy(&rec, CMSG_DATA(cm), sizeof rec);
	EXPECT_EQ(rec.ee.ee_origin, SO_EE_ORIGIN_LOCAL);
	EXPECT_EQ(rec.ee.ee_info, 1400u);
	EXPECT_EQ(rec.offender.sin_family, 0);
	EXPECT_EQ(r.from.sin_addr.s_addr, peer);

	// Turning the option off empties the queue and stops queuing.
	ip_rcv(icmp_error(f.sim, ICMP_DEST_UNREACH, ICMP_PORT_UNREACH), f.sim, nullptr, f.sim);
	ASSERT_EQ(s.setopt(SOL_IP, IP_RECVERR, 0), 0);
	EXPECT_EQ(skb_queue_len(&s.sk()->sk_error_queue), 0u);
	ip_local_error(s.sk(), EMSGSIZE, peer, htons(4000), 1400);
	EXPECT_EQ(skb_queue_len(&s.sk()->sk_error_queue), 0u);
}
