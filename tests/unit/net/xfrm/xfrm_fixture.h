// What the IPsec tests share: a namespace of the case's own and policies
// built to order.
#pragma once

#include "../core/netdev_fixture.h"
#include "../../kernel/deferred.h"
#include "../../kernel/time/pass_time.h"

#include <ovrin/byteorder.h>
#include <ovrin/errno.h>
#include <ovrin/xfrm.h>
#include <uapi/ovrin/socket.h>

namespace xfrmtest {

using netdevtest::own_net;

constexpr __be32 addr(u8 a, u8 b, u8 c, u8 d)
{
	return __builtin_bswap32(u32(a) << 24 | u32(b) << 16 | u32(c) << 8 | d);
}

// What a test policy selects and how it ranks.
struct pol_spec {
	__be32 daddr = addr(10, 0, 0, 2);
	__be32 saddr = addr(10, 0, 0, 1);
	u8 plen_d = 32;
	u8 plen_s = 32;
	u8 proto = 0;
	u32 priority = 0;
	u8 type = XFRM_POLICY_TYPE_MAIN;
	u32 index = 0;
};

inline struct xfrm_policy *make_policy(struct net *net, const pol_spec &s)
{
	struct xfrm_policy *p = xfrm_policy_alloc(net, GFP_KERNEL);
	if (!p)
		return nullptr;
	p->family = AF_INET;
	p->selector.family = AF_INET;
	p->selector.daddr.a4 = s.daddr;
	p->selector.saddr.a4 = s.saddr;
	p->selector.prefixlen_d = s.plen_d;
	p->selector.prefixlen_s = s.plen_s;
	p->selector.proto = s.proto;
	p->priority = s.priority;
	p->type = s.type;
	p->index = s.index;
	return p;
}

// Runs deferred work and frees what waited for a grace period.
inline void settle()
{
	for (int i = 0; i < 3; i++) {
		rcu_test::run_workers();
		rcu_test::grace_period();
	}
}

} // namespace xfrmtest

namespace xfrmtest {

// What a test state is and where it goes.
struct sa_spec {
	__be32 daddr = addr(10, 0, 0, 2);
	__be32 saddr = addr(10, 0, 0, 1);
	u32 spi = 0x1000;
	u8 proto = 50;
	u32 reqid = 1;
	u8 mode = XFRM_MODE_TRANSPORT;
	u32 seq = 0;
};

// A valid IPv4 state, not linked.
inline struct xfrm_state *make_state(struct net *net, const sa_spec &s)
{
	struct xfrm_state *x = xfrm_state_alloc(net);
	if (!x)
		return nullptr;
	x->id.daddr.a4 = s.daddr;
	x->props.saddr.a4 = s.saddr;
	x->id.spi = htonl(s.spi);
	x->id.proto = s.proto;
	x->props.family = AF_INET;
	x->props.reqid = s.reqid;
	x->props.mode = s.mode;
	x->km.seq = s.seq;
	x->km.state = XFRM_STATE_VALID;
	return x;
}

// A state that never reached the database goes.
inline void drop_state(struct xfrm_state *x)
{
	x->km.state = XFRM_STATE_DEAD;
	xfrm_state_put(x);
}

} // namespace xfrmtest

namespace xfrmtest {

// What a test key manager was told and asked.
struct km_log {
	unsigned pol_soft, pol_hard, state_soft, state_hard, acquires, compiles;
	// Replay events by kind (counters changed, timer expired).
	unsigned ae_cr, ae_ce;
	const struct xfrm_policy *last_policy;
	int last_dir;
	const struct xfrm_state *last_state;
	// What acquire answers, and the direction compile_policy gives (an
	// error: it compiles nothing).
	int acquire_answer;
	int compile_dir;
	// What is_alive answers.
	bool alive;
};

inline km_log km_logs[2];

template <int N>
struct km_calls {
	static int notify(struct xfrm_state *x, const struct km_event *c)
	{
		if (c->event == XFRM_MSG_EXPIRE) {
			(c->data.hard ? km_logs[N].state_hard : km_logs[N].state_soft)++;
			km_logs[N].last_state = x;
		}
		if (c->event == XFRM_MSG_NEWAE)
			(c->data.aevent == XFRM_AE_CR ? km_logs[N].ae_cr : km_logs[N].ae_ce)++;
		return 0;
	}
	static int notify_policy(struct xfrm_policy *xp, int dir, const struct km_event *c)
	{
		if (c->event == XFRM_MSG_POLEXPIRE) {
			(c->data.hard ? km_logs[N].pol_hard : km_logs[N].pol_soft)++;
			km_logs[N].last_policy = xp;
			km_logs[N].last_dir = dir;
		}
		return 0;
	}
	static int acquire(struct xfrm_state *, struct xfrm_tmpl *, struct xfrm_policy *)
	{
		km_logs[N].acquires++;
		return km_logs[N].acquire_answer;
	}
	static bool is_alive(const struct km_event *) { return km_logs[N].alive; }
	static struct xfrm_policy *compile(struct sock *sk, int, u8 *, int, int *dir)
	{
		km_logs[N].compiles++;
		*dir = km_logs[N].compile_dir;
		return *dir < 0 ? nullptr : xfrm_policy_alloc(&init_net, GFP_ATOMIC);
	}
};

// A key manager registered for the life of the object, logging in
// km_logs[N].
template <int N>
struct test_km {
	struct xfrm_mgr mgr = {};
	explicit test_km(int acquire_answer = 0, int compile_dir = -EINVAL)
	{
		km_logs[N] = {};
		km_logs[N].acquire_answer = acquire_answer;
		km_logs[N].compile_dir = compile_dir;
		km_logs[N].alive = true;
		mgr.is_alive = km_calls<N>::is_alive;
		mgr.notify = km_calls<N>::notify;
		mgr.notify_policy = km_calls<N>::notify_policy;
		mgr.acquire = km_calls<N>::acquire;
		mgr.compile_policy = km_calls<N>::compile;
		xfrm_register_km(&mgr);
	}
	~test_km() { xfrm_unregister_km(&mgr); }
	test_km(const test_km &) = delete;
	km_log &log() const { return km_logs[N]; }
};

} // namespace xfrmtest

namespace xfrmtest {

// A null transform for ESP: 8 bytes of header, nothing else.
inline int null_esp_init(struct xfrm_state *x)
{
	x->props.header_len = 8;
	return 0;
}

inline constinit struct xfrm_type null_esp_type = {.description = "null-esp", .proto = 50, .init_state = null_esp_init};
inline constinit struct xfrm_state_afinfo test_state_afinfo = {.family = AF_INET, .proto = 4};

// IPv4 state operations (unless the system has its own) with the null
// ESP type, for the life of the object.
struct test_types {
	bool own_afinfo = xfrm_state_register_afinfo(&test_state_afinfo) == 0;
	const struct xfrm_type *old = nullptr;
	test_types()
	{
		struct xfrm_state_afinfo *a = xfrm_state_get_afinfo(AF_INET);
		if (a) {
			old = a->type_esp;
			a->type_esp = &null_esp_type;
			rcu_read_unlock();
		}
	}
	~test_types()
	{
		struct xfrm_state_afinfo *a = xfrm_state_get_afinfo(AF_INET);
		if (a) {
			a->type_esp = old;
			rcu_read_unlock();
		}
		if (own_afinfo)
			xfrm_state_unregister_afinfo(&test_state_afinfo);
	}
	test_types(const test_types &) = delete;
};

} // namespace xfrmtest
