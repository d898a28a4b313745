// Congestion control's framework: registering algorithms (what is
// refused and why), choosing one on a socket (unknown, restricted,
// route-locked, unreferencable; who may have a module loaded), what a
// switch does to the socket, each namespace's default, the allowed list,
// and the window growth every algorithm shares, Reno's included.
#include "tcp_fixture.h"

#include <ovrin/cred.h>
#include <ovrin/jhash.h>
#include <ovrin/module.h>
#include <ovrin/string.h>

#include "../../image/image.h"

using namespace tcptest;

namespace {

// What the recording algorithms were told.
struct ca_record {
	int inits = 0, releases = 0, events = 0;
	enum tcp_ca_event last_event = CA_EVENT_TX_START;
	// The state set_state was told of, and the one stored at that time.
	int new_state = -1, old_state = -1;
	u64 priv_at_init = 0; // the private area's first word when init ran
};
constinit ca_record rec;

void rec_init(struct sock *sk)
{
	rec.inits++;
	rec.priv_at_init = inet_csk(sk)->icsk_ca_priv[0];
	inet_csk(sk)->icsk_ca_priv[0] = 0xfeed;
}
void rec_release(struct sock *)
{
	rec.releases++;
}
void rec_event(struct sock *, enum tcp_ca_event ev)
{
	rec.events++;
	rec.last_event = ev;
}
void rec_set_state(struct sock *sk, u8 state)
{
	rec.new_state = state;
	rec.old_state = inet_csk(sk)->icsk_ca_state;
}
void rec_control(struct sock *, const struct rate_sample *)
{
}

// An algorithm of the test's, built on Reno's routines.
struct tcp_congestion_ops test_ops(const char *name, u32 flags = 0, struct module *owner = nullptr)
{
	struct tcp_congestion_ops ops = {};
	ops.flags = flags;
	ops.init = rec_init;
	ops.release = rec_release;
	ops.ssthresh = tcp_reno_ssthresh;
	ops.cong_avoid = tcp_reno_cong_avoid;
	ops.set_state = rec_set_state;
	ops.cwnd_event = rec_event;
	ops.undo_cwnd = tcp_reno_undo_cwnd;
	strscpy(ops.name, name, sizeof ops.name);
	ops.owner = owner;
	return ops;
}

// Registered for the scope of a case.
struct registered {
	struct tcp_congestion_ops ops;
	int err;
	explicit registered(const struct tcp_congestion_ops &o) : ops(o)
	{
		err = tcp_register_congestion_control(&ops);
	}
	~registered()
	{
		if (err == 0)
			tcp_unregister_congestion_control(&ops);
	}
	registered(const registered &) = delete;
	registered &operator=(const registered &) = delete;
};

// A module record an algorithm can live in: loaded, or on its way out
// (no new reference can be taken).
struct fake_module {
	struct module *mod = static_cast<struct module *>(kzalloc(sizeof(struct module), GFP_KERNEL));
	explicit fake_module(bool going = false)
	{
		mod->state = going ? MODULE_STATE_GOING : MODULE_STATE_LIVE;
		atomic_set(&mod->refcnt, 1);
	}
	~fake_module() { kfree(mod); }
	fake_module(const fake_module &) = delete;
	fake_module &operator=(const fake_module &) = delete;
	int refs() const { return atomic_read(&mod->refcnt) - 1; }
};

// The one set of credentials there is, without CAP_NET_ADMIN for the
// scope.
struct no_net_admin {
	struct cred *cred = const_cast<struct cred *>(current_cred());
	kernel_cap_t saved = cred->cap_effective;
	no_net_admin() { cred->cap_effective.val &= ~(1ULL << CAP_NET_ADMIN); }
	~no_net_admin() { cred->cap_effective = saved; }
	no_net_admin(const no_net_admin &) = delete;
	no_net_admin &operator=(const no_net_admin &) = delete;
};

// The allowed list as it was, put back at the end of a case.
struct saved_allowed {
	char list[256];
	saved_allowed() { tcp_get_allowed_congestion_control(list, sizeof list); }
	~saved_allowed() { tcp_set_allowed_congestion_control(list); }
	saved_allowed(const saved_allowed &) = delete;
	saved_allowed &operator=(const saved_allowed &) = delete;
};

// A TCP socket of a namespace of the case's whose default is Reno.
struct cong_fixture {
	net_fixture f;
	bool reno_default = tcp_set_default_congestion_control(f.net(), "reno") == 0;
	tsock s{f.net()};
	cong_fixture() { rec = {}; }
	struct sock *sk() const { return s.sk(); }
	const struct tcp_congestion_ops *ca() const { return inet_csk(s.sk())->icsk_ca_ops; }
};

// The initial namespace's default put back to CUBIC at the end of a case.
struct cubic_default_after {
	~cubic_default_after() { tcp_set_default_congestion_control(&init_net, "cubic"); }
};

const char *allowed()
{
	static char buf[256];
	tcp_get_allowed_congestion_control(buf, sizeof buf);
	return buf;
}

unsigned int module_requests()
{
	return unit_module_request_count;
}

} // namespace

OVTEST(tcp_cong, registration_needs_the_required_operations_and_a_unique_name)
{
	auto no_undo = test_ops("t_noundo");
	no_undo.undo_cwnd = nullptr;
	auto no_ssthresh = test_ops("t_nossthresh");
	no_ssthresh.ssthresh = nullptr;
	auto no_growth = test_ops("t_nogrowth");
	no_growth.cong_avoid = nullptr;
	auto control_only = test_ops("t_control");
	control_only.cong_avoid = nullptr;
	control_only.cong_control = rec_control;
	const struct {
		struct tcp_congestion_ops ops;
		int err;
		const char *message;
	} cases[] = {
		{no_undo, -EINVAL, "TCP: t_noundo does not implement required ops"},
		{no_ssthresh, -EINVAL, "TCP: t_nossthresh does not implement required ops"},
		{no_growth, -EINVAL, "TCP: t_nogrowth does not implement required ops"},
		{test_ops("reno"), -EEXIST, "TCP: reno already registered or non-unique key"},
		{test_ops("cubic"), -EEXIST, "TCP: cubic already registered or non-unique key"},
		{control_only, 0, nullptr},
		{test_ops("t_fresh"), 0, nullptr},
	};
	for (const auto &c : cases) {
		ovtest_capture_start();
		registered r(c.ops);
		EXPECT_EQ(r.err, c.err);
		if (c.message)
			EXPECT_LOGGED(c.message);
		if (c.err)
			continue;
		// Found by name and by its key, the hash of the whole 16-byte name.
		const u32 key = jhash(r.ops.name, TCP_CA_NAME_MAX, u32(strlen(r.ops.name)));
		EXPECT_EQ(r.ops.key, key);
		EXPECT_TRUE(tcp_ca_find(r.ops.name) == &r.ops);
		EXPECT_TRUE(tcp_ca_find_key(key) == &r.ops);
		char name[TCP_CA_NAME_MAX];
		EXPECT_TRUE(tcp_ca_get_name_by_key(key, name) == name);
		EXPECT_STREQ(name, r.ops.name);
		// A second record of the same name is refused.
		auto again = c.ops;
		EXPECT_EQ(tcp_register_congestion_control(&again), -EEXIST);
	}
	// Gone once unregistered.
	EXPECT_TRUE(tcp_ca_find("t_fresh") == nullptr);
	char name[TCP_CA_NAME_MAX] = "t_fresh";
	EXPECT_TRUE(tcp_ca_get_name_by_key(jhash(name, TCP_CA_NAME_MAX, 7), name) == nullptr);
}

OVTEST(tcp_cong, choosing_an_algorithm_on_a_socket)
{
	fake_module going(true);
	registered restricted(test_ops("t_restricted"));
	registered open(test_ops("t_open", TCP_CONG_NON_RESTRICTED));
	registered unloading(test_ops("t_unloading", TCP_CONG_NON_RESTRICTED, going.mod));
	ASSERT_EQ(restricted.err, 0);
	ASSERT_EQ(open.err, 0);
	ASSERT_EQ(unloading.err, 0);
	const struct {
		const char *name;
		bool may_use_restricted;
		bool route_locked;
		int err;
		const struct tcp_congestion_ops *after;
	} cases[] = {
		{"t_nosuch", true, false, -ENOENT, &tcp_reno},
		{"t_restricted", false, false, -EPERM, &tcp_reno},
		{"t_restricted", true, false, 0, &restricted.ops},
		{"t_open", false, false, 0, &open.ops},
		{"t_unloading", true, false, -EBUSY, &tcp_reno},
		// The attached one needs no right: only the choice is recorded.
		{"reno", false, false, 0, &tcp_reno},
		// The route decides; not even the same algorithm may be chosen.
		{"t_open", true, true, -EPERM, &tcp_reno},
		{"reno", true, true, -EPERM, &tcp_reno},
	};
	for (const auto &c : cases) {
		cong_fixture cf;
		ASSERT_TRUE(cf.ca() == &tcp_reno);
		inet_csk(cf.sk())->icsk_ca_dst_locked = c.route_locked;
		EXPECT_EQ(tcp_set_congestion_control(cf.sk(), c.name, false, c.may_use_restricted), c.err);
		EXPECT_TRUE(cf.ca() == c.after);
		EXPECT_EQ(inet_csk(cf.sk())->icsk_ca_setsockopt, c.err == 0);
	}
}

OVTEST(tcp_cong, only_a_network_administrator_has_a_module_loaded_by_name)
{
	const struct {
		bool admin;
		bool load;
		unsigned int requests;
	} cases[] = {
		{true, true, 1},
		{false, true, 0},
		{true, false, 0},
	};
	for (const auto &c : cases) {
		cong_fixture cf;
		const unsigned int before = module_requests();
		if (c.admin) {
			EXPECT_EQ(tcp_set_congestion_control(cf.sk(), "t_missing", c.load, true), -ENOENT);
		} else {
			no_net_admin drop;
			EXPECT_EQ(tcp_set_congestion_control(cf.sk(), "t_missing", c.load, true), -ENOENT);
		}
		ASSERT_EQ(module_requests() - before, c.requests);
		if (c.requests)
			EXPECT_STREQ(unit_module_requests[before % 8], "tcp_t_missing");
	}
	// The namespace default and the route metric look the same way.
	cong_fixture cf;
	unsigned int before = module_requests();
	EXPECT_EQ(tcp_set_default_congestion_control(cf.f.net(), "t_missing"), -ENOENT);
	bool ecn = false;
	EXPECT_EQ(tcp_ca_get_key_by_name(cf.f.net(), "t_missing", &ecn), 0u);
	EXPECT_EQ(module_requests() - before, 2u);
	before = module_requests();
	{
		no_net_admin drop;
		EXPECT_EQ(tcp_set_default_congestion_control(cf.f.net(), "t_missing"), -ENOENT);
	}
	EXPECT_EQ(module_requests(), before);
}

OVTEST(tcp_cong, a_switch_releases_the_old_algorithm_and_starts_the_new_one_on_a_synchronised_socket)
{
	fake_module owner;
	registered ecn(test_ops("t_ecn", TCP_CONG_NON_RESTRICTED | TCP_CONG_NEEDS_ECN, owner.mod));
	registered plain(test_ops("t_plain", TCP_CONG_NON_RESTRICTED));
	ASSERT_EQ(ecn.err, 0);
	const struct {
		int state;
		int inits;
	} cases[] = {
		{TCP_CLOSE, 0},
		{TCP_ESTABLISHED, 1},
		{TCP_SYN_SENT, 1},
	};
	for (const auto &c : cases) {
		cong_fixture cf;
		struct inet_connection_sock *icsk = inet_csk(cf.sk());
		cf.sk()->sk_state = u8(c.state);
		tcp_sk(cf.sk())->prior_ssthresh = 77;
		icsk->icsk_ca_priv[0] = 0xdead;
		inet_sk(cf.sk())->tos = 0x10;

		ASSERT_EQ(tcp_set_congestion_control(cf.sk(), "t_ecn", false, false), 0);
		EXPECT_EQ(owner.refs(), 1);
		// The private area starts zeroed; ECT(0) is sent, the rest of the
		// TOS kept.
		EXPECT_EQ(rec.inits, c.inits);
		EXPECT_EQ(rec.priv_at_init, 0u);
		EXPECT_EQ(inet_sk(cf.sk())->tos, 0x12);
		EXPECT_EQ(icsk->icsk_ca_initialized, c.inits);
		EXPECT_EQ(tcp_sk(cf.sk())->prior_ssthresh, c.inits ? 0u : 77u);
		if (!c.inits)
			EXPECT_EQ(icsk->icsk_ca_priv[0], 0u);

		// Away again: the old one is released with its reference, ECN
		// marking stops.
		ASSERT_EQ(tcp_set_congestion_control(cf.sk(), "t_plain", false, false), 0);
		EXPECT_EQ(rec.releases, 1);
		EXPECT_EQ(owner.refs(), 0);
		EXPECT_EQ(inet_sk(cf.sk())->tos, 0x10);
		EXPECT_EQ(icsk->icsk_ca_priv[0], c.inits ? 0xfeedu : 0u);
		cf.sk()->sk_state = TCP_CLOSE;
	}
}

OVTEST(tcp_cong, a_socket_holds_its_algorithm_until_it_is_destroyed)
{
	fake_module owner;
	registered ops(test_ops("t_held", TCP_CONG_NON_RESTRICTED, owner.mod));
	ASSERT_EQ(ops.err, 0);
	{
		cong_fixture cf;
		ASSERT_EQ(tcp_set_default_congestion_control(cf.f.net(), "t_held"), 0);
		EXPECT_EQ(owner.refs(), 1);
		{
			tsock a(cf.f.net());
			tsock b(cf.f.net());
			EXPECT_TRUE(inet_csk(a.sk())->icsk_ca_ops == &ops.ops);
			EXPECT_FALSE(inet_csk(a.sk())->icsk_ca_setsockopt);
			EXPECT_EQ(owner.refs(), 3);
			tcp_init_congestion_control(a.sk());
			EXPECT_EQ(rec.inits, 1);
		}
		EXPECT_EQ(rec.releases, 2);
		EXPECT_EQ(owner.refs(), 1);

		// The default's module going away leaves new sockets with Reno.
		owner.mod->state = MODULE_STATE_GOING;
		tsock c(cf.f.net());
		EXPECT_TRUE(inet_csk(c.sk())->icsk_ca_ops == &tcp_reno);
		owner.mod->state = MODULE_STATE_LIVE;
		ASSERT_EQ(tcp_set_default_congestion_control(cf.f.net(), "reno"), 0);
		EXPECT_EQ(owner.refs(), 0);
	}
}

OVTEST(tcp_cong, namespace_defaults)
{
	saved_allowed keep;
	registered restricted(test_ops("t_restricted"));
	ASSERT_EQ(restricted.err, 0);
	cubic_default_after restore;
	cong_fixture cf;
	ASSERT_TRUE(cf.reno_default);
	char name[TCP_CA_NAME_MAX];

	// Only the initial namespace may impose a restricted algorithm.
	EXPECT_EQ(tcp_set_default_congestion_control(cf.f.net(), "t_restricted"), -EPERM);
	EXPECT_EQ(tcp_set_default_congestion_control(cf.f.net(), "t_nosuch"), -ENOENT);
	tcp_get_default_congestion_control(cf.f.net(), name);
	EXPECT_STREQ(name, "reno");

	// The system's default is CUBIC, and being a default makes it
	// allowed.
	tcp_get_default_congestion_control(&init_net, name);
	EXPECT_STREQ(name, "cubic");
	ASSERT_EQ(tcp_set_default_congestion_control(&init_net, "t_restricted"), 0);
	EXPECT_TRUE(restricted.ops.flags & TCP_CONG_NON_RESTRICTED);
	EXPECT_EQ(tcp_set_default_congestion_control(cf.f.net(), "t_restricted"), 0);
	tcp_get_default_congestion_control(cf.f.net(), name);
	EXPECT_STREQ(name, "t_restricted");
	EXPECT_EQ(tcp_set_default_congestion_control(&init_net, "cubic"), 0);
	EXPECT_EQ(tcp_set_default_congestion_control(cf.f.net(), "reno"), 0);
}

OVTEST(tcp_cong, the_allowed_list)
{
	saved_allowed keep;
	registered extra(test_ops("t_extra"));
	ASSERT_EQ(extra.err, 0);
	char buf[256];
	tcp_get_available_congestion_control(buf, sizeof buf);
	EXPECT_STREQ(buf, "reno cubic t_extra");

	const struct {
		const char *set;
		int err;
		const char *allowed;
	} cases[] = {
		{"reno t_extra", 0, "reno t_extra"},
		// One unknown name changes nothing.
		{"reno t_nosuch", -ENOENT, "reno t_extra"},
		{"cubic", 0, "cubic"},
		// An empty name ends the list.
		{"reno  t_extra", 0, "reno"},
		{" cubic", 0, ""},
		{"t_extra reno cubic", 0, "reno cubic t_extra"},
		{"t_extra_name_too_long", -ENOENT, "reno cubic t_extra"},
	};
	for (const auto &c : cases) {
		char set[64];
		strscpy(set, c.set, sizeof set);
		EXPECT_EQ(tcp_set_allowed_congestion_control(set), c.err);
		EXPECT_STREQ(allowed(), c.allowed);
		// The caller's text is not cut up.
		EXPECT_STREQ(set, c.set);
	}

	// An unprivileged user may choose exactly the allowed ones.
	ASSERT_EQ(tcp_set_allowed_congestion_control(const_cast<char *>("reno")), 0);
	cong_fixture cf;
	EXPECT_EQ(tcp_set_congestion_control(cf.sk(), "t_extra", false, false), -EPERM);
	EXPECT_EQ(tcp_set_congestion_control(cf.sk(), "cubic", false, false), -EPERM);
}

OVTEST(tcp_cong, a_listing_stops_short_of_the_end_of_its_buffer)
{
	const struct {
		size_t size;
		const char *text;
	} cases[] = {
		{11, "reno cubic"},
		{10, "reno cubi"},
		{5, "reno"},
		{3, "re"},
	};
	for (const auto &c : cases) {
		char buf[16];
		memset(buf, 'x', sizeof buf);
		tcp_get_available_congestion_control(buf, c.size);
		EXPECT_STREQ(buf, c.text);
		EXPECT_EQ(buf[c.size], 'x');
	}
}

OVTEST(tcp_cong, slow_start_and_additive_increase)
{
	struct tcp_sock tp = {};
	const struct {
		u32 cwnd, ssthresh, clamp, acked;
		u32 cwnd_after, left;
	} slow[] = {
		// Up to the threshold; the rest is left for additive increase.
		{8, 10, ~0U, 5, 10, 3},
		{8, 100, ~0U, 5, 13, 0},
		{8, 100, 11, 5, 11, 0},
		{10, 10, ~0U, 4, 10, 4},
	};
	for (const auto &c : slow) {
		tp.snd_cwnd = c.cwnd;
		tp.snd_ssthresh = c.ssthresh;
		tp.snd_cwnd_clamp = c.clamp;
		EXPECT_EQ(tcp_slow_start(&tp, c.acked), c.left);
		EXPECT_EQ(tp.snd_cwnd, c.cwnd_after);
	}

	const struct {
		u32 cwnd, cnt, w, acked, clamp;
		u32 cwnd_after, cnt_after;
	} ai[] = {
		{10, 0, 10, 3, ~0U, 10, 3},
		{10, 8, 10, 3, ~0U, 11, 1},
		// Credit for several segments at once.
		{10, 5, 10, 27, ~0U, 13, 2},
		// Credit earned under a larger w pays out at once.
		{10, 12, 5, 1, ~0U, 11, 1},
		{10, 8, 10, 3, 10, 10, 1},
	};
	for (const auto &c : ai) {
		tp.snd_cwnd = c.cwnd;
		tp.snd_cwnd_cnt = c.cnt;
		tp.snd_cwnd_clamp = c.clamp;
		tcp_cong_avoid_ai(&tp, c.w, c.acked);
		EXPECT_EQ(tp.snd_cwnd, c.cwnd_after);
		EXPECT_EQ(tp.snd_cwnd_cnt, c.cnt_after);
	}
}

OVTEST(tcp_cong, reno)
{
	cong_fixture cf;
	struct tcp_sock *tp = tcp_sk(cf.sk());
	const struct {
		u32 cwnd, ssthresh, max_packets_out;
		bool cwnd_limited;
		u32 acked;
		u32 cwnd_after, cnt_after;
	} grow[] = {
		// Slow start, then the leftover goes to additive increase.
		{8, 10, 8, false, 5, 10, 3},
		// A sender that did not use its window does not grow it.
		{8, 10, 4, false, 5, 8, 0},
		{20, 10, 100, false, 5, 20, 0},
		{20, 10, 0, true, 25, 21, 5},
	};
	for (const auto &c : grow) {
		tp->snd_cwnd = c.cwnd;
		tp->snd_ssthresh = c.ssthresh;
		tp->snd_cwnd_cnt = 0;
		tp->snd_cwnd_clamp = ~0U;
		tp->max_packets_out = c.max_packets_out;
		tp->is_cwnd_limited = c.cwnd_limited;
		tcp_reno_cong_avoid(cf.sk(), 0, c.acked);
		EXPECT_EQ(tp->snd_cwnd, c.cwnd_after);
		EXPECT_EQ(tp->snd_cwnd_cnt, c.cnt_after);
	}

	const struct {
		u32 cwnd, ssthresh;
	} loss[] = {{100, 50}, {11, 5}, {5, 2}, {3, 2}, {1, 2}};
	for (const auto &c : loss) {
		tp->snd_cwnd = c.cwnd;
		EXPECT_EQ(tcp_reno_ssthresh(cf.sk()), c.ssthresh);
	}
	tp->snd_cwnd = 7;
	tp->prior_cwnd = 12;
	EXPECT_EQ(tcp_reno_undo_cwnd(cf.sk()), 12u);
	tp->prior_cwnd = 3;
	EXPECT_EQ(tcp_reno_undo_cwnd(cf.sk()), 7u);
}

OVTEST(tcp_cong, events_state_changes_and_a_disconnect_reach_the_algorithm)
{
	registered ops(test_ops("t_events", TCP_CONG_NON_RESTRICTED));
	ASSERT_EQ(ops.err, 0);
	cong_fixture cf;
	ASSERT_EQ(tcp_set_congestion_control(cf.sk(), "t_events", false, false), 0);

	tcp_ca_event(cf.sk(), CA_EVENT_COMPLETE_CWR);
	EXPECT_EQ(rec.events, 1);
	EXPECT_EQ(rec.last_event, CA_EVENT_COMPLETE_CWR);

	tcp_set_ca_state(cf.sk(), TCP_CA_Recovery);
	EXPECT_EQ(rec.new_state, TCP_CA_Recovery);
	EXPECT_EQ(rec.old_state, TCP_CA_Open);
	EXPECT_EQ(inet_csk(cf.sk())->icsk_ca_state, TCP_CA_Recovery);

	// A disconnect starts the same algorithm over, back in Open.
	tcp_init_congestion_control(cf.sk());
	EXPECT_EQ(tcp_disconnect(cf.sk(), 0), 0);
	EXPECT_EQ(rec.releases, 1);
	EXPECT_EQ(rec.new_state, TCP_CA_Open);
	EXPECT_EQ(rec.old_state, TCP_CA_Recovery);
	EXPECT_EQ(inet_csk(cf.sk())->icsk_ca_state, TCP_CA_Open);
	EXPECT_EQ(inet_csk(cf.sk())->icsk_ca_initialized, 0);
	EXPECT_EQ(inet_csk(cf.sk())->icsk_ca_priv[0], 0u);
	EXPECT_TRUE(inet_csk(cf.sk())->icsk_ca_ops == &ops.ops);

	// Reno hears nothing, and nothing breaks.
	ASSERT_EQ(tcp_set_congestion_control(cf.sk(), "reno", false, false), 0);
	tcp_ca_event(cf.sk(), CA_EVENT_TX_START);
	tcp_set_ca_state(cf.sk(), TCP_CA_Loss);
	EXPECT_EQ(rec.events, 1);
	EXPECT_EQ(inet_csk(cf.sk())->icsk_ca_state, TCP_CA_Loss);
}
