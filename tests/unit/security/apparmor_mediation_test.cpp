// AppArmor's rules between tasks and on sockets, capabilities and limits:
// which signals a profile lets its task send and receive and how a
// refusal names the signal, tracing by rules and without them, socket
// rules keyed by family and type, a capability refusal recorded once per
// profile, and hard limits capped by the profile.  Also labels' secids:
// their text both ways, audit rules naming labels, and packet mark rules.
#include "ovtest.h"

#include <ovrin/cred.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/printk.h>
#include <ovrin/resource.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/security.h>
#include <ovrin/math.h>
#include <ovrin/string.h>
#include <ovrin/workqueue.h>

#include "../kernel/audit_fixture.h"
#include "apparmor_dfa_fixture.h"
#include "apparmor_policy_fixture.h"
#include "cred_fixture.h"
#include "security/apparmor/capability.h"
#include "security/apparmor/context.h"
#include "security/apparmor/ipc.h"
#include "security/apparmor/net.h"
#include "security/apparmor/perms.h"
#include "security/apparmor/policy.h"
#include "security/apparmor/policy_ns.h"
#include "security/apparmor/resource.h"

namespace {

alignas(8) u8 blob[4096];

// A fresh root namespace; profiles made here belong to it.  Bytes other
// than x y z a b share one class in the automata, so a rule keyed by a
// number reaches the names below for any number.
struct med_scene {
	audittest::audit_scene audit;
	bool own_engine = false;
	struct aa_ns *saved = root_ns;
	struct aa_profile *made[8] = {};
	int n = 0;

	med_scene()
	{
		if (!nulldfa)
			own_engine = aa_setup_dfa_engine() == 0;
		root_ns = nullptr;
		aa_alloc_root_ns();
		audittest::audit_scene::drain();
	}
	~med_scene()
	{
		for (int i = 0; i < n; i++)
			aa_put_profile(made[i]);
		aa_free_root_ns();
		root_ns = saved;
		flush_scheduled_work();
		if (own_engine)
			aa_teardown_dfa_engine();
	}

	// A profile named name; with f, f's automaton is its rules and every
	// class whose bit is set in classes starts at state 2.
	struct aa_profile *profile(const char *name, aadfa_test::fixture *f = nullptr, u32 classes = 0)
	{
		struct aa_profile *p = aa_alloc_profile(name, nullptr, GFP_KERNEL);
		if (!p)
			return nullptr;
		p->ns = aa_get_ns(root_ns);
		if (f) {
			p->policy.dfa = aa_dfa_unpack(blob, f->encode(blob, sizeof(blob)), 0x1104);
			if (IS_ERR(p->policy.dfa)) {
				p->policy.dfa = nullptr;
				aa_put_profile(p);
				return nullptr;
			}
			p->policy.start[0] = DFA_START;
			for (int c = 0; c <= AA_CLASS_LAST; c++)
				if (classes & (1u << c))
					p->policy.start[c] = 2;
		}
		made[n++] = p;
		return p;
	}
};

// The last record's text, or "" when none was made; the number made.
int record(char *text, size_t size)
{
	text[0] = 0;
	return audittest::take_records(1400, text, size);
}

bool has(const char *text, const char *part)
{
	if (strstr(text, part))
		return true;
	pr_err("record \"%s\" lacks \"%s\"\n", text, part);
	return false;
}

} // namespace

OVTEST(apparmor_mediation, signal_numbers_in_rules)
{
	struct {
		int sig;
		int mapped;
	} cases[] = {
		{0, 35}, {1, 1}, {15, 15}, {31, 31}, {32, 128}, {34, 130}, {64, 160}, {65, 0}, {-1, 0},
	};
	for (auto &c : cases)
		EXPECT_EQ(aa_map_signal_num(c.sig), c.mapped);
}

// "s" may send any signal to "x" only; "r" may receive only from "x".
OVTEST(apparmor_mediation, signals_both_sides)
{
	med_scene scene;
	static aadfa_test::fixture f;
	f.init(5);
	f.edge(2, '\0', 3);
	f.edge(3, 'x', 4);
	f.accept[4] = AA_MAY_SEND | AA_MAY_RECEIVE;
	struct aa_profile *s = scene.profile("s", &f, 1u << AA_CLASS_SIGNAL);
	struct aa_profile *r = scene.profile("r", &f, 1u << AA_CLASS_SIGNAL);
	// "none" mediates signals and grants none: no signal leads anywhere.
	static aadfa_test::fixture nothing;
	nothing.init(3);
	struct aa_profile *none = scene.profile("none", &nothing, 1u << AA_CLASS_SIGNAL);
	struct aa_profile *x = scene.profile("x");
	struct aa_profile *y = scene.profile("y");
	ASSERT_TRUE(s && r && none && x && y);
	struct aa_label *unconfined = &root_ns->unconfined->label;
	struct {
		struct aa_label *sender, *target;
		int sig;
		int result;
		const char *record;    // part of the record, or none
		const char *who = "s"; // the profile recording
	} cases[] = {
		{&s->label, &x->label, 15, 0, nullptr},
		{&s->label, &y->label, 15, -EACCES,
		 " requested_mask=\"send\" denied_mask=\"send\" signal=term peer=\"y\""},
		{&s->label, &y->label, 0, -EACCES, " signal=exists peer="},
		{&s->label, &y->label, 34, -EACCES, " signal=rtmin+2 peer="},
		{&s->label, &y->label, 65, -EACCES, " signal=unknown(65) peer="},
		// The target's rules decide its side even for an unconfined
		// sender.
		{&x->label, &r->label, 9, 0, nullptr},
		{unconfined, &r->label, 9, -EACCES,
		 " requested_mask=\"receive\" denied_mask=\"receive\" signal=kill peer=\"unconfined\"", "r"},
		// A profile without signal rules lets everything through.
		{&y->label, &s->label, 1, -EACCES, " requested_mask=\"receive\"", "s"},
		{&y->label, &x->label, 1, 0, nullptr},
		{&none->label, &x->label, 0, -EACCES, " signal=exists peer=\"x\"", "none"},
	};
	for (auto &c : cases) {
		EXPECT_EQ(aa_may_signal(c.sender, c.target, c.sig), c.result);
		char text[512];
		EXPECT_EQ(record(text, sizeof(text)), c.record ? 1 : 0);
		if (c.record) {
			char head[64];
			snprintf(head, sizeof(head), "apparmor=\"DENIED\" operation=\"signal\" profile=\"%s\" ", c.who);
			EXPECT_TRUE(has(text, head));
			EXPECT_TRUE(has(text, c.record));
		}
	}
}

// "t" has tracing rules: it may trace, not read, "x"; "n" has none and
// reaches beyond its own label only with sys_ptrace.
OVTEST(apparmor_mediation, ptrace_by_rules_and_capability)
{
	med_scene scene;
	static aadfa_test::fixture f;
	f.init(5);
	f.edge(2, '\0', 3); // the rule type byte
	f.edge(3, 'x', 4);
	f.accept[4] = AA_PTRACE_TRACE;
	struct aa_profile *tr = scene.profile("t", &f, (1u << AA_CLASS_PTRACE) | (1u << AA_CLASS_LABEL));
	struct aa_profile *n = scene.profile("n");
	struct aa_profile *x = scene.profile("x");
	ASSERT_TRUE(tr && n && x);
	struct {
		struct aa_profile *tracer, *tracee;
		u64 caps; // the tracer's allowed capabilities
		u32 request;
		int result;
		const char *record; // the record's head and its tail, or none
		const char *tail = nullptr;
	} cases[] = {
		{tr, x, 0, AA_PTRACE_TRACE, 0, nullptr},
		{tr, x, 0, AA_PTRACE_READ, -EACCES, "profile=\"t\" ",
		 " requested_mask=\"read\" denied_mask=\"read\" peer=\"x\""},
		{n, n, 0, AA_PTRACE_TRACE, 0, nullptr},
		{n, x, 0, AA_PTRACE_TRACE, -EPERM, "apparmor=\"DENIED\" operation=\"ptrace\" profile=\"n\" ",
		 "\" peer=\"x\""},
		{n, x, 1ull << CAP_SYS_PTRACE, AA_PTRACE_TRACE, 0, nullptr},
		// The tracee's rules are asked too, for being traced.
		{n, tr, 1ull << CAP_SYS_PTRACE, AA_PTRACE_TRACE, -EACCES, "profile=\"t\" ",
		 " requested_mask=\"tracedby\" denied_mask=\"tracedby\" peer=\"n\""},
	};
	for (auto &c : cases) {
		c.tracer->caps.allow = c.caps;
		EXPECT_EQ(aa_may_ptrace(&c.tracer->label, &c.tracee->label, c.request), c.result);
		char text[512];
		int records = record(text, sizeof(text));
		if (c.record) {
			EXPECT_TRUE(records >= 1);
			EXPECT_TRUE(has(text, c.record));
			EXPECT_TRUE(has(text, c.tail));
		} else {
			EXPECT_EQ(records, 0);
		}
	}
}

// "o" may open stream-like sockets of family 120 (low byte 'x') and type
// 121 ('y'): the key is the family then the type, each big-endian.
OVTEST(apparmor_mediation, socket_rules_by_family_and_type)
{
	med_scene scene;
	static aadfa_test::fixture f;
	f.init(7);
	f.edge(2, '\0', 3);
	f.edge(3, 'x', 4);
	f.edge(4, '\0', 5);
	f.edge(5, 'y', 6);
	f.accept[6] = AA_PERM_CREATE;
	struct aa_profile *o = scene.profile("o", &f, 1u << AA_CLASS_NET);
	struct aa_profile *free = scene.profile("free");
	ASSERT_TRUE(o && free);
	struct {
		struct aa_profile *p;
		u16 family;
		int type;
		int result;
		const char *record;
	} cases[] = {
		{o, 120, 121, 0, nullptr},
		{o, 121, 120, -EACCES, " family=\"unknown(121)\" sock_type=\"unknown(120)\" protocol=6"},
		{o, 120, 1, -EACCES,
		 " sock_type=\"stream\" protocol=6 requested_mask=\"create\" denied_mask=\"create\""},
		{o, 2, 121, -EACCES, " family=\"inet\""},
		{o, 12, 121, -EACCES, " family=\"unknown(12)\""},
		// No network rules: nothing mediated.
		{free, 2, 1, 0, nullptr},
	};
	for (auto &c : cases) {
		EXPECT_EQ(aa_af_perm(&c.p->label, "create", AA_PERM_CREATE, c.family, c.type, 6), c.result);
		char text[512];
		EXPECT_EQ(record(text, sizeof(text)), c.record ? 1 : 0);
		if (c.record) {
			EXPECT_TRUE(has(text, "apparmor=\"DENIED\" operation=\"create\" profile=\"o\""));
			EXPECT_TRUE(has(text, c.record));
		}
	}
}

// A denial wins over an allow of the same capability, whatever else the
// profile allows; the refusal is recorded as any other.
OVTEST(apparmor_mediation, a_denied_capability_is_refused_though_allowed)
{
	med_scene scene;
	struct aa_profile *p = scene.profile("both");
	ASSERT_TRUE(p);
	p->caps.allow = 1ull << CAP_CHOWN | 1ull << CAP_FOWNER | 1ull << CAP_SYS_ADMIN;
	p->caps.denied = 1ull << CAP_FOWNER | 1ull << CAP_SYS_ADMIN;
	const struct {
		int cap;
		int result;
		const char *record;
	} cases[] = {
		{CAP_CHOWN, 0, nullptr},
		{CAP_FOWNER, -EPERM, "apparmor=\"DENIED\" operation=\"capable\" profile=\"both\""},
		{CAP_SYS_ADMIN, -EPERM, "capname=\"sys_admin\""},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(aa_capable(&p->label, c.cap, CAP_OPT_NONE), c.result);
		char text[512];
		EXPECT_EQ(record(text, sizeof(text)), c.record ? 1 : 0);
		if (c.record)
			EXPECT_TRUE(has(text, c.record));
	}
}

// A refusal is recorded once while the same profile keeps asking for the
// same capability; another capability, or another profile, is recorded.
OVTEST(apparmor_mediation, capability_refusal_recorded_once)
{
	med_scene scene;
	struct aa_profile *c = scene.profile("c"), *d = scene.profile("d");
	ASSERT_TRUE(c && d);
	c->caps.allow = 1ull << CAP_CHOWN;
	c->caps.quiet = 1ull << CAP_KILL;
	c->caps.audit = 1ull << CAP_CHOWN;
	struct {
		struct aa_profile *p;
		int cap;
		unsigned int opts;
		int result;
		const char *record; // the record's head and its tail, or none
		const char *tail = "";
	} cases[] = {
		{c, CAP_DAC_OVERRIDE, CAP_OPT_NONE, -EPERM, "apparmor=\"DENIED\" operation=\"capable\" profile=\"c\""},
		{c, CAP_DAC_OVERRIDE, CAP_OPT_NONE, -EPERM, nullptr},
		{c, CAP_FOWNER, CAP_OPT_NONE, -EPERM, "capname=\"fowner\""},
		{c, CAP_DAC_OVERRIDE, CAP_OPT_NONE, -EPERM, nullptr},
		{d, CAP_DAC_OVERRIDE, CAP_OPT_NONE, -EPERM, "profile=\"d\" ", " capname=\"dac_override\""},
		{c, CAP_DAC_OVERRIDE, CAP_OPT_NONE, -EPERM, "profile=\"c\" ", " capname=\"dac_override\""},
		// Quiet, and unaudited checks, leave no record.
		{c, CAP_KILL, CAP_OPT_NONE, -EPERM, nullptr},
		{c, CAP_SETUID, CAP_OPT_NOAUDIT, -EPERM, nullptr},
		// An audited grant is recorded, once.
		{c, CAP_CHOWN, CAP_OPT_NONE, 0, "apparmor=\"AUDIT\" operation=\"capable\" profile=\"c\" ",
		 " capability=0  capname=\"chown\""},
		{c, CAP_CHOWN, CAP_OPT_NONE, 0, nullptr},
	};
	for (auto &k : cases) {
		EXPECT_EQ(aa_capable(&k.p->label, k.cap, k.opts), k.result);
		char text[512];
		EXPECT_EQ(record(text, sizeof(text)), k.record ? 1 : 0);
		if (k.record) {
			EXPECT_TRUE(has(text, k.record));
			EXPECT_TRUE(has(text, k.tail));
		}
	}
	// In complain mode even an unaudited check is reported, and allowed.
	d->mode = APPARMOR_COMPLAIN;
	EXPECT_EQ(aa_capable(&d->label, CAP_SETGID, CAP_OPT_NOAUDIT), 0);
	char text[512];
	EXPECT_EQ(record(text, sizeof(text)), 1);
	EXPECT_TRUE(has(text, "apparmor=\"ALLOWED\" operation=\"capable\" info=\"optional: no audit\" error=-1"));
}

// "l" caps the open-file limit at 100; the task runs under "l".
OVTEST(apparmor_mediation, hard_limits_capped)
{
	med_scene scene;
	struct aa_profile *l = scene.profile("l"), *q = scene.profile("q");
	ASSERT_TRUE(l && q);
	l->rlimits.mask = 1u << RLIMIT_NOFILE;
	l->rlimits.limits[RLIMIT_NOFILE].rlim_max = 100;
	qfxtest::as_cred cred{[&](struct cred *c) {
		if (struct aa_label **slot = aa_cred_label_slot(c)) {
			aa_put_label(*slot);
			*slot = aa_get_label(&l->label);
		}
	}};
	ASSERT_TRUE(aa_cred_label_slot(current->cred) != nullptr);
	struct {
		struct aa_profile *p;
		u64 caps;
		unsigned long max;
		int result;
		const char *record; // the record's head and its tail, or none
		const char *tail = nullptr;
	} cases[] = {
		{l, 0, 100, 0, nullptr},
		{l, 0, 101, -EACCES, "operation=\"setrlimit\" profile=\"l\" ", "\" rlimit=nofile value=101"},
		// Another label's limits need sys_resource.
		{q, 0, 10, -EACCES, "operation=\"setrlimit\" info=\"cap_sys_resource\" error=-13 profile=\"q\" ",
		 "\" rlimit=nofile value=10 peer=\"l\""},
		{q, 1ull << CAP_SYS_RESOURCE, 1000, 0, nullptr},
	};
	for (auto &c : cases) {
		c.p->caps.allow = c.caps;
		struct rlimit want = {c.max, c.max};
		EXPECT_EQ(aa_task_setrlimit(&c.p->label, current, RLIMIT_NOFILE, &want), c.result);
		char text[512];
		EXPECT_EQ(record(text, sizeof(text)), c.record ? 1 : 0);
		if (c.record) {
			EXPECT_TRUE(has(text, c.record));
			EXPECT_TRUE(has(text, c.tail));
		}
	}

	// Entering "l" lowers the limits to its own; leaving it lets the soft
	// limit rise back toward the first task's.
	struct rlimit saved = current->signal->rlim[RLIMIT_NOFILE];
	current->signal->rlim[RLIMIT_NOFILE] = {5000, 5000};
	__aa_transition_rlimits(&root_ns->unconfined->label, &l->label);
	EXPECT_EQ(current->signal->rlim[RLIMIT_NOFILE].rlim_max, 100ul);
	EXPECT_EQ(current->signal->rlim[RLIMIT_NOFILE].rlim_cur, 100ul);
	current->signal->rlim[RLIMIT_NOFILE] = {1, 5000};
	__aa_transition_rlimits(&l->label, &root_ns->unconfined->label);
	EXPECT_EQ(current->signal->rlim[RLIMIT_NOFILE].rlim_cur,
		  ovrin::min(5000ul, init_task.signal->rlim[RLIMIT_NOFILE].rlim_cur));
	current->signal->rlim[RLIMIT_NOFILE] = saved;
}

namespace {

// "x" and "y" loaded into the scene's namespace.
struct loaded_scene : med_scene {
	struct aa_profile *x = nullptr, *y = nullptr;

	loaded_scene()
	{
		alignas(8) static aapol_test::stream w;
		w.reset();
		w.header();
		w.profile("x");
		w.profile("y");
		struct aa_loaddata *d = aapol_test::loaddata_of(w);
		aa_replace_profiles(root_ns, &root_ns->unconfined->label, AA_MAY_LOAD_POLICY, d);
		aa_put_loaddata(d);
		x = aa_lookup_profile(root_ns, "x");
		y = aa_lookup_profile(root_ns, "y");
		audittest::audit_scene::drain();
	}
	~loaded_scene()
	{
		aa_put_profile(x);
		aa_put_profile(y);
	}
};

} // namespace

// A label's secid, its text and back; an unknown secid or text refused.
OVTEST(apparmor_secid, text_both_ways)
{
	loaded_scene scene;
	ASSERT_TRUE(scene.x && scene.y);
	u32 sx = scene.x->label.secid;
	EXPECT_TRUE(sx >= 2);
	EXPECT_NE(sx, scene.y->label.secid);
	EXPECT_EQ(aa_secid_to_label(sx), &scene.x->label);

	char *text = nullptr;
	u32 len = 0;
	ASSERT_EQ(security_secid_to_secctx(sx, &text, &len), 0);
	ASSERT_TRUE(text != nullptr);
	EXPECT_STREQ(text, "x (enforce)");
	EXPECT_EQ(len, u32(strlen("x (enforce)")));
	u32 only = 0;
	EXPECT_EQ(security_secid_to_secctx(sx, nullptr, &only), 0);
	EXPECT_EQ(only, len);
	security_release_secctx(text, len);

	u32 back = 0;
	EXPECT_EQ(security_secctx_to_secid("y", 1, &back), 0);
	EXPECT_EQ(back, scene.y->label.secid);
	EXPECT_EQ(security_secctx_to_secid("nosuch", 6, &back), -ENOENT);
	EXPECT_EQ(back, 0u);
	EXPECT_EQ(security_secid_to_secctx(0x7ffffff, &text, &len), -EINVAL);
}

// A context handed out holds its label until it is released, however
// often it is asked for (every audited call asks); with the debug prefix
// it is the holder's own.
OVTEST(apparmor_secid, a_context_holds_its_label_until_released)
{
	loaded_scene scene;
	ASSERT_TRUE(scene.x && scene.y);
	char stack[] = "x//&y";
	struct aa_label *xy = aa_label_parse(&root_ns->unconfined->label, stack, GFP_KERNEL, true, false);
	ASSERT_TRUE(!IS_ERR_OR_NULL(xy));
	bool debug = aa_g_debug;
	static const struct {
		bool stacked, debug;
		const char *text;
	} rows[] = {
		{false, false, "x (enforce)"},
		{true, false, "x//&y (enforce)"},
		{false, true, "_x (enforce)"},
	};
	for (const auto &r : rows) {
		t->context = r.text;
		struct aa_label *l = r.stacked ? xy : &scene.x->label;
		aa_g_debug = r.debug;
		unsigned int count = kref_read(&l->count);
		char *texts[2] = {};
		u32 len = 0;
		for (auto &text : texts) {
			ASSERT_EQ(security_secid_to_secctx(l->secid, &text, &len), 0);
			EXPECT_STREQ(text, r.text);
			EXPECT_EQ(len, u32(strlen(r.text)));
		}
		EXPECT_EQ(kref_read(&l->count), count + (r.debug ? 0 : 2));
		for (char *text : texts)
			security_release_secctx(text, len);
		EXPECT_EQ(kref_read(&l->count), count);
	}
	aa_g_debug = debug;
	aa_put_label(xy);
}

// Audit rules on the role field name a label; a task's secid matches
// when its label lies within the rule's.
OVTEST(apparmor_secid, audit_rules_on_labels)
{
	loaded_scene scene;
	ASSERT_TRUE(scene.x && scene.y);
	void *rule = nullptr;
	char other_field[] = "x";
	EXPECT_EQ(aa_audit_rule_init(15, 0, other_field, &rule, GFP_KERNEL), -EINVAL);
	EXPECT_EQ(aa_audit_rule_init(14, 2, other_field, &rule, GFP_KERNEL), -EINVAL);
	char missing[] = "nosuch";
	EXPECT_EQ(aa_audit_rule_init(14, 0, missing, &rule, GFP_KERNEL), -ENOENT);
	char name[] = "x";
	ASSERT_EQ(aa_audit_rule_init(14, 0, name, &rule, GFP_KERNEL), 0);
	u32 sx = scene.x->label.secid, sy = scene.y->label.secid;
	struct {
		u32 secid, field, op;
		int result;
	} cases[] = {
		{sx, 14, 0, 1}, {sx, 14, 1, 0}, {sy, 14, 0, 0},
		{sy, 14, 1, 1}, {sx, 13, 0, 0}, {0x7ffffff, 14, 0, -ENOENT},
	};
	for (auto &c : cases)
		EXPECT_EQ(aa_audit_rule_match(c.secid, c.field, c.op, rule), c.result);
	aa_audit_rule_free(rule);
}

// Mark rules: "*" with deny refuses every marked packet; a rule naming a
// label allows that label's packets only; a name that does not resolve
// fails the check and is tried again later.
OVTEST(apparmor_secid, secmark_rules)
{
	loaded_scene scene;
	ASSERT_TRUE(scene.x && scene.y);
	struct aa_profile *p = scene.profile("m");
	ASSERT_TRUE(p != nullptr);
	struct {
		u8 deny;
		const char *label;
		u32 secid;
		int result;
	} cases[] = {
		{1, "*", scene.x->label.secid, -EACCES},
		{0, "*", 77, 0},
		{0, "x", scene.x->label.secid, 0},
		{0, "x", scene.y->label.secid, -EACCES},
		{0, "nosuch", scene.x->label.secid, -ENOENT},
	};
	for (auto &c : cases) {
		if (p->secmark) {
			kfree(p->secmark[0].label);
			kfree(p->secmark);
		}
		p->secmark = static_cast<struct aa_secmark *>(kcalloc(1, sizeof(struct aa_secmark), GFP_KERNEL));
		ASSERT_TRUE(p->secmark != nullptr);
		p->secmark_count = 1;
		p->secmark[0].deny = c.deny;
		p->secmark[0].label = kstrdup(c.label, GFP_KERNEL);
		EXPECT_EQ(apparmor_secmark_check(&p->label, "recvmsg", AA_MAY_RECEIVE, c.secid, nullptr), c.result);
		if (c.result == -ENOENT)
			EXPECT_EQ(p->secmark[0].secid, 0u);
		audittest::audit_scene::drain();
	}
}
