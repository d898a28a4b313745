// A generic-netlink port for tests: a netlink socket of the initial
// namespace bound to a port id of the test's choosing, that sends a
// family's requests (asking for an acknowledgement) and keeps what it is
// sent otherwise, as packets, the last eight of them.
#pragma once

#include <ovrin/errno.h>
#include <ovrin/genetlink.h>
#include <ovrin/net.h>
#include <ovrin/net_namespace.h>
#include <ovrin/sock.h>
#include <ovrin/string.h>
#include <ovrin/uio.h>

namespace genltest {

// One attribute of a request.
struct attr {
	int type;
	int len;
	const void *data;
};

struct port {
	static constexpr unsigned int KEPT = 8;
	struct socket *sock = nullptr;
	u32 portid = 0;
	unsigned int received_ = 0;
	struct sk_buff *kept[KEPT] = {};
	// The error of the last acknowledgement read (1: none yet), and its
	// text when the port asked for texts (ext_ack) and one came.
	int last_error = 1;
	char last_text[128] = {};

	port() = default;
	explicit port(u32 id, struct net *net = &init_net) { open(id, net); }
	~port() { close(); }
	port(const port &) = delete;

	bool open(u32 id, struct net *net = &init_net)
	{
		close();
		if (genl_init() || sock_create_kern(net, AF_NETLINK, SOCK_RAW, NETLINK_GENERIC, &sock)) {
			sock = nullptr;
			return false;
		}
		struct sockaddr_nl a = {AF_NETLINK, 0, id, 0};
		if (kernel_bind(sock, reinterpret_cast<struct sockaddr *>(&a), sizeof a)) {
			close();
			return false;
		}
		portid = id;
		received_ = 0;
		return true;
	}

	void close()
	{
		if (sock)
			sock_release(sock);
		sock = nullptr;
		for (auto *&skb : kept) {
			kfree_skb(skb);
			skb = nullptr;
		}
		received_ = 0;
	}

	// Joins a multicast group of the protocol (its number): 0 or the error.
	int join(unsigned int group)
	{
		return sock->ops->setsockopt(sock, SOL_NETLINK, NETLINK_ADD_MEMBERSHIP, KERNEL_SOCKPTR(&group),
					     sizeof group);
	}

	// Moves what came into the kept messages; acknowledgements give
	// last_error.
	void collect()
	{
		if (!sock)
			return;
		alignas(4) static u8 buf[8192];
		for (;;) {
			// Read as a program reads, so that a dump goes on.
			struct msghdr msg = {};
			struct kvec iov = {buf, sizeof buf};
			int n = kernel_recvmsg(sock, &msg, &iov, 1, sizeof buf, MSG_DONTWAIT);
			if (n <= 0)
				return;
			auto *nlh = reinterpret_cast<struct nlmsghdr *>(buf);
			if (nlh->nlmsg_type == NLMSG_ERROR) {
				auto *e = static_cast<struct nlmsgerr *>(nlmsg_data(nlh));
				last_error = e->error;
				last_text[0] = 0;
				if (nlh->nlmsg_flags & NLM_F_ACK_TLVS) {
					int tail = int(NLMSG_ALIGN(NLMSG_HDRLEN + sizeof *e));
					if (!(nlh->nlmsg_flags & NLM_F_CAPPED))
						tail = int(NLMSG_ALIGN(NLMSG_HDRLEN + sizeof *e + e->msg.nlmsg_len -
								       NLMSG_HDRLEN));
					const struct nlattr *t =
						nla_find(reinterpret_cast<struct nlattr *>(buf + tail),
							 int(nlh->nlmsg_len) - tail, NLMSGERR_ATTR_MSG);
					if (t)
						strscpy(last_text, static_cast<const char *>(nla_data(t)),
							sizeof last_text);
				}
				continue;
			}
			struct sk_buff *skb = alloc_skb(unsigned(n), GFP_KERNEL);
			if (!skb)
				return;
			skb_put_data(skb, buf, unsigned(n));
			unsigned int slot = received_++ % KEPT;
			kfree_skb(kept[slot]);
			kept[slot] = skb;
		}
	}

	unsigned int received()
	{
		collect();
		return received_;
	}

	// The n-th latest message kept (0: the last), or null.
	struct sk_buff *message(unsigned int n)
	{
		collect();
		if (n >= KEPT || n >= received_)
			return nullptr;
		return kept[(received_ - 1 - n) % KEPT];
	}

	// Sends the family's command with the attributes and flags: the
	// acknowledgement's error, -ENOENT for a family nobody registered.
	int request(const char *family, u8 cmd, u32 seq, const attr *attrs, unsigned int n, u16 flags = 0)
	{
		const struct genl_family *f = genl_family_find_byname(family);
		if (!f)
			return -ENOENT;
		return request(u16(f->id), cmd, seq, attrs, n, flags);
	}

	// Asks for the texts of failed requests (last_text).
	void ext_ack()
	{
		int on = 1;
		sock->ops->setsockopt(sock, SOL_NETLINK, NETLINK_EXT_ACK, KERNEL_SOCKPTR(&on), sizeof on);
	}

	// Sends the command with its attributes already laid out.
	int request_payload(const char *family, u8 cmd, u32 seq, const void *payload, unsigned int len, u16 flags = 0)
	{
		const struct genl_family *f = genl_family_find_byname(family);
		if (!f)
			return -ENOENT;
		attr whole = {-1, int(len), payload};
		return request(u16(f->id), cmd, seq, &whole, 1, flags);
	}

	int request(u16 id, u8 cmd, u32 seq, const attr *attrs, unsigned int n, u16 flags = 0)
	{
		alignas(4) static u8 buf[2048];
		memset(buf, 0, sizeof buf);
		auto *nlh = reinterpret_cast<struct nlmsghdr *>(buf);
		nlh->nlmsg_type = id;
		nlh->nlmsg_flags = u16(NLM_F_REQUEST | NLM_F_ACK | flags);
		nlh->nlmsg_seq = seq;
		nlh->nlmsg_pid = portid;
		auto *g = reinterpret_cast<struct genlmsghdr *>(buf + NLMSG_HDRLEN);
		g->cmd = cmd;
		size_t len = NLMSG_HDRLEN + GENL_HDRLEN;
		for (unsigned int i = 0; i < n; i++) {
			if (attrs[i].type < 0) {
				memcpy(buf + len, attrs[i].data, size_t(attrs[i].len));
				len += size_t(NLA_ALIGN(attrs[i].len));
				continue;
			}
			auto *a = reinterpret_cast<struct nlattr *>(buf + len);
			a->nla_type = u16(attrs[i].type);
			a->nla_len = u16(NLA_HDRLEN + attrs[i].len);
			memcpy(buf + len + NLA_HDRLEN, attrs[i].data, size_t(attrs[i].len));
			len += size_t(NLA_ALIGN(NLA_HDRLEN + attrs[i].len));
		}
		nlh->nlmsg_len = u32(len);
		struct sockaddr_nl kernel = {AF_NETLINK, 0, 0, 0};
		struct msghdr msg = {};
		msg.msg_name = &kernel;
		msg.msg_namelen = sizeof kernel;
		struct kvec iov = {buf, len};
		last_error = 1;
		int sent = kernel_sendmsg(sock, &msg, &iov, 1, len);
		if (sent < 0)
			return sent;
		collect();
		return last_error;
	}
};

// A request's attributes, nests included, built up by chained calls;
// Self adds its family's own attributes and is what each call returns.
template <typename Self>
struct attr_builder {
	alignas(4) u8 buf[512] = {};
	unsigned int len = 0;
	unsigned int nests[4] = {};
	int depth = 0;

	Self &put(int type, const void *data, unsigned int n)
	{
		auto *a = reinterpret_cast<struct nlattr *>(buf + len);
		a->nla_type = u16(type);
		a->nla_len = u16(NLA_HDRLEN + n);
		if (n)
			memcpy(buf + len + NLA_HDRLEN, data, n);
		len += NLA_ALIGN(NLA_HDRLEN + n);
		return self();
	}
	Self &u32v(int type, u32 v) { return put(type, &v, 4); }
	Self &u16v(int type, u16 v) { return put(type, &v, 2); }
	Self &u8v(int type, u8 v) { return put(type, &v, 1); }
	Self &str(int type, const char *s) { return put(type, s, unsigned(strlen(s)) + 1); }
	Self &open(int type, bool flag = true)
	{
		nests[depth++] = len;
		return put(flag ? type | NLA_F_NESTED : type, nullptr, 0);
	}
	Self &close()
	{
		unsigned int at = nests[--depth];
		reinterpret_cast<struct nlattr *>(buf + at)->nla_len = u16(len - at);
		return self();
	}

private:
	Self &self() { return static_cast<Self &>(*this); }
};

} // namespace genltest
