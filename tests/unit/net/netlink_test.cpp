// Netlink delivery and its answers: unicast to a missing port, to a full
// queue with and without waiting (room made, time-out, signal); multicast
// with nobody listening, to a full listener and past the sender; a dump
// over several reads that ends with NLMSG_DONE and the multi-part flag,
// and one raced by a change that carries the interrupted flag; the
// acknowledgements with and without the extended text; group joins the
// protocol refuses; the sender's rights; a message's length against what
// is left of its datagram.
#include "netlink_fixture.h"
#include "../kernel/actors.h"
#include "../mm/slab_hooks.h"

#include <ovrin/kobject.h>
#include <ovrin/limits.h>
#include <ovrin/net_namespace.h>
#include <ovrin/sched_signal.h>
#include <stubs/sched.h>

using namespace nltest;

namespace {

// The test protocol's kernel socket: user sockets may send and join
// without privilege; group 3 refuses every join.
constinit struct sock *test_sk = nullptr;
constinit int inputs = 0;
constinit int binds = 0, unbinds = 0;

int test_bind(struct net *, int group)
{
	binds++;
	return group == 3 ? -EACCES : 0;
}

void test_unbind(struct net *, int)
{
	unbinds++;
}

void test_input(struct sk_buff *)
{
	inputs++;
}

struct sock *test_protocol()
{
	if (!test_sk) {
		struct netlink_kernel_cfg cfg = {};
		cfg.groups = 4;
		cfg.flags = NL_CFG_F_NONROOT_RECV | NL_CFG_F_NONROOT_SEND;
		cfg.input = test_input;
		cfg.bind = test_bind;
		cfg.unbind = test_unbind;
		test_sk = netlink_kernel_create(&init_net, NETLINK_USERSOCK, &cfg);
	}
	return test_sk;
}

// Makes sk's receive queue refuse the next message.
void fill(struct sock *sk)
{
	atomic_add(sk->sk_rcvbuf + 1, &sk->sk_rmem_alloc);
}

void unfill(struct sock *sk)
{
	atomic_sub(sk->sk_rcvbuf + 1, &sk->sk_rmem_alloc);
}

} // namespace

OVTEST(netlink, unicast_from_the_kernel_answers_for_each_receiver)
{
	socktest::session s;
	nl_sock rx;
	ASSERT_TRUE(rx.ok());
	struct sock *rtnl = init_net.rtnl;
	// No socket there: refused, the message freed.
	EXPECT_EQ(netlink_unicast(rtnl, message(100), rx.portid + 77, MSG_DONTWAIT), -ECONNREFUSED);
	// Delivered whole, from port 0.
	EXPECT_EQ(netlink_unicast(rtnl, message(100), rx.portid, MSG_DONTWAIT), NLMSG_HDRLEN + 100);
	alignas(4) u8 buf[256];
	struct sockaddr_nl from = {};
	int fromlen = sizeof from;
	EXPECT_EQ(sys_recvfrom(int(rx.fd), ovtest_user(buf), sizeof buf, MSG_DONTWAIT,
			       ovtest_user(&from).cast<struct sockaddr>(), ovtest_user(&fromlen)),
		  NLMSG_HDRLEN + 100);
	EXPECT_EQ(from.nl_family, AF_NETLINK);
	EXPECT_EQ(from.nl_pid, 0u);
	EXPECT_EQ(buf[NLMSG_HDRLEN + 99], 0x5a);
	// A full queue: refused at once; the receiver learns of the loss
	// once, and takes nothing until it has read its queue empty.
	EXPECT_EQ(netlink_unicast(rtnl, message(100), rx.portid, MSG_DONTWAIT), NLMSG_HDRLEN + 100);
	fill(rx.sk());
	int drops = atomic_read(&rx.sk()->sk_drops);
	EXPECT_EQ(netlink_unicast(rtnl, message(100), rx.portid, MSG_DONTWAIT), -EAGAIN);
	EXPECT_EQ(netlink_unicast(rtnl, message(100), rx.portid, MSG_DONTWAIT), -EAGAIN);
	EXPECT_EQ(atomic_read(&rx.sk()->sk_drops), drops + 2);
	unfill(rx.sk());
	EXPECT_EQ(netlink_unicast(rtnl, message(100), rx.portid, MSG_DONTWAIT), -EAGAIN);
	EXPECT_EQ(rx.recv(buf, sizeof buf), -ENOBUFS);
	EXPECT_EQ(rx.recv(buf, sizeof buf), NLMSG_HDRLEN + 100);
	EXPECT_EQ(rx.recv(buf, sizeof buf), -EAGAIN);
	EXPECT_EQ(netlink_unicast(rtnl, message(100), rx.portid, MSG_DONTWAIT), NLMSG_HDRLEN + 100);
	// Asked not to hear of losses: no error.
	EXPECT_EQ(rx.setopt(SOL_NETLINK, NETLINK_NO_ENOBUFS, 1), 0);
	fill(rx.sk());
	EXPECT_EQ(netlink_unicast(rtnl, message(100), rx.portid, MSG_DONTWAIT), -EAGAIN);
	unfill(rx.sk());
	EXPECT_EQ(rx.recv(buf, sizeof buf), NLMSG_HDRLEN + 100);
	EXPECT_EQ(rx.recv(buf, sizeof buf), -EAGAIN);
}

namespace {

enum ending { ROOM, TIMEOUT, SIGNAL, SIGNAL_WITH_TIMEOUT };
constinit const nl_sock *sender = nullptr;
constinit u32 target = 0;
constinit long sent = 0;
alignas(4) u8 small[NLMSG_HDRLEN + 8];

} // namespace

OVTEST(netlink, a_sender_to_a_full_queue_waits_for_room_its_time_out_or_a_signal)
{
	actors::scene sc;
	socktest::session s;
	ASSERT_TRUE(test_protocol() != nullptr);
	const struct {
		ending how;
		long expect;
	} cases[] = {
		{ROOM, sizeof small},
		{TIMEOUT, -EAGAIN},
		{SIGNAL, -ERESTARTSYS},
		{SIGNAL_WITH_TIMEOUT, -EINTR},
	};
	auto *h = reinterpret_cast<struct nlmsghdr *>(small);
	h->nlmsg_len = sizeof small;
	h->nlmsg_type = NLMSG_MIN_TYPE;
	for (const auto &c : cases) {
		nl_sock a(NETLINK_USERSOCK), b(NETLINK_USERSOCK);
		ASSERT_TRUE(a.ok() && b.ok());
		if (c.how == TIMEOUT || c.how == SIGNAL_WITH_TIMEOUT) {
			struct __kernel_old_timeval tv = {0, 8000}; // two ticks
			ASSERT_EQ(sys_setsockopt(int(a.fd), SOL_SOCKET, SO_SNDTIMEO_OLD, ovtest_user(&tv).cast<char>(),
						 sizeof tv),
				  0);
		}
		ASSERT_EQ(a.send(small, sizeof small, b.portid), long(sizeof small));
		fill(b.sk());
		sender = &a;
		target = b.portid;
		sent = 1;
		sc.run(sc.A, [] { sent = sender->send(small, sizeof small, target); });
		EXPECT_TRUE(sc.A.busy());
		switch (c.how) {
		case ROOM:
			unfill(b.sk());
			EXPECT_EQ(b.recv(small, sizeof small), long(sizeof small));
			break;
		case TIMEOUT:
			actors::pass_ticks(1);
			EXPECT_TRUE(sc.A.busy());
			actors::pass_ticks(2);
			break;
		case SIGNAL:
		case SIGNAL_WITH_TIMEOUT:
			stub_set_signal(sc.A, true, false);
			signal_wake_up_state(sc.A, 0);
			break;
		}
		actors::settle();
		EXPECT_FALSE(sc.A.busy());
		if (sent != c.expect)
			ovtest_printf("  case: ending %d\n", int(c.how));
		EXPECT_EQ(sent, c.expect);
		stub_set_signal(sc.A, false, false);
		if (c.how != ROOM)
			unfill(b.sk());
		// Nothing was lost by a user sender that waited: no error.
		EXPECT_EQ(b.sk()->sk_err, 0);
	}
}

OVTEST(netlink, multicast_reaches_the_group_but_the_sender_and_reports_losses)
{
	socktest::session s;
	struct sock *k = test_protocol();
	ASSERT_TRUE(k != nullptr);
	// Nobody in group 2.
	EXPECT_EQ(netlink_has_listeners(k, 2), 0);
	EXPECT_EQ(netlink_broadcast(k, message(40), 0, 2, GFP_KERNEL), -ESRCH);
	nl_sock one(NETLINK_USERSOCK, 1u << 1), two(NETLINK_USERSOCK, 1u << 1), other(NETLINK_USERSOCK, 1u << 0);
	ASSERT_TRUE(one.ok() && two.ok() && other.ok());
	EXPECT_EQ(netlink_has_listeners(k, 2), 1);
	EXPECT_EQ(netlink_broadcast(k, message(40), 0, 2, GFP_KERNEL), 0);
	alignas(4) u8 buf[128];
	EXPECT_EQ(one.recv(buf, sizeof buf), NLMSG_HDRLEN + 40);
	EXPECT_EQ(two.recv(buf, sizeof buf), NLMSG_HDRLEN + 40);
	EXPECT_EQ(other.recv(buf, sizeof buf), -EAGAIN);
	// The port named is left out.
	EXPECT_EQ(netlink_broadcast(k, message(40), one.portid, 2, GFP_KERNEL), 0);
	EXPECT_EQ(one.recv(buf, sizeof buf), -EAGAIN);
	EXPECT_EQ(two.recv(buf, sizeof buf), NLMSG_HDRLEN + 40);
	// A full listener: the others still get it, the answer is -ENOBUFS.
	fill(two.sk());
	EXPECT_EQ(netlink_broadcast(k, message(40), 0, 2, GFP_KERNEL), -ENOBUFS);
	unfill(two.sk());
	EXPECT_EQ(one.recv(buf, sizeof buf), NLMSG_HDRLEN + 40);
	EXPECT_EQ(two.recv(buf, sizeof buf), -ENOBUFS);
	// A user sender's multicast reaches the others, not itself.
	struct sockaddr_nl group = {AF_NETLINK, 0, 0, 1u << 1};
	auto *h = reinterpret_cast<struct nlmsghdr *>(buf);
	*h = {NLMSG_HDRLEN, NLMSG_MIN_TYPE, 0, 0, 0};
	int before = inputs;
	EXPECT_EQ(sys_sendto(int(one.fd), ovtest_user(buf), NLMSG_HDRLEN, 0,
			     ovtest_user(&group).cast<struct sockaddr>(), sizeof group),
		  NLMSG_HDRLEN);
	EXPECT_EQ(inputs, before + 1);
	EXPECT_EQ(two.recv(buf, sizeof buf), NLMSG_HDRLEN);
	EXPECT_EQ(one.recv(buf, sizeof buf), -EAGAIN);
	// Error marks reach the group's listeners.
	EXPECT_EQ(netlink_set_err(k, 0, 1, EIO), 1);
	EXPECT_EQ(other.recv(buf, sizeof buf), -EIO);
}

OVTEST(netlink, joins_go_through_the_protocol_and_its_rights)
{
	socktest::session s;
	ASSERT_TRUE(test_protocol() != nullptr);
	binds = unbinds = 0;
	{
		nl_sock a(NETLINK_USERSOCK);
		ASSERT_TRUE(a.ok());
		EXPECT_EQ(a.setopt(SOL_NETLINK, NETLINK_ADD_MEMBERSHIP, 2), 0);
		EXPECT_EQ(binds, 1);
		// A refused join changes nothing.
		EXPECT_EQ(a.setopt(SOL_NETLINK, NETLINK_ADD_MEMBERSHIP, 3), -EACCES);
		EXPECT_EQ(a.setopt(SOL_NETLINK, NETLINK_ADD_MEMBERSHIP, 0), -EINVAL);
		EXPECT_EQ(a.setopt(SOL_NETLINK, NETLINK_ADD_MEMBERSHIP, 99), -EINVAL);
		u32 groups = 0;
		int len = sizeof groups;
		EXPECT_EQ(sys_getsockopt(int(a.fd), SOL_NETLINK, NETLINK_LIST_MEMBERSHIPS,
					 ovtest_user(&groups).cast<char>(), ovtest_user(&len)),
			  0);
		EXPECT_EQ(groups, 1u << 1);
		struct sockaddr_nl bad = {AF_NETLINK, 0, a.portid, 1u << 2};
		EXPECT_EQ(sys_bind(int(a.fd), ovtest_user(&bad).cast<struct sockaddr>(), sizeof bad), -EACCES);
		EXPECT_EQ(a.setopt(SOL_NETLINK, NETLINK_DROP_MEMBERSHIP, 2), 0);
		EXPECT_EQ(unbinds, 1);
		EXPECT_EQ(a.setopt(SOL_NETLINK, NETLINK_ADD_MEMBERSHIP, 1), 0);
	}
	// Leaving with the socket.
	EXPECT_EQ(unbinds, 2);
	// Routing netlink lets anyone listen, but its multicast routing group
	// only to administrators; nobody unprivileged sends to a group.
	no_cap unprivileged(CAP_NET_ADMIN);
	nl_sock r(NETLINK_ROUTE, RTMGRP_LINK);
	EXPECT_TRUE(r.ok());
	EXPECT_EQ(r.setopt(SOL_NETLINK, NETLINK_ADD_MEMBERSHIP, RTNLGRP_IPV4_MROUTE), -EPERM);
	struct sockaddr_nl group = {AF_NETLINK, 0, 0, 1};
	alignas(4) struct nlmsghdr h = {NLMSG_HDRLEN, NLMSG_MIN_TYPE, 0, 0, 0};
	EXPECT_EQ(sys_sendto(int(r.fd), ovtest_user(&h), sizeof h, 0, ovtest_user(&group).cast<struct sockaddr>(),
			     sizeof group),
		  -EPERM);
	// Unknown protocols and types.
	EXPECT_EQ(sys_socket(AF_NETLINK, SOCK_RAW, 31), -EPROTONOSUPPORT);
	EXPECT_EQ(sys_socket(AF_NETLINK, SOCK_STREAM, NETLINK_ROUTE), -ESOCKTNOSUPPORT);
}

namespace {

// A dump of a test family: DUMP_TOTAL messages of 1500 bytes, as many as
// fit per step; the dumped object's generation is dump_gen.
constexpr int TEST_FAMILY = 127;
constexpr int DUMP_TOTAL = 5;
constinit unsigned int dump_gen = 1;
constinit int dump_steps = 0;

int test_dump(struct sk_buff *skb, struct netlink_callback *cb)
{
	dump_steps++;
	cb->seq = dump_gen;
	while (cb->args[0] < DUMP_TOTAL) {
		struct nlmsghdr *nlh =
			nlmsg_put(skb, NETLINK_CB(cb->skb).portid, cb->nlh->nlmsg_seq, RTM_NEWRULE, 1500, NLM_F_MULTI);
		if (!nlh)
			break;
		memset(nlmsg_data(nlh), int(cb->args[0]), 1500);
		nlmsg_end(skb, nlh);
		nl_dump_check_consistent(cb, nlh);
		cb->args[0]++;
	}
	return int(skb->len);
}

} // namespace

OVTEST(netlink, a_dump_spans_reads_and_ends_with_done_and_multi)
{
	socktest::session s;
	rtnl_register(TEST_FAMILY, RTM_GETRULE, nullptr, test_dump, 0);
	struct rtgenmsg g = {TEST_FAMILY};
	for (int pass = 0; pass < 2; pass++) {
		bool raced = pass == 1;
		nl_sock n;
		ASSERT_TRUE(n.ok());
		request req(RTM_GETRULE, NLM_F_REQUEST | NLM_F_DUMP, &g, sizeof g, 42);
		dump_steps = 0;
		ASSERT_EQ(n.send(req.buf, req.len), long(req.len));
		static replies r;
		r = {};
		// The first step ran in the request; the rest come with reads.
		EXPECT_EQ(dump_steps, 1);
		alignas(4) static u8 first[4096];
		long got = n.recv(first, sizeof first);
		ASSERT_TRUE(got > 0);
		if (raced)
			dump_gen++;
		r.read(n);
		EXPECT_TRUE(dump_steps >= 3);
		// 1 + the rest: five messages then DONE.
		auto *h = reinterpret_cast<struct nlmsghdr *>(first);
		int left = int(got), before = 0;
		for (; nlmsg_ok(h, left); h = nlmsg_next(h, &left)) {
			before++;
			EXPECT_EQ(h->nlmsg_flags & NLM_F_DUMP_INTR, 0);
		}
		if (before + r.n != DUMP_TOTAL + 1) {
			ovtest_printf("  first read %d messages, then %d reads %d messages\n", before, r.reads, r.n);
		}
		ASSERT_EQ(before + r.n, DUMP_TOTAL + 1);
		// The step that ran in the first read was made before the
		// change; the first message made after it says the dump was
		// interrupted.
		int interrupted = 0;
		for (int i = 0; i < r.n; i++) {
			EXPECT_EQ(r.msg[i]->nlmsg_seq, 42u);
			EXPECT_EQ(r.msg[i]->nlmsg_pid, n.portid);
			EXPECT_TRUE(r.msg[i]->nlmsg_flags & NLM_F_MULTI);
			if (r.msg[i]->nlmsg_flags & NLM_F_DUMP_INTR)
				interrupted++;
		}
		struct nlmsghdr *done = r.msg[r.n - 1];
		EXPECT_EQ(interrupted, raced ? 1 : 0);
		EXPECT_EQ(bool(r.msg[r.n - 2]->nlmsg_flags & NLM_F_DUMP_INTR), raced);
		EXPECT_EQ(done->nlmsg_type, NLMSG_DONE);
		EXPECT_EQ(*static_cast<int *>(nlmsg_data(done)), 0);
		EXPECT_EQ(n.recv(first, sizeof first), -EAGAIN);
	}
	// A dump nobody serves (a get type no family registers).
	nl_sock n;
	struct rtgenmsg none = {TEST_FAMILY};
	request req(RTM_BASE + 58, NLM_F_REQUEST | NLM_F_DUMP, &none, sizeof none);
	ASSERT_EQ(n.send(req.buf, req.len), long(req.len));
	static replies r;
	r = {};
	r.read(n);
	EXPECT_EQ(r.error(), -EOPNOTSUPP);
	rtnl_unregister(TEST_FAMILY, RTM_GETRULE);
}

OVTEST(netlink, acknowledgements_carry_the_request_and_the_extended_text)
{
	socktest::session s;
	struct ifinfomsg ifm = {};
	ifm.ifi_index = 1;
	const struct {
		bool ext_ack, cap_ack;
	} modes[] = {{false, false}, {true, false}, {true, true}};
	for (const auto &m : modes) {
		nl_sock n;
		ASSERT_TRUE(n.ok());
		EXPECT_EQ(n.setopt(SOL_NETLINK, NETLINK_EXT_ACK, m.ext_ack), 0);
		EXPECT_EQ(n.setopt(SOL_NETLINK, NETLINK_CAP_ACK, m.cap_ack), 0);
		// An MTU attribute of two bytes fails the policy.
		request bad(RTM_NEWLINK, NLM_F_REQUEST, &ifm, sizeof ifm, 7);
		u16 two = 1500;
		size_t at = bad.attr(IFLA_MTU, &two, sizeof two);
		ASSERT_EQ(n.send(bad.buf, bad.len), long(bad.len));
		static replies r;
		r = {};
		ASSERT_EQ(r.read(n), 1);
		struct nlmsghdr *h = r.msg[0];
		EXPECT_EQ(h->nlmsg_type, NLMSG_ERROR);
		EXPECT_EQ(h->nlmsg_seq, 7u);
		EXPECT_EQ(h->nlmsg_pid, n.portid);
		auto *e = static_cast<struct nlmsgerr *>(nlmsg_data(h));
		EXPECT_TRUE(e->error == -ERANGE || e->error == -EINVAL);
		EXPECT_EQ(e->msg.nlmsg_seq, 7u);
		// The whole request comes back unless capped.
		size_t base = NLMSG_HDRLEN + sizeof(struct nlmsgerr);
		size_t echoed = m.cap_ack ? base : base + bad.nlh()->nlmsg_len - NLMSG_HDRLEN;
		EXPECT_EQ(bool(h->nlmsg_flags & NLM_F_CAPPED), m.cap_ack);
		EXPECT_EQ(bool(h->nlmsg_flags & NLM_F_ACK_TLVS), m.ext_ack);
		int tail = int(NLMSG_ALIGN(echoed));
		auto *tlvs = reinterpret_cast<struct nlattr *>(reinterpret_cast<u8 *>(h) + tail);
		int tlvlen = int(h->nlmsg_len) - tail;
		if (m.ext_ack) {
			const struct nlattr *text = nla_find(tlvs, tlvlen, NLMSGERR_ATTR_MSG);
			ASSERT_TRUE(text != nullptr);
			EXPECT_TRUE(strlen(static_cast<const char *>(nla_data(text))) > 0);
			const struct nlattr *offs = nla_find(tlvs, tlvlen, NLMSGERR_ATTR_OFFS);
			ASSERT_TRUE(offs != nullptr);
			EXPECT_EQ(nla_get_u32(offs), u32(at));
		} else {
			EXPECT_EQ(int(h->nlmsg_len), int(NLMSG_ALIGN(echoed)));
		}
	}
	// A request asking for it is acknowledged with 0; a short header is
	// refused with its text; messages without the request flag and
	// control messages are only acknowledged.
	nl_sock n;
	EXPECT_EQ(n.setopt(SOL_NETLINK, NETLINK_EXT_ACK, 1), 0);
	struct rtgenmsg g = {AF_UNSPEC};
	request shorty(RTM_DELLINK, NLM_F_REQUEST | NLM_F_ACK, &g, sizeof g);
	request noop(NLMSG_NOOP, NLM_F_REQUEST | NLM_F_ACK, &g, sizeof g);
	request answer(RTM_DELLINK, NLM_F_ACK, &g, sizeof g);
	request fine(RTM_GETLINK, NLM_F_REQUEST | NLM_F_ACK, &ifm, sizeof ifm);
	const struct {
		request *req;
		int error;
		const char *text;
		int messages;
	} cases[] = {
		{&shorty, -EINVAL, "Invalid header length", 1},
		{&noop, 0, nullptr, 1},
		{&answer, 0, nullptr, 1},
		{&fine, 0, nullptr, 2},
	};
	for (const auto &c : cases) {
		ASSERT_EQ(n.send(c.req->buf, c.req->len), long(c.req->len));
		static replies r;
		r = {};
		EXPECT_EQ(r.read(n), c.messages);
		EXPECT_EQ(r.error(), c.error);
		struct nlmsghdr *h = r.msg[r.n - 1];
		if (c.text) {
			int tail = int(NLMSG_ALIGN(NLMSG_HDRLEN + sizeof(struct nlmsgerr) + c.req->nlh()->nlmsg_len -
						   NLMSG_HDRLEN));
			auto *tlvs = reinterpret_cast<struct nlattr *>(reinterpret_cast<u8 *>(h) + tail);
			const struct nlattr *text = nla_find(tlvs, int(h->nlmsg_len) - tail, NLMSGERR_ATTR_MSG);
			ASSERT_TRUE(text != nullptr);
			EXPECT_STREQ(static_cast<const char *>(nla_data(text)), c.text);
		}
	}
}

OVTEST(netlink, a_faulting_buffer_sends_nothing)
{
	socktest::session s;
	nl_sock n;
	ASSERT_TRUE(n.ok());
	socktest::user_limit lim;
	struct sockaddr_nl k = {AF_NETLINK, 0, 0, 0};
	int before = atomic_read(&init_net.rtnl->sk_rmem_alloc);
	EXPECT_EQ(sys_sendto(int(n.fd), socktest::user_limit::bad(), 64, 0, ovtest_user(&k).cast<struct sockaddr>(),
			     sizeof k),
		  -EFAULT);
	EXPECT_EQ(atomic_read(&init_net.rtnl->sk_rmem_alloc), before);
	alignas(4) u8 buf[64];
	EXPECT_EQ(n.recv(buf, sizeof buf), -EAGAIN);
}

OVTEST(netlink, message_queue_attachment_and_socket_lookup)
{
	socktest::session s;
	nl_sock n;
	ASSERT_TRUE(n.ok());
	struct file *f = fget(unsigned(n.fd));
	struct sock *sk = netlink_getsockbyfilp(f);
	ASSERT_TRUE(!IS_ERR(sk));
	EXPECT_TRUE(sk == n.sk());
	// Room: attached, then queued with its length.
	long timeo = 0;
	struct sk_buff *skb = message(32);
	EXPECT_EQ(netlink_attachskb(sk, skb, &timeo, nullptr), 0);
	EXPECT_EQ(netlink_sendskb(sk, skb), NLMSG_HDRLEN + 32);
	// Full, no time: -EAGAIN, the buffer freed, the loss recorded.
	sock_hold(sk);
	fill(sk);
	EXPECT_EQ(netlink_attachskb(sk, message(32), &timeo, nullptr), -EAGAIN);
	unfill(sk);
	EXPECT_EQ(sk->sk_err, ENOBUFS);
	fput(f);
	// Not a socket, or not a netlink one.
	long pipefd[2];
	int fds[2];
	ASSERT_EQ(sys_pipe2(ovtest_user(fds), 0), 0);
	pipefd[0] = fds[0];
	pipefd[1] = fds[1];
	f = fget(unsigned(pipefd[0]));
	EXPECT_EQ(PTR_ERR(netlink_getsockbyfilp(f)), -ENOTSOCK);
	fput(f);
	long ts = socktest::new_socket(SOCK_DGRAM);
	f = fget(unsigned(ts));
	EXPECT_EQ(PTR_ERR(netlink_getsockbyfilp(f)), -EINVAL);
	fput(f);
	close(ts);
	close(pipefd[0]);
	close(pipefd[1]);
}

OVTEST(netlink, a_device_event_reaches_a_user_socket_in_the_event_group)
{
	socktest::session s;
	ASSERT_EQ(kobject_uevent_net_init(), 0);
	no_cap unprivileged(CAP_NET_ADMIN);
	nl_sock n(NETLINK_KOBJECT_UEVENT, 1);
	ASSERT_TRUE(n.ok());
	struct kset *set = kset_create_and_add("nlevents", nullptr, nullptr);
	ASSERT_TRUE(set != nullptr);
	struct kobject *obj = kobject_create();
	obj->kset = set;
	ASSERT_EQ(kobject_add(obj, nullptr, "dev0"), 0);
	ASSERT_EQ(kobject_uevent(obj, KOBJ_ADD), 0);
	static char buf[4096];
	struct sockaddr_nl from = {};
	int fromlen = sizeof from;
	long got = sys_recvfrom(int(n.fd), ovtest_user(buf), sizeof buf - 1, MSG_DONTWAIT,
				ovtest_user(&from).cast<struct sockaddr>(), ovtest_user(&fromlen));
	ASSERT_TRUE(got > 0);
	buf[got] = 0;
	EXPECT_STREQ(buf, "add@/nlevents/dev0");
	EXPECT_EQ(from.nl_pid, 0u);
	EXPECT_EQ(from.nl_groups, 1u);
	// The variables follow, each terminated.
	bool action = false, seqnum = false;
	for (long at = long(strlen(buf)) + 1; at < got; at += long(strlen(buf + at)) + 1) {
		action |= !strcmp(buf + at, "ACTION=add");
		seqnum |= !strncmp(buf + at, "SEQNUM=", 7);
	}
	EXPECT_TRUE(action && seqnum);
	EXPECT_EQ(n.recv(buf, sizeof buf), -EAGAIN);
	kobject_put(obj);
	kset_unregister(set);
	EXPECT_TRUE(n.recv(buf, sizeof buf) > 0);
}

// A namespace whose event socket cannot be made fails its set-up with
// -ENODEV and says why; what it had is left as it was.
OVTEST(netlink, a_namespace_without_an_event_socket_says_so)
{
	socktest::session s;
	struct uevent_sock *had = init_net.uevent_sock;
	ovtest_capture_start();
	// The record goes through; the socket's first allocation fails.
	stub_slab_fail_from(1, 1);
	int ret = uevent_net_init(&init_net);
	const bool injected = stub_slab_fails_left() == 0;
	stub_slab_fail_next(0);
	ovtest_capture_stop();
	if (!ret) {
		uevent_net_exit(&init_net);
		init_net.uevent_sock = had;
	}
	EXPECT_TRUE(injected);
	EXPECT_EQ(ret, -ENODEV);
	EXPECT_LOGGED("kobject_uevent: unable to create netlink socket!\n");
	EXPECT_TRUE(init_net.uevent_sock == had);
}

OVTEST(netlink, an_administrator_relays_an_event_to_the_event_group)
{
	socktest::session s;
	ASSERT_EQ(kobject_uevent_net_init(), 0);
	nl_sock listener(NETLINK_KOBJECT_UEVENT, 1), sender(NETLINK_KOBJECT_UEVENT);
	ASSERT_TRUE(listener.ok() && sender.ok());
	ASSERT_EQ(sender.setopt(SOL_NETLINK, NETLINK_EXT_ACK, 1), 0);
	static u8 msg[UEVENT_BUFFER_SIZE + 64];
	static char buf[4096];
	// A message of total bytes (header included) carrying "change@/x" and
	// a variable, padded with NULs.
	auto build = [](size_t total) {
		memset(msg, 0, sizeof msg);
		auto *h = reinterpret_cast<struct nlmsghdr *>(msg);
		h->nlmsg_len = u32(total);
		h->nlmsg_type = NLMSG_MIN_TYPE;
		h->nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK;
		memcpy(msg + NLMSG_HDRLEN, "change@/x\0A=1", 13);
	};
	// Sizes: fixed, or from the limit less the text appended ("SEQNUM="
	// and the next number, with its NUL).
	const struct {
		const char *what;
		size_t fixed;
		int past_limit;
		bool cap;
		int error;
		const char *text;
	} rows[] = {
		{"small", 64, 0, true, 0, ""},
		{"exactly the limit", 0, 0, true, 0, ""},
		{"one over", 0, 1, true, -EINVAL, "uevent message too big"},
		{"not an administrator", 64, 0, false, -EPERM, "missing CAP_SYS_ADMIN capability"},
	};
	char seq[32];
	for (const auto &row : rows) {
		t->context = row.what;
		size_t seqlen = size_t(snprintf(seq, sizeof seq, "SEQNUM=%llu", uevent_seqnum + 1)) + 1;
		size_t total = row.fixed ? row.fixed : UEVENT_BUFFER_SIZE - seqlen + size_t(row.past_limit);
		build(total);
		static replies r;
		r = {};
		{
			no_cap denied(row.cap ? -1 : CAP_SYS_ADMIN);
			ASSERT_EQ(sender.send(msg, total), long(total));
		}
		r.read(sender);
		EXPECT_EQ(r.error(), row.error);
		const char *text = "";
		if (r.n && (r.msg[r.n - 1]->nlmsg_flags & NLM_F_ACK_TLVS)) {
			const struct nlmsghdr *h = r.msg[r.n - 1];
			auto *e = static_cast<const struct nlmsgerr *>(nlmsg_data(h));
			size_t echoed = (h->nlmsg_flags & NLM_F_CAPPED) ? 0 : e->msg.nlmsg_len - NLMSG_HDRLEN;
			int tail = int(NLMSG_ALIGN(NLMSG_HDRLEN + sizeof(struct nlmsgerr) + echoed));
			auto *tlvs = reinterpret_cast<const struct nlattr *>(reinterpret_cast<const u8 *>(h) + tail);
			const struct nlattr *a = nla_find(tlvs, int(h->nlmsg_len) - tail, NLMSGERR_ATTR_MSG);
			if (a)
				text = static_cast<const char *>(nla_data(a));
		}
		EXPECT_STREQ(text, row.text);
		long got = listener.recv(buf, sizeof buf);
		if (row.error) {
			EXPECT_EQ(got, -EAGAIN);
			continue;
		}
		// The payload without the header, then the sequence number.
		ASSERT_EQ(got, long(total - NLMSG_HDRLEN + seqlen));
		EXPECT_STREQ(buf, "change@/x");
		EXPECT_STREQ(buf + 10, "A=1");
		snprintf(seq, sizeof seq, "SEQNUM=%llu", uevent_seqnum);
		EXPECT_STREQ(buf + got - seqlen, seq);
	}
}

OVTEST(netlink, a_message_length_is_checked_against_what_is_left)
{
	static const struct {
		u32 len;
		int remaining;
		bool ok;
	} rows[] = {
		{16, 16, true},
		{64, 64, true},
		{15, 64, false},
		{0, 64, false},
		{65, 64, false},
		{16, 15, false},
		{16, -16, false},
		{0x80000000u, 64, false},
		{0x80000010u, 64, false},
		{0xfffffff0u, 64, false},
		{0xffffffffu, 64, false},
		{0x80000000u, INT_MAX, false},
		{0x7fffffffu, INT_MAX, true},
	};
	for (const auto &r : rows) {
		struct nlmsghdr h = {};
		h.nlmsg_len = r.len;
		if (nlmsg_ok(&h, r.remaining) != r.ok)
			ovtest_printf("  length %#x with %d left\n", r.len, r.remaining);
		EXPECT_EQ(nlmsg_ok(&h, r.remaining), r.ok);
	}
}
