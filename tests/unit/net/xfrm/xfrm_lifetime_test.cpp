// What gives a state its behaviour: the lifetime timer (soft limits
// reported once, a clock set back, expiry by the packet limit and its
// audit record), transform types and modes, and state preparation.
#include "xfrm_fixture.h"

#include <ovrin/audit.h>
#include <ovrin/sched.h>
#include <ovrin/string.h>
#include <ovrin/timekeeping.h>

#include "kernel/audit_internal.h"

using namespace xfrmtest;

namespace {

// A valid state added to n's database, with the case's own reference, its
// timer stopped so the case runs the handler itself.
struct xfrm_state *added(struct net *net, const sa_spec &s = {})
{
	struct xfrm_state *x = make_state(net, s);
	if (!x)
		return nullptr;
	xfrm_state_hold(x);
	if (xfrm_state_add(x)) {
		drop_state(x);
		drop_state(x);
		return nullptr;
	}
	hrtimer_cancel(&x->mtimer);
	return x;
}

} // namespace

// A soft add limit is reported once, then the timer stops; a hard limit
// whose time passed while the soft-expire mark was set (the clock was
// set) moves the add time instead of expiring.
OVTEST(xfrm_lifetime, soft_limits_and_a_clock_set)
{
	own_net n;
	test_km<0> km;
	struct xfrm_state *x = added(n.net);
	ASSERT_TRUE(x != nullptr);
	time64_t now = ktime_get_real_seconds();
	x->lft.soft_add_expires_seconds = 10;
	x->curlft.add_time = u64(now - 11);
	EXPECT_EQ(xfrm_timer_handler(&x->mtimer), HRTIMER_NORESTART);
	EXPECT_EQ(km.log().state_soft, 1u);
	EXPECT_EQ(x->km.dying, 1);
	EXPECT_EQ(xfrm_timer_handler(&x->mtimer), HRTIMER_NORESTART);
	EXPECT_EQ(km.log().state_soft, 1u);

	struct xfrm_state *y = added(n.net, {.spi = 0x2000});
	ASSERT_TRUE(y != nullptr);
	y->lft.soft_add_expires_seconds = 50;
	y->lft.hard_add_expires_seconds = 100;
	y->curlft.add_time = u64(now);
	EXPECT_EQ(xfrm_timer_handler(&y->mtimer), HRTIMER_RESTART);
	EXPECT_TRUE(y->xflags & XFRM_SOFT_EXPIRE);
	EXPECT_EQ(y->saved_tmo, 50);
	hrtimer_cancel(&y->mtimer);
	y->curlft.add_time = u64(now - 200);
	EXPECT_EQ(xfrm_timer_handler(&y->mtimer), HRTIMER_RESTART);
	hrtimer_cancel(&y->mtimer);
	EXPECT_EQ(y->km.state, XFRM_STATE_VALID);
	EXPECT_EQ(km.log().state_hard, 0u);
	EXPECT_GE(y->curlft.add_time, u64(now - 51));
	EXPECT_LE(y->curlft.add_time, u64(ktime_get_real_seconds() - 51));
	xfrm_state_put(x);
	xfrm_state_put(y);
	settle();
}

namespace {

struct audit_on {
	int initialized = audit_initialized;
	u32 enabled = audit_enabled;
	audit_on()
	{
		audit_records_init();
		audit_initialized = 1;
		audit_enabled = AUDIT_ON;
		drain();
	}
	~audit_on()
	{
		drain();
		audit_hold_queue_purge();
		audit_initialized = initialized;
		audit_enabled = enabled;
	}
	static void drain()
	{
		while (struct audit_msg *m = audit_queue_take())
			audit_msg_free(m);
	}
};

} // namespace

// The packet limit expires a state in use; its timer then deletes it,
// tells the key managers and writes an SAD-delete record that names no
// task: whichever task the timer interrupted did not delete it.
OVTEST(xfrm_lifetime, the_packet_limit_expires_a_state_in_use)
{
	own_net n;
	test_km<0> km;
	struct xfrm_state *x = added(n.net);
	ASSERT_TRUE(x != nullptr);
	x->lft.soft_packet_limit = 2;
	x->lft.hard_packet_limit = 3;
	x->curlft.packets = 2;
	EXPECT_EQ(xfrm_state_check_expire(x), 0);
	EXPECT_EQ(km.log().state_soft, 1u);
	x->curlft.packets = 3;
	EXPECT_EQ(xfrm_state_check_expire(x), -EINVAL);
	EXPECT_EQ(x->km.state, XFRM_STATE_EXPIRED);
	hrtimer_cancel(&x->mtimer);

	audit_on scene;
	u32 loginuid = current->loginuid;
	unsigned int sessionid = current->sessionid;
	current->loginuid = 1000;
	current->sessionid = 7;
	EXPECT_EQ(xfrm_timer_handler(&x->mtimer), HRTIMER_NORESTART);
	current->loginuid = loginuid;
	current->sessionid = sessionid;
	EXPECT_EQ(x->km.state, XFRM_STATE_DEAD);
	EXPECT_EQ(km.log().state_hard, 1u);
	struct audit_msg *m = audit_queue_take();
	ASSERT_TRUE(m != nullptr);
	const char *body = strstr(audit_msg_text(m), "op=");
	ASSERT_TRUE(body != nullptr);
	EXPECT_STREQ(body, "op=SAD-delete auid=4294967295 ses=4294967295 subj=unconfined src=10.0.0.1 dst=10.0.0.2 "
			   "spi=4096(0x1000) res=1");
	audit_msg_free(m);
	xfrm_state_put(x);
	settle();
}

// The byte limits count as the packet limits do: the soft one warns the
// key managers once it is reached, the hard one expires the state.
OVTEST(xfrm_lifetime, the_byte_limits_hold_up_to_their_value)
{
	own_net n;
	test_km<0> km;
	struct xfrm_state *x = added(n.net);
	ASSERT_TRUE(x != nullptr);
	x->lft.soft_byte_limit = 1000;
	x->lft.hard_byte_limit = 1500;
	static const struct {
		u64 bytes;
		int ret;
		unsigned int soft;
	} steps[] = {
		{999, 0, 0},
		{1000, 0, 1},
		{1499, 0, 1},
		{1500, -EINVAL, 1},
	};
	for (const auto &st : steps) {
		x->curlft.bytes = st.bytes;
		EXPECT_EQ(xfrm_state_check_expire(x), st.ret);
		EXPECT_EQ(km.log().state_soft, st.soft);
	}
	EXPECT_EQ(x->km.state, XFRM_STATE_EXPIRED);
	hrtimer_cancel(&x->mtimer);
	EXPECT_EQ(xfrm_timer_handler(&x->mtimer), HRTIMER_NORESTART);
	EXPECT_EQ(x->km.state, XFRM_STATE_DEAD);
	xfrm_state_put(x);
	settle();
}

namespace {

int null_init(struct xfrm_state *x)
{
	x->props.header_len = 8;
	x->props.trailer_len = 14;
	return 0;
}

int other_init(struct xfrm_state *x)
{
	x->props.header_len = 24;
	return 0;
}

constinit struct xfrm_type esp_a = {.description = "esp-a", .proto = 50, .init_state = null_init};
constinit struct xfrm_type esp_b = {.description = "esp-b", .proto = 50, .init_state = other_init};
constinit struct xfrm_type odd = {.description = "odd", .proto = 17, .init_state = null_init};
constinit struct xfrm_state_afinfo test_afinfo = {.family = AF_INET, .proto = 4};
constinit struct xfrm_state_afinfo too_high = {.family = 45};

} // namespace

// Types by protocol, replaced by a second registration; modes by family;
// a state prepared with its type and modes.
OVTEST(xfrm_lifetime, types_modes_and_preparation)
{
	own_net n;
	bool own_afinfo = xfrm_state_register_afinfo(&test_afinfo) == 0;
	EXPECT_EQ(xfrm_state_register_afinfo(&too_high), -EAFNOSUPPORT);
	EXPECT_EQ(xfrm_register_type(&odd, AF_INET), -EPROTONOSUPPORT);
	EXPECT_EQ(xfrm_register_type(&esp_a, AF_UNIX), -EAFNOSUPPORT);
	ASSERT_EQ(xfrm_register_type(&esp_a, AF_INET), 0);

	static const struct {
		unsigned int mode;
		int family;
		bool exists;
	} modes[] = {{0, AF_INET, true},  {1, AF_INET, true},	{2, AF_INET, false}, {4, AF_INET, true},
		     {2, AF_INET6, true}, {3, AF_INET6, false}, {5, AF_INET, false}, {0, AF_UNIX, false}};
	for (const auto &c : modes)
		EXPECT_EQ(xfrm_get_mode(c.mode, c.family) != nullptr, c.exists);

	static const struct {
		u8 mode;
		u16 sel_family;
		int want;
		u8 iaf_family;
	} states[] = {
		{XFRM_MODE_TUNNEL, 0, 0, AF_INET6},
		{XFRM_MODE_TRANSPORT, 0, 0, 0},
		{XFRM_MODE_TRANSPORT, AF_INET6, -EPROTONOSUPPORT, 0},
		{XFRM_MODE_TUNNEL, AF_INET6, 0, 0},
	};
	for (const auto &c : states) {
		struct xfrm_state *x = make_state(n.net, {.mode = c.mode});
		ASSERT_TRUE(x != nullptr);
		x->km.state = XFRM_STATE_VOID;
		x->sel.family = c.sel_family;
		EXPECT_EQ(xfrm_init_state(x), c.want);
		if (!c.want) {
			EXPECT_EQ(x->km.state, XFRM_STATE_VALID);
			EXPECT_TRUE(x->type == &esp_a);
			EXPECT_EQ(x->props.header_len, 8);
			EXPECT_EQ(x->outer_mode.encap, c.mode);
			EXPECT_EQ(x->inner_mode_iaf.family, c.iaf_family);
			EXPECT_EQ(xfrm_state_mtu(x, 1500), 1492u);
		}
		drop_state(x);
	}
	// A second ESP type takes the first one's place.
	EXPECT_EQ(xfrm_register_type(&esp_b, AF_INET), 0);
	struct xfrm_state *x = make_state(n.net, {});
	ASSERT_TRUE(x != nullptr);
	EXPECT_EQ(xfrm_init_state(x), 0);
	EXPECT_TRUE(x->type == &esp_b);
	drop_state(x);
	xfrm_unregister_type(&esp_b, AF_INET);
	if (own_afinfo)
		EXPECT_EQ(xfrm_state_unregister_afinfo(&test_afinfo), 0);
	settle();
}
