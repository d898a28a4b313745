// The transport socket: start-up, protocols and their in-use slots, the
// life of a socket (its namespace, in-use counts, write references and
// the last put), clones of listeners with their shared filter, ownership
// with the backlog run in order at release, the fast lock, timers, the
// cached route, owner and device binding, cookies, the "sockets: used"
// line, Fast Open's reset list and reuseport groups.
#include "../socket_fixture.h"
#include "../../kernel/actors.h"
#include "../../kernel/deferred.h"

#include <ovrin/cred.h>
#include <ovrin/dst.h>
#include <ovrin/math.h>
#include <ovrin/net_namespace.h>
#include <ovrin/netdevice.h>
#include <ovrin/request_sock.h>
#include <ovrin/seq_file.h>
#include <ovrin/sprintf.h>
#include <ovrin/sock_reuseport.h>
#include <ovrin/tcp.h>

using namespace socktest;

namespace {

// A testsock socket without a file, as a family's kernel user makes one;
// prot, when given, is a variant of the family's.
struct sock *bare_sock(int kern = 0, struct proto *prot = &testsock::proto)
{
	testsock::setup();
	struct sock *sk = sk_alloc(&init_net, testsock::FAMILY, GFP_KERNEL, prot, kern);
	BUG_ON(!sk);
	sock_init_data(nullptr, sk);
	return sk;
}

// A socket of the test family as large as a TCP socket, for cases where
// the code under test treats it as one (a fast-open child: removing its
// request clears TCP's own pointer to the request too).
struct sock *tcp_sized_sock()
{
	testsock::setup();
	static struct proto prot;
	prot = testsock::proto;
	prot.slab = nullptr;
	prot.obj_size = ovrin::max(unsigned(sizeof(struct tcp_sock)), testsock::proto.obj_size);
	return bare_sock(0, &prot);
}

struct sk_buff *packet(u8 first, unsigned len = 8)
{
	struct sk_buff *skb = alloc_skb(64, GFP_KERNEL);
	BUG_ON(!skb);
	memset(skb_put(skb, len), first, len);
	return skb;
}

} // namespace

OVTEST(sock, start_up_sets_up_sockfs_and_the_classifier)
{
	// sock_init ran at start-up; a second call changes nothing.
	EXPECT_EQ(sock_init(), 0);
	EXPECT_TRUE(sock_alloc() != nullptr);
}

OVTEST(sock, protocols_take_an_in_use_slot_until_none_is_left)
{
	testsock::setup();
	static struct proto protos[PROTO_INUSE_NR];
	// Registers until no slot is left; how many were given.
	auto fill = [&](int *last) {
		int registered = 0;
		*last = 0;
		for (struct proto &p : protos) {
			p = {};
			p.obj_size = sizeof(struct sock);
			strscpy(p.name, "slot", sizeof p.name);
			*last = proto_register(&p, 0);
			if (*last)
				break;
			registered++;
		}
		return registered;
	};
	int last;
	const int registered = fill(&last);
	// One slot is never given; testsock, netlink and the five inet
	// transports hold one each, and so may the protocols other cases
	// keep registered for the whole run.
	EXPECT_EQ(last, -ENOBUFS);
	EXPECT_LE(registered, PROTO_INUSE_NR - 8);
	for (int i = 0; i < registered; i++) {
		EXPECT_NE(protos[i].inuse_idx, testsock::proto.inuse_idx);
		EXPECT_LT(protos[i].inuse_idx, unsigned(PROTO_INUSE_NR - 1));
	}
	// Unregistering gives every slot back.
	for (int i = 0; i < registered; i++)
		proto_unregister(&protos[i]);
	const int again = fill(&last);
	EXPECT_EQ(again, registered);
	EXPECT_EQ(last, -ENOBUFS);
	for (int i = 0; i < again; i++)
		proto_unregister(&protos[i]);
	// A slab of obj_size for the protocol's sockets.
	struct proto p = {};
	p.obj_size = sizeof(struct sock) + 100;
	strscpy(p.name, "withslab", sizeof p.name);
	ASSERT_EQ(proto_register(&p, 1), 0);
	ASSERT_TRUE(p.slab != nullptr);
	EXPECT_EQ(kmem_cache_size(p.slab), sizeof(struct sock) + 100);
	struct sock *sk = sk_alloc(&init_net, testsock::FAMILY, GFP_KERNEL, &p, 1);
	ASSERT_TRUE(sk != nullptr);
	EXPECT_TRUE(sk->sk_prot == &p && sk->sk_prot_creator == &p);
	sk_free(sk);
	// Destroying the cache wants process context, interrupts on.
	unsigned long flags;
	local_save_flags(flags);
	local_irq_enable();
	proto_unregister(&p);
	local_irq_restore(flags);
	EXPECT_TRUE(p.slab == nullptr);
}

OVTEST(sock, life_of_a_socket_its_namespace_and_its_last_reference)
{
	testsock::setup();
	unsigned net_refs = refcount_read(&init_net.ns.count);
	int used = sock_inuse_get(&init_net);

	// A socket of a user holds its namespace and counts as used; one the
	// kernel makes for itself does neither.
	const struct {
		int kern;
		unsigned refs;
		int used;
	} cases[] = {{0, 1, 1}, {1, 0, 0}};
	for (const auto &c : cases) {
		struct sock *sk = bare_sock(c.kern);
		EXPECT_EQ(refcount_read(&init_net.ns.count), net_refs + c.refs);
		EXPECT_EQ(sock_inuse_get(&init_net), used + c.used);
		// The defaults without a socket object.
		EXPECT_TRUE(sk->sk_wq == nullptr && sk->sk_socket == nullptr);
		EXPECT_EQ(refcount_read(&sk->sk_refcnt), 1U);
		EXPECT_EQ(refcount_read(&sk->sk_wmem_alloc), 1U);
		EXPECT_EQ(sk->sk_rcvbuf, sysctl_rmem_default);
		EXPECT_EQ(sk->sk_sndbuf, sysctl_wmem_default);
		EXPECT_EQ(int(sk->sk_state), TCP_CLOSE);
		EXPECT_EQ(sk->sk_rcvtimeo, MAX_SCHEDULE_TIMEOUT);
		EXPECT_EQ(sk->sk_peek_off, -1);
		EXPECT_TRUE(uid_eq(sk->sk_uid, GLOBAL_ROOT_UID));
		EXPECT_TRUE(sock_flag(sk, SOCK_ZAPPED));
		EXPECT_EQ(bool(sk->sk_kern_sock), bool(c.kern));
		// A packet in flight keeps it past the last reference.
		struct sk_buff *skb = packet(1);
		skb_set_owner_w(skb, sk);
		sock_put(sk);
		EXPECT_EQ(sock_inuse_get(&init_net), used + c.used);
		EXPECT_EQ(refcount_read(&init_net.ns.count), net_refs + c.refs);
		kfree_skb(skb);
		EXPECT_EQ(sock_inuse_get(&init_net), used);
		EXPECT_EQ(refcount_read(&init_net.ns.count), net_refs);
	}
}

OVTEST(sock, cookies_are_unique_and_stay)
{
	struct sock *a = bare_sock(), *b = bare_sock();
	u64 ca = sock_gen_cookie(a), cb = sock_gen_cookie(b);
	EXPECT_NE(ca, 0ULL);
	EXPECT_NE(ca, cb);
	EXPECT_EQ(sock_gen_cookie(a), ca);
	sock_put(a);
	sock_put(b);
}

OVTEST(sock, a_clone_holds_two_references_and_shares_the_filter)
{
	session s;
	long fd = new_socket(SOCK_STREAM);
	struct sock *sk = sk_of(fd);
	static struct bpf_prog *prog = answer_prog(-1);
	long pfd = prog_fd(prog);
	ASSERT_EQ(pfd >= 0 ? 0 : pfd, 0);
	ASSERT_EQ(setsockopt_int(fd, SO_ATTACH_BPF, int(pfd)), 0);
	struct sk_filter *filter = sk->sk_filter;
	ASSERT_TRUE(filter != nullptr);
	int charge = atomic_read(&sk->sk_omem_alloc);
	EXPECT_EQ(charge, int(bpf_prog_size(prog->len)));

	struct sock *child = sk_clone_lock(sk, GFP_KERNEL);
	ASSERT_TRUE(child != nullptr);
	EXPECT_TRUE(spin_is_locked(&child->sk_lock.slock));
	bh_unlock_sock(child);
	// What the family counts of its clones.
	sock_prot_inuse_add(sock_net(child), child->sk_prot, 1);
	EXPECT_EQ(refcount_read(&child->sk_refcnt), 2U);
	EXPECT_EQ(refcount_read(&child->sk_wmem_alloc), 1U);
	EXPECT_TRUE(child->sk_filter == filter);
	EXPECT_EQ(refcount_read(&filter->refcnt), 2U);
	EXPECT_EQ(atomic_read(&child->sk_omem_alloc), charge);
	EXPECT_TRUE(child->sk_socket == nullptr && child->sk_wq == nullptr);
	EXPECT_TRUE(skb_queue_empty(&child->sk_receive_queue));
	// The child's end uncharges its share and lets go of the filter.
	sock_put(child);
	sock_put(child);
	rcu_test::grace_period();
	EXPECT_EQ(refcount_read(&filter->refcnt), 1U);

	// A child whose charge cannot be made is not made, and the
	// listener's filter is as it was.
	int max = sysctl_optmem_max;
	int used = atomic_read(&init_net.core.sock_inuse);
	sysctl_optmem_max = charge;
	EXPECT_TRUE(sk_clone_lock(sk, GFP_KERNEL) == nullptr);
	sysctl_optmem_max = max;
	EXPECT_EQ(atomic_read(&init_net.core.sock_inuse), used);
	EXPECT_EQ(refcount_read(&filter->refcnt), 1U);
	EXPECT_EQ(atomic_read(&sk->sk_omem_alloc), charge);
	// The socket's end uncharges the filter and drops the program.
	s64 refs = prog_refs(prog);
	close(fd);
	rcu_test::grace_period();
	EXPECT_EQ(prog_refs(prog), refs - 1);
	close(pfd);
}

OVTEST(sock, packets_that_come_while_a_task_owns_the_socket_wait_in_order)
{
	session s;
	long a = bound_dgram(401), b = bound_dgram(402);
	struct sock *sk = sk_of(b);
	testsock::seen = {};
	lock_sock(sk);
	for (const char *c = "123"; *c; c++)
		EXPECT_EQ(send_to(a, c, 1, 402), 1);
	// Nothing reached the protocol: the packets wait, counted.
	EXPECT_EQ(testsock::seen.backlog_seen, 0);
	EXPECT_TRUE(skb_queue_empty(&sk->sk_receive_queue));
	EXPECT_TRUE(sk->sk_backlog.len > 0);
	// A flush in the middle of the owner's work runs them and keeps
	// ownership, without the release's callback.
	__sk_flush_backlog(sk);
	EXPECT_EQ(testsock::seen.backlog_seen, 3);
	EXPECT_EQ(testsock::seen.release_cbs, 0);
	EXPECT_TRUE(sock_owned_by_user(sk));
	for (const char *c = "45"; *c; c++)
		EXPECT_EQ(send_to(a, c, 1, 402), 1);
	release_sock(sk);
	EXPECT_EQ(testsock::seen.backlog_seen, 5);
	EXPECT_EQ(memcmp(testsock::seen.backlog_order, "12345", 5), 0);
	EXPECT_EQ(testsock::seen.release_cbs, 1);
	EXPECT_EQ(sk->sk_backlog.len, 0);
	EXPECT_FALSE(sock_owned_by_user(sk));
	char buf[4];
	for (const char *c = "12345"; *c; c++) {
		EXPECT_EQ(recv(b, buf, sizeof buf, MSG_DONTWAIT), 1);
		EXPECT_EQ(buf[0], *c);
	}
	// Beyond the receive buffer the backlog refuses, counted as drops.
	lock_sock(sk);
	sk->sk_rcvbuf = SOCK_MIN_RCVBUF;
	int drops = atomic_read(&sk->sk_drops);
	for (int i = 0; i < 10; i++)
		send_to(a, "x", 1, 402);
	EXPECT_TRUE(atomic_read(&sk->sk_drops) > drops);
	release_sock(sk);
	close(a);
	close(b);
}

namespace {

constinit struct sock *fast_sk = nullptr;
constinit bool fast_slow = false;

} // namespace

OVTEST(sock, the_fast_lock_spins_or_waits_for_the_owner)
{
	struct sock *sk = bare_sock();
	// Nobody owns it: the spin lock, bottom halves off, not owned.
	bool slow = lock_sock_fast(sk);
	EXPECT_FALSE(slow);
	EXPECT_TRUE(spin_is_locked(&sk->sk_lock.slock));
	EXPECT_TRUE(in_softirq());
	EXPECT_FALSE(sock_owned_by_user(sk));
	unlock_sock_fast(sk, slow);
	EXPECT_FALSE(spin_is_locked(&sk->sk_lock.slock));
	EXPECT_FALSE(in_softirq());

	// A task owns it: the fast lock waits and then owns it itself.
	actors::scene sc;
	fast_sk = sk;
	sc.run(sc.A, [] { lock_sock(fast_sk); });
	sc.run(sc.B, [] {
		fast_slow = lock_sock_fast(fast_sk);
		WRITE_ONCE(fast_sk->sk_mark, 77);
		unlock_sock_fast(fast_sk, fast_slow);
	});
	EXPECT_TRUE(sc.B.busy());
	EXPECT_EQ(sk->sk_mark, 0U);
	sc.run(sc.A, [] { release_sock(fast_sk); });
	EXPECT_FALSE(sc.B.busy());
	EXPECT_TRUE(fast_slow);
	EXPECT_EQ(sk->sk_mark, 77U);
	EXPECT_FALSE(sock_owned_by_user(sk));
	sock_put(sk);
}

OVTEST(sock, a_pending_timer_holds_a_reference)
{
	struct sock *sk = bare_sock();
	timer_setup(
		&sk->sk_timer, [](struct timer_list *) {}, 0);
	sk_reset_timer(sk, &sk->sk_timer, jiffies + 100);
	EXPECT_EQ(refcount_read(&sk->sk_refcnt), 2U);
	// Moving a pending timer takes no second reference.
	sk_reset_timer(sk, &sk->sk_timer, jiffies + 200);
	EXPECT_EQ(refcount_read(&sk->sk_refcnt), 2U);
	sk_stop_timer(sk, &sk->sk_timer);
	EXPECT_EQ(refcount_read(&sk->sk_refcnt), 1U);
	sk_stop_timer_sync(sk, &sk->sk_timer);
	EXPECT_EQ(refcount_read(&sk->sk_refcnt), 1U);
	sock_put(sk);
}

namespace {

constinit bool route_valid = true;
constinit struct net_device route_dev = {
	.name = "rt0",
	.ifindex = 5,
	.features = NETIF_F_SG | NETIF_F_GSO,
	.gso_max_size = 32768,
	.gso_max_segs = 40,
	.refcnt = ATOMIC_INIT(1),
};
constinit struct dst_ops route_ops = {
	.family = 2,
	.check = [](struct dst_entry *dst, u32) { return route_valid ? dst : nullptr; },
};

struct dst_entry *route()
{
	if (!route_ops.kmem_cachep)
		route_ops.kmem_cachep = kmem_cache_create("sock_test_dst", sizeof(struct dst_entry), 0, 0, nullptr);
	return static_cast<struct dst_entry *>(dst_alloc(&route_ops, &route_dev, 1, OBSOLETE_FORCE_CHECK, 0));
}

} // namespace

OVTEST(sock, the_cached_route_and_what_it_offers)
{
	struct sock *sk = bare_sock();
	struct dst_entry *dst = route();
	ASSERT_TRUE(dst != nullptr);
	sk->sk_gso_type = SKB_GSO_TCPV4;
	// The route goes in with the caller's reference; the device's
	// features become the socket's, segmentation in software too.
	sk_setup_caps(sk, dst);
	EXPECT_TRUE(__sk_dst_get(sk) == dst);
	EXPECT_TRUE(sk->sk_route_caps & NETIF_F_TSO);
	EXPECT_TRUE(sk->sk_route_caps & NETIF_F_HW_CSUM);
	EXPECT_EQ(sk->sk_gso_max_size, 32768U);
	EXPECT_EQ(int(sk->sk_gso_max_segs), 40);
	// A route that adds headers cannot take segmentation.
	struct dst_entry *dst2 = route();
	dst2->header_len = 8;
	sk_setup_caps(sk, dst2);
	EXPECT_FALSE(sk->sk_route_caps & NETIF_F_GSO_MASK);
	EXPECT_EQ(int(sk->sk_gso_max_segs), 1);
	// The first went when it was replaced.
	rcu_test::grace_period();
	EXPECT_EQ(atomic_read(&dst2->__refcnt), 1);

	// A valid route is handed out with a reference; an invalid one is
	// dropped from the socket.
	struct dst_entry *got = sk_dst_check(sk, 0);
	EXPECT_TRUE(got == dst2);
	EXPECT_EQ(atomic_read(&dst2->__refcnt), 2);
	dst_release(got);
	EXPECT_TRUE(__sk_dst_check(sk, 0) == dst2);
	route_valid = false;
	EXPECT_TRUE(sk_dst_check(sk, 0) == nullptr);
	EXPECT_TRUE(__sk_dst_get(sk) == nullptr);
	route_valid = true;
	sk_setup_caps(sk, route());
	route_valid = false;
	EXPECT_TRUE(__sk_dst_check(sk, 0) == nullptr);
	EXPECT_TRUE(__sk_dst_get(sk) == nullptr);
	route_valid = true;
	sock_put(sk);
	rcu_test::grace_period();
}

OVTEST(sock, owner_inode_and_device_binding)
{
	session s;
	long fd = new_socket(SOCK_DGRAM);
	struct socket *sock = sock_of(fd);
	struct sock *sk = sock->sk;
	EXPECT_EQ(sock_i_ino(sk), SOCK_INODE(sock)->i_ino);
	EXPECT_TRUE(uid_eq(sock_i_uid(sk), current_cred()->fsuid));
	// fchown of the file makes the socket another user's.
	EXPECT_EQ(sys_fchown(unsigned(fd), 1234, u32(-1)), 0);
	EXPECT_EQ(sk->sk_uid.val, 1234U);
	EXPECT_EQ(sock_i_uid(sk).val, 1234U);

	EXPECT_EQ(sock_bindtoindex(sk, -1, true), -EINVAL);
	EXPECT_EQ(sock_bindtoindex(sk, 3, true), 0);
	EXPECT_EQ(sk->sk_bound_dev_if, 3);
	EXPECT_EQ(setsockopt_int(fd, SO_BINDTOIFINDEX, 4), 0);
	int val;
	EXPECT_EQ(getsockopt_int(fd, SO_BINDTOIFINDEX, &val), 0);
	EXPECT_EQ(val, 4);
	// A device by name: none exists.
	EXPECT_EQ(sys_setsockopt(int(fd), SOL_SOCKET, SO_BINDTODEVICE, ovtest_user("eth9").cast<char>(), 5), -ENODEV);
	EXPECT_EQ(sys_setsockopt(int(fd), SOL_SOCKET, SO_BINDTODEVICE, ovtest_user("").cast<char>(), 0), 0);
	EXPECT_EQ(sk->sk_bound_dev_if, 0);
	close(fd);
}

OVTEST(sock, the_sockets_used_line)
{
	struct sock *sk = bare_sock();
	char buf[64];
	struct seq_file m = {};
	m.buf = buf;
	m.size = sizeof buf;
	m.private_ = &init_net;
	socket_seq_show(&m);
	char want[64];
	snprintf(want, sizeof want, "sockets: used %d\n", sock_inuse_get(&init_net));
	buf[m.count] = 0;
	EXPECT_STREQ(buf, want);
	EXPECT_TRUE(sock_inuse_get(&init_net) >= 1);
	sock_put(sk);
}

namespace {

constinit int reqs_freed = 0;
constinit struct request_sock_ops test_rsk_ops = {
	.family = testsock::FAMILY,
	.obj_size = sizeof(struct request_sock),
	.destructor = [](struct request_sock *) { reqs_freed++; },
};

} // namespace

OVTEST(sock, a_fast_open_child_leaving_its_request)
{
	session s;
	long l = new_socket(SOCK_STREAM);
	ASSERT_EQ(bind(l, 501), 0);
	ASSERT_EQ(sys_listen(int(l), 4), 0);
	struct sock *lsk = sk_of(l);
	struct fastopen_queue *q = &lsk->sk_accept_queue->fastopenq;
	struct sock *child = tcp_sized_sock();
	const struct {
		bool accepted, reset, listening;
		bool freed, on_reset_list;
	} cases[] = {
		// Not accepted yet: the request stays with the child.
		{false, false, true, false, false},
		{true, false, true, true, false},
		{true, true, false, true, false},
		// Reset on a listener: kept a while, counted again.
		{true, true, true, false, true},
	};
	for (const auto &c : cases) {
		struct request_sock *req = reqsk_alloc(&test_rsk_ops, lsk, true);
		ASSERT_TRUE(req != nullptr);
		req->tfo_listener = 1;
		req->sk = c.accepted ? nullptr : child;
		child->sk_fastopen_rsk = req;
		q->qlen = 1;
		q->rskq_rst_head = q->rskq_rst_tail = nullptr;
		lsk->sk_state = c.listening ? TCP_LISTEN : TCP_CLOSE;
		reqs_freed = 0;
		unsigned long now = jiffies;
		reqsk_fastopen_remove(child, req, c.reset);
		EXPECT_TRUE(child->sk_fastopen_rsk == nullptr);
		EXPECT_EQ(reqs_freed, c.freed ? 1 : 0);
		EXPECT_EQ(q->qlen, c.on_reset_list ? 1 : 0);
		EXPECT_TRUE((q->rskq_rst_head == req) == c.on_reset_list);
		if (!c.freed) {
			EXPECT_FALSE(req->tfo_listener);
			if (c.on_reset_list)
				EXPECT_EQ(req->rsk_timer.expires, now + 15000);
			reqsk_put(req);
		}
	}
	lsk->sk_state = TCP_LISTEN;
	q->rskq_rst_head = q->rskq_rst_tail = nullptr;
	sock_put(child);
	close(l);
}

OVTEST(sock, reuseport_groups_choose_by_program_or_by_hash)
{
	struct sock *s[3];
	for (struct sock *&sk : s)
		sk = bare_sock(1);
	// A bound socket without a group takes no program.
	s[0]->sk_node.pprev = &s[0]->sk_node.next;
	static struct bpf_prog *second = answer_prog(1), *third = answer_prog(7);
	EXPECT_EQ(reuseport_attach_prog(s[0], second), -EINVAL);
	EXPECT_EQ(reuseport_detach_prog(s[0]), -EINVAL);
	s[0]->sk_node.pprev = nullptr;

	ASSERT_EQ(reuseport_alloc(s[0], false), 0);
	struct sock_reuseport *reuse = s[0]->sk_reuseport_cb;
	EXPECT_EQ(reuseport_add_sock(s[1], s[0], false), 0);
	EXPECT_EQ(reuseport_add_sock(s[2], s[0], true), 0);
	EXPECT_EQ(int(reuse->num_socks), 3);
	EXPECT_TRUE(s[2]->sk_reuseport_cb == reuse);
	// By hash, spread over the members in order.
	EXPECT_TRUE(reuseport_select_sock(s[0], 0, nullptr, 0) == s[0]);
	EXPECT_TRUE(reuseport_select_sock(s[0], 0x60000000, nullptr, 0) == s[1]);
	EXPECT_TRUE(reuseport_select_sock(s[0], 0xffffffff, nullptr, 0) == s[2]);
	// A filter's answer is an index; out of range, the hash decides.
	struct sk_buff *skb = packet(0, 20);
	EXPECT_EQ(reuseport_attach_prog(s[1], second), 0);
	EXPECT_TRUE(reuseport_select_sock(s[0], 0, skb, 8) == s[1]);
	EXPECT_EQ(skb->len, 20U);
	EXPECT_EQ(reuseport_attach_prog(s[1], third), 0);
	EXPECT_EQ(prog_refs(second), -1);
	EXPECT_TRUE(reuseport_select_sock(s[0], 0, skb, 8) == s[0]);
	// A selection program that refuses the packet.
	static struct bpf_prog *drop = answer_prog(SK_DROP, BPF_PROG_TYPE_SK_REUSEPORT),
			       *pass = answer_prog(SK_PASS, BPF_PROG_TYPE_SK_REUSEPORT);
	EXPECT_EQ(reuseport_attach_prog(s[0], drop), 0);
	EXPECT_EQ(PTR_ERR(reuseport_select_sock(s[0], 0, skb, 0)), -ECONNREFUSED);
	EXPECT_EQ(reuseport_attach_prog(s[0], pass), 0);
	EXPECT_TRUE(reuseport_select_sock(s[0], 0xffffffff, skb, 0) == s[2]);
	EXPECT_EQ(reuseport_detach_prog(s[0]), 0);
	EXPECT_EQ(reuseport_detach_prog(s[0]), -ENOENT);
	kfree_skb(skb);

	EXPECT_FALSE(reuseport_has_conns(s[0], false));
	EXPECT_TRUE(reuseport_has_conns_set(s[1]));
	EXPECT_TRUE(reuseport_has_conns(s[2], false));
	// A member of a group of others cannot join another.
	struct sock *other = bare_sock(1);
	EXPECT_EQ(reuseport_add_sock(s[1], other, false), -EBUSY);
	reuseport_detach_sock(other);
	// Leaving: the last member takes the leaver's place.
	reuseport_detach_sock(s[0]);
	EXPECT_TRUE(s[0]->sk_reuseport_cb == nullptr);
	EXPECT_EQ(int(reuse->num_socks), 2);
	EXPECT_TRUE(reuse->socks[0] == s[2]);
	reuseport_detach_sock(s[1]);
	reuseport_detach_sock(s[2]);
	rcu_test::grace_period();
	for (struct sock *sk : s)
		sock_put(sk);
	sock_put(other);
}

OVTEST(sock, a_reuseport_group_grows_past_its_first_size)
{
	static struct sock *s[130];
	for (struct sock *&sk : s)
		sk = bare_sock(1);
	ASSERT_EQ(reuseport_alloc(s[0], false), 0);
	for (int i = 1; i < 130; i++)
		ASSERT_EQ(reuseport_add_sock(s[i], s[0], false), 0);
	struct sock_reuseport *reuse = s[0]->sk_reuseport_cb;
	EXPECT_EQ(int(reuse->max_socks), 256);
	EXPECT_EQ(int(reuse->num_socks), 130);
	// Every member moved to the grown group, in its place.
	for (int i = 0; i < 130; i++) {
		EXPECT_TRUE(s[i]->sk_reuseport_cb == reuse);
		EXPECT_TRUE(reuse->socks[i] == s[i]);
	}
	for (struct sock *sk : s)
		reuseport_detach_sock(sk);
	rcu_test::grace_period();
	for (struct sock *sk : s)
		sock_put(sk);
}
