// Audit rules: what the conversion of a loaded rule accepts and refuses
// (lists, actions, field counts, types per list, operators per type, value
// bounds, strings), duplicates and unknown rules, the wire form a listing
// gives back, the ranks of prepended and appended exit rules, the user
// and exclude lists' verdicts, and label tests the security modules
// compile, match against the task's security id, compile anew when their
// policy changes, and free.
#include "audit_fixture.h"
#include "../net/netlink_fixture.h"
#include "../security/hook_fixture.h"
#include "deferred.h"
#include "time/pass_time.h"

#include <ovrin/errno.h>
#include <ovrin/slab.h>
#include <uapi/ovrin/unistd.h>

using namespace audittest;

namespace {

// A rule as a daemon loads it: the fixed part, then its strings.
// (On the heap: the test stack holds a few bytes over 8 KiB.)
struct rule_buf {
	u8 *b = static_cast<u8 *>(kzalloc(sizeof(struct audit_rule_data) + 600, GFP_KERNEL));
	size_t len = sizeof(struct audit_rule_data);
	struct audit_rule_data *r() { return reinterpret_cast<struct audit_rule_data *>(b); }
	explicit rule_buf(u32 list, u32 action = AUDIT_ALWAYS)
	{
		r()->flags = list;
		r()->action = action;
	}
	~rule_buf() { kfree(b); }
	rule_buf(const rule_buf &) = delete;
	rule_buf &field(u32 type, u32 op, u32 val)
	{
		u32 i = r()->field_count++;
		r()->fields[i] = type;
		r()->fieldflags[i] = op;
		r()->values[i] = val;
		return *this;
	}
	rule_buf &str(u32 type, const char *s, size_t n)
	{
		field(type, AUDIT_EQUAL, u32(n));
		memcpy(b + len, s, n);
		len += n;
		return *this;
	}
	int add() { return audit_rule_change(AUDIT_REQ_ADD_RULE, 0, b, len); }
	int del() { return audit_rule_change(AUDIT_REQ_DEL_RULE, 0, b, len); }
};

constexpr u32 EXIT = AUDIT_FILTER_EXIT;

} // namespace

OVTEST(auditfilter, conversion_accepts_and_refuses_by_list_type_operator_and_value)
{
	audit_scene scene;
	audit_enabled = AUDIT_OFF;
	static char key[258];
	memset(key, 'k', sizeof key);
	static const struct row {
		const char *name;
		u32 list, action, type, op, val;
		size_t keylen; // a key string of this length instead of a value
		int want;
		const char *logged;
	} rows[] = {
		{"the entry list is gone", AUDIT_FILTER_ENTRY, 2, 0, AUDIT_EQUAL, 1, 0, -EINVAL,
		 "auditfilter: AUDIT_FILTER_ENTRY is deprecated"},
		{"the watch list is no list", AUDIT_FILTER_WATCH, 2, 0, AUDIT_EQUAL, 1, 0, -EINVAL, nullptr},
		{"action possible is gone", EXIT, AUDIT_POSSIBLE, 0, AUDIT_EQUAL, 1, 0, -EINVAL,
		 "auditfilter: AUDIT_POSSIBLE is deprecated"},
		{"action 3", EXIT, 3, 0, AUDIT_EQUAL, 1, 0, -EINVAL, nullptr},
		{"field type 27", EXIT, 2, 27, AUDIT_EQUAL, 1, 0, -EINVAL, nullptr},
		{"message type on the exit list", EXIT, 2, 12, AUDIT_EQUAL, 1300, 0, -EINVAL, nullptr},
		{"a key on the file-system list", AUDIT_FILTER_FS, 2, 210, AUDIT_EQUAL, 0, 3, 0, nullptr},
		{"a uid on the file-system list", AUDIT_FILTER_FS, 2, 1, AUDIT_EQUAL, 0, 0, -EINVAL, nullptr},
		{"a bit mask on a uid", EXIT, 2, 1, AUDIT_BIT_MASK, 1, 0, -EINVAL, nullptr},
		{"less than on a watched path", EXIT, 2, 105, AUDIT_LESS_THAN, 4, 0, -EINVAL, nullptr},
		{"a bit test on an argument", EXIT, 2, 200, AUDIT_BIT_TEST, 4, 0, 0, nullptr},
		{"permission 16", EXIT, 2, 106, AUDIT_EQUAL, 16, 0, -EINVAL, nullptr},
		{"permission 15", EXIT, 2, 106, AUDIT_EQUAL, 15, 0, 0, nullptr},
		{"not permission 15", EXIT, 2, 106, AUDIT_NOT_EQUAL, 15, 0, 0, nullptr},
		{"file type 0x1001", EXIT, 2, 108, AUDIT_EQUAL, 0x1001, 0, -EINVAL, nullptr},
		{"file type 0x8000", EXIT, 2, 108, AUDIT_EQUAL, 0x8000, 0, 0, nullptr},
		{"comparison 26", EXIT, 2, 111, AUDIT_EQUAL, 26, 0, -EINVAL, nullptr},
		{"comparison 25", EXIT, 2, 111, AUDIT_EQUAL, 25, 0, 0, nullptr},
		{"address family 45", EXIT, 2, 113, AUDIT_EQUAL, 45, 0, -EINVAL, nullptr},
		{"address family 44", EXIT, 2, 113, AUDIT_EQUAL, 44, 0, 0, nullptr},
		{"login-uid-set 2", EXIT, 2, 24, AUDIT_EQUAL, 2, 0, -EINVAL, nullptr},
		{"a key of 257 bytes", EXIT, 2, 210, AUDIT_EQUAL, 0, 257, -EINVAL, nullptr},
		{"a key of 256 bytes", EXIT, 2, 210, AUDIT_EQUAL, 0, 256, 0, nullptr},
		{"a key longer than the body", EXIT, 2, 210, AUDIT_EQUAL, 0, 0, -EINVAL, nullptr},
		{"an unknown operator", EXIT, 2, 0, 0x70000000, 1, 0, -EINVAL, nullptr},
		// A label field refused before its text is read: the length
		// it gives is no text to free.
		{"a label text longer than the body", EXIT, 2, AUDIT_FIELD_SUBJ_PART1, AUDIT_EQUAL, 40, 0, -EINVAL,
		 nullptr},
		{"a label test by bit mask", EXIT, 2, AUDIT_FIELD_SUBJ_PART1, AUDIT_BIT_MASK, 40, 0, -EINVAL, nullptr},
		{"a label test by an unknown operator", EXIT, 2, AUDIT_FIELD_OBJ_PART5, 0x70000000, 40, 0, -EINVAL,
		 nullptr},
	};
	for (const auto &c : rows) {
		t->context = c.name;
		rule_buf r(c.list, c.action);
		if (c.keylen)
			r.str(c.type, key, c.keylen);
		else if (c.type == 210)
			r.field(210, AUDIT_EQUAL, 40); // no string behind it
		else
			r.field(c.type, c.op, c.val);
		int rules = audit_n_rules;
		ovtest_capture_start();
		EXPECT_EQ(r.add(), c.want);
		if (c.logged)
			EXPECT_LOGGED(c.logged);
		if (c.want == 0) {
			// The same rule twice is refused; it goes once.
			EXPECT_EQ(r.add(), -EEXIST);
			EXPECT_EQ(r.del(), 0);
			EXPECT_EQ(r.del(), -ENOENT);
		}
		EXPECT_EQ(audit_n_rules, rules);
	}
	t->context = "65 fields";
	rule_buf many(EXIT);
	for (int i = 0; i < 64; i++)
		many.field(0, AUDIT_NOT_EQUAL, u32(i));
	many.r()->field_count = 65;
	EXPECT_EQ(many.add(), -EINVAL);
	t->context = "64 fields";
	many.r()->field_count = 64;
	EXPECT_EQ(many.add(), 0);
	EXPECT_EQ(many.del(), 0);
	t->context = "a short body";
	rule_buf shortr(EXIT);
	EXPECT_EQ(audit_rule_change(AUDIT_REQ_ADD_RULE, 0, shortr.b, sizeof(struct audit_rule_data) - 4), -EINVAL);
}

OVTEST(auditfilter, a_listing_gives_back_what_was_loaded)
{
	audit_scene scene;
	ASSERT_EQ(audit_netlink_init(), 0);
	audit_enabled = AUDIT_OFF;
	// Login uid "unset" is kept as login-uid-set 0 and shown as loaded;
	// the write class's selector comes back as the calls it stands for.
	rule_buf r(EXIT | AUDIT_FILTER_PREPEND);
	r.field(9, AUDIT_EQUAL, 0xffffffffU).str(210, "key", 3);
	r.r()->mask[63] = 1U << (31 - 6);
	ASSERT_EQ(r.add(), 0);
	struct audit_krule *k = list_first_entry(&audit_rules_list[EXIT], struct audit_krule, list);
	EXPECT_EQ(k->fields[0].type, 24u);
	EXPECT_EQ(k->fields[0].val, 0u);

	socktest::session s;
	nltest::nl_sock rx(NETLINK_AUDIT);
	ASSERT_TRUE(rx.ok());
	alignas(4) u8 req[NLMSG_HDRLEN] = {};
	auto *nlh = reinterpret_cast<struct nlmsghdr *>(req);
	nlh->nlmsg_len = NLMSG_HDRLEN;
	nlh->nlmsg_type = AUDIT_REQ_LIST_RULES;
	nlh->nlmsg_flags = NLM_F_REQUEST;
	nlh->nlmsg_seq = 7;
	ASSERT_EQ(rx.send(req, sizeof req), long(sizeof req));
	alignas(4) static u8 buf[4096];
	long n = (schedule(), rx.recv(buf, sizeof buf));
	ASSERT_EQ(n, long(NLMSG_ALIGN(NLMSG_HDRLEN + sizeof(struct audit_rule_data) + 3)));
	auto *got = reinterpret_cast<struct nlmsghdr *>(buf);
	EXPECT_EQ(got->nlmsg_type, AUDIT_REQ_LIST_RULES);
	EXPECT_EQ(got->nlmsg_seq, 7u);
	EXPECT_EQ(got->nlmsg_flags, unsigned(NLM_F_MULTI));
	auto *d = reinterpret_cast<struct audit_rule_data *>(buf + NLMSG_HDRLEN);
	EXPECT_EQ(d->flags, EXIT);
	EXPECT_EQ(d->fields[0], 9u);
	EXPECT_EQ(d->values[0], 0xffffffffU);
	EXPECT_EQ(d->fields[1], 210u);
	EXPECT_EQ(d->values[1], 3u);
	EXPECT_EQ(d->buflen, 3u);
	EXPECT_EQ(memcmp(d->buf, "key", 3), 0);
	EXPECT_EQ(d->mask[63], 0u);
	EXPECT_TRUE(d->mask[__NR_unlinkat / 32] & (1U << (__NR_unlinkat % 32)));
	EXPECT_FALSE(d->mask[__NR_read / 32] & (1U << (__NR_read % 32)));
	n = (schedule(), rx.recv(buf, sizeof buf));
	EXPECT_EQ(n, long(NLMSG_HDRLEN));
	EXPECT_EQ(got->nlmsg_type, NLMSG_DONE);
	r.r()->flags = EXIT;
	EXPECT_EQ(r.del(), 0);
	// With no rules the listing is its end alone.
	ASSERT_EQ(rx.send(req, sizeof req), long(sizeof req));
	n = (schedule(), rx.recv(buf, sizeof buf));
	EXPECT_EQ(n, long(NLMSG_HDRLEN));
	EXPECT_EQ(got->nlmsg_type, NLMSG_DONE);
}

OVTEST(auditfilter, prepended_exit_rules_rank_above_appended_ones_the_newest_first)
{
	audit_scene scene;
	audit_enabled = AUDIT_OFF;
	rule_buf a(EXIT | AUDIT_FILTER_PREPEND), b(EXIT | AUDIT_FILTER_PREPEND), c(EXIT), d(EXIT);
	a.field(0, AUDIT_EQUAL, 1);
	b.field(0, AUDIT_EQUAL, 2);
	c.field(0, AUDIT_EQUAL, 3);
	d.field(0, AUDIT_EQUAL, 4);
	ASSERT_EQ(c.add(), 0);
	ASSERT_EQ(a.add(), 0);
	ASSERT_EQ(b.add(), 0);
	ASSERT_EQ(d.add(), 0);
	u64 prio[5] = {};
	struct audit_entry *e;
	list_for_each_entry(e, &audit_filter_list[EXIT], list)
		prio[e->rule.fields[0].val] = e->rule.prio;
	EXPECT_TRUE(prio[2] > prio[1]);
	EXPECT_TRUE(prio[1] > prio[3]);
	EXPECT_TRUE(prio[3] > prio[4]);
	// The walk order follows: B, A, then C, D.
	u32 order[4], i = 0;
	list_for_each_entry(e, &audit_filter_list[EXIT], list)
		if (i < 4)
			order[i++] = e->rule.fields[0].val;
	EXPECT_EQ(order[0], 2u);
	EXPECT_EQ(order[1], 1u);
	EXPECT_EQ(order[2], 3u);
	EXPECT_EQ(order[3], 4u);
	a.r()->flags = b.r()->flags = EXIT;
	EXPECT_EQ(a.del(), 0);
	EXPECT_EQ(b.del(), 0);
	EXPECT_EQ(c.del(), 0);
	EXPECT_EQ(d.del(), 0);
}

OVTEST(auditfilter, user_and_exclude_lists_decide_by_the_first_matching_rule)
{
	audit_scene scene;
	audit_enabled = AUDIT_OFF;
	rule_buf never_1100(AUDIT_FILTER_USER, AUDIT_NEVER), always_all(AUDIT_FILTER_USER),
		no_tests(AUDIT_FILTER_USER, AUDIT_NEVER);
	never_1100.field(12, AUDIT_EQUAL, 1100);
	always_all.field(12, AUDIT_GREATER_THAN, 0);
	ASSERT_EQ(no_tests.add(), 0);
	ASSERT_EQ(never_1100.add(), 0);
	ASSERT_EQ(always_all.add(), 0);
	EXPECT_EQ(audit_filter(1100, AUDIT_FILTER_USER), 0);
	EXPECT_EQ(audit_filter(1101, AUDIT_FILTER_USER), 1);
	// A test the lists cannot evaluate lets the record through.
	rule_buf arch(AUDIT_FILTER_TYPE);
	arch.field(11, AUDIT_EQUAL, 0x40000028).field(12, AUDIT_EQUAL, 1300);
	ASSERT_EQ(arch.add(), 0);
	EXPECT_EQ(audit_filter(1300, AUDIT_FILTER_TYPE), 1);
	rule_buf excl(AUDIT_FILTER_TYPE);
	excl.field(12, AUDIT_EQUAL, 1300);
	ASSERT_EQ(excl.add(), 0);
	// Still first: the arch rule ends the walk before the exclusion.
	EXPECT_EQ(audit_filter(1300, AUDIT_FILTER_TYPE), 1);
	EXPECT_EQ(arch.del(), 0);
	EXPECT_EQ(audit_filter(1300, AUDIT_FILTER_TYPE), 0);
	EXPECT_EQ(audit_filter(1301, AUDIT_FILTER_TYPE), 1);
	EXPECT_EQ(excl.del(), 0);
	EXPECT_EQ(never_1100.del(), 0);
	EXPECT_EQ(always_all.del(), 0);
	EXPECT_EQ(no_tests.del(), 0);
}

OVTEST(auditfilter, names_split_into_their_directory_and_last_component)
{
	static const struct {
		const char *path;
		int parent;
		const char *last;
		int same;
	} rows[] = {
		{"/tmp/x", 5, "x", 0}, {"/tmp/x//", 5, "x", 1}, // the slashes are not part of the name
		{"x", 0, "x", 0},      {"", 0, "", 0},		{"/", 1, "", 0}, {"/a/bc", 3, "b", 1},
	};
	for (const auto &c : rows) {
		t->context = c.path;
		EXPECT_EQ(parent_len(c.path), c.parent);
		EXPECT_EQ(audit_compare_dname_path(c.last, c.path, -1), c.same);
	}
}

namespace {

// A module's label rules: "confined_t" compiles, "junk" is text it cannot
// parse, "huge" fails its allocation; the current task has id 42 while
// "confined".
struct label_module {
	int inits, frees;
	bool confined;
	int compiled; // the rule object handed out
};
constinit label_module lm = {};

int label_init(u32, u32, char *text, void **rule, gfp_t)
{
	lm.inits++;
	if (!strcmp(text, "junk"))
		return -EINVAL;
	if (!strcmp(text, "huge"))
		return -ENOMEM;
	*rule = &lm.compiled;
	return 0;
}

int label_match(u32 secid, u32 field, u32 op, void *rule)
{
	return rule == &lm.compiled && field == AUDIT_FIELD_SUBJ_PART1 + 2 && op == Audit_equal && secid == 42;
}

} // namespace

OVTEST(auditfilter, label_tests_are_the_modules_to_compile_match_and_free)
{
	audit_scene scene;
	audit_enabled = AUDIT_OFF;
	lm = {};
	qfxtest::sole_hook init(QFX_HOOK_INIT(audit_rule_init, label_init));
	qfxtest::sole_hook match(QFX_HOOK_INIT(audit_rule_match, label_match));
	qfxtest::sole_hook free(QFX_HOOK_INIT(audit_rule_free, [](void *rule) {
		if (rule == &lm.compiled)
			lm.frees++;
	}));
	qfxtest::sole_hook secid(
		QFX_HOOK_INIT(task_getsecid, [](struct task_struct *, u32 *id) { *id = lm.confined ? 42 : 0; }));
	constexpr u32 subj_type = AUDIT_FIELD_SUBJ_PART1 + 2;
	// Drop the confined task's user records only.
	rule_buf drop(AUDIT_FILTER_USER, AUDIT_NEVER);
	drop.str(subj_type, "confined_t", 10);
	ASSERT_EQ(drop.add(), 0);
	EXPECT_EQ(lm.inits, 1);
	EXPECT_EQ(audit_filter(1100, AUDIT_FILTER_USER), 1);
	lm.confined = true;
	EXPECT_EQ(audit_filter(1100, AUDIT_FILTER_USER), 0);
	// The deletion request's own copy is compiled to compare, and freed.
	EXPECT_EQ(drop.del(), 0);
	rcu_test::grace_period();
	EXPECT_EQ(lm.inits, 2);
	EXPECT_EQ(lm.frees, 2);
	EXPECT_EQ(audit_filter(1100, AUDIT_FILTER_USER), 1);
	// Text the module cannot parse is kept as a test that holds for no
	// one, first or after a test that passes; another error refuses the
	// rule.
	rule_buf junk(AUDIT_FILTER_USER, AUDIT_NEVER);
	junk.str(subj_type, "junk", 4);
	EXPECT_EQ(junk.add(), 0);
	rule_buf after(AUDIT_FILTER_USER, AUDIT_NEVER);
	after.field(AUDIT_FIELD_MSGTYPE, AUDIT_EQUAL, 1100).str(subj_type, "junk", 4);
	EXPECT_EQ(after.add(), 0);
	EXPECT_EQ(audit_filter(1100, AUDIT_FILTER_USER), 1);
	EXPECT_EQ(junk.del(), 0);
	EXPECT_EQ(after.del(), 0);
	rule_buf huge(AUDIT_FILTER_USER, AUDIT_NEVER);
	huge.str(subj_type, "huge", 4);
	EXPECT_EQ(huge.add(), -ENOMEM);
	rcu_test::grace_period();
	EXPECT_EQ(lm.frees, 2);
}

namespace {

// A module whose policy has generations: a rule compiled in one matches
// only while that generation is in force, as a rule naming a profile
// matches only the profile's version it was compiled against.  Text the
// policy no longer knows fails to compile (-ENOENT).
struct policy_module {
	int gen;
	bool known; // whether "confined_t" is in the policy
	int inits, frees;
};
constinit policy_module pm = {};

struct gen_rule {
	int gen;
};

int gen_init(u32, u32, char *text, void **rule, gfp_t gfp)
{
	if (strcmp(text, "confined_t") || !pm.known)
		return -ENOENT;
	auto *r = static_cast<struct gen_rule *>(kmalloc(sizeof(struct gen_rule), gfp));
	if (!r)
		return -ENOMEM;
	r->gen = pm.gen;
	pm.inits++;
	*rule = r;
	return 0;
}

int gen_known(struct audit_krule *krule)
{
	for (u32 i = 0; i < krule->field_count; i++)
		if (krule->fields[i].type == AUDIT_FIELD_SUBJ_PART1 + 2)
			return 1;
	return 0;
}

int gen_match(u32 secid, u32, u32, void *rule)
{
	return secid == 42 && static_cast<struct gen_rule *>(rule)->gen == pm.gen;
}

void gen_free(void *rule)
{
	if (rule)
		pm.frees++;
	kfree(rule);
}

// The entry of the only rule of a list (none: null).
struct audit_krule *only_rule(u32 list)
{
	if (list_empty(&audit_rules_list[list]) || !list_is_singular(&audit_rules_list[list]))
		return nullptr;
	return list_first_entry(&audit_rules_list[list], struct audit_krule, list);
}

} // namespace

OVTEST(auditfilter, a_policy_change_compiles_label_rules_anew)
{
	audit_scene scene;
	audit_enabled = AUDIT_OFF;
	audit_failure = AUDIT_FAIL_PRINTK;
	pm = {.gen = 1, .known = true, .inits = 0, .frees = 0};
	qfxtest::sole_hook init(QFX_HOOK_INIT(audit_rule_init, gen_init));
	qfxtest::sole_hook known(QFX_HOOK_INIT(audit_rule_known, gen_known));
	qfxtest::sole_hook match(QFX_HOOK_INIT(audit_rule_match, gen_match));
	qfxtest::sole_hook free(QFX_HOOK_INIT(audit_rule_free, gen_free));
	qfxtest::sole_hook secid(QFX_HOOK_INIT(task_getsecid, [](struct task_struct *, u32 *id) { *id = 42; }));
	constexpr u32 subj_type = AUDIT_FIELD_SUBJ_PART1 + 2;
	int rules = audit_n_rules;
	// The confined task's user records are dropped; a rule on its calls
	// and one without a label test stand beside it.
	rule_buf drop(AUDIT_FILTER_USER, AUDIT_NEVER);
	drop.str(subj_type, "confined_t", 10);
	ASSERT_EQ(drop.add(), 0);
	rule_buf calls(EXIT);
	calls.field(AUDIT_FIELD_ARCH, AUDIT_EQUAL, 0x40000028).str(subj_type, "confined_t", 10);
	ASSERT_EQ(calls.add(), 0);
	rule_buf plain(AUDIT_FILTER_TYPE, AUDIT_ALWAYS);
	plain.field(AUDIT_FIELD_MSGTYPE, AUDIT_EQUAL, 1234);
	ASSERT_EQ(plain.add(), 0);
	struct audit_krule *untouched = only_rule(AUDIT_FILTER_TYPE);
	EXPECT_EQ(audit_filter(1100, AUDIT_FILTER_USER), 0);

	// A reload: the compiled rules name what is gone until refreshed.
	pm.gen = 2;
	EXPECT_EQ(audit_filter(1100, AUDIT_FILTER_USER), 1);
	EXPECT_EQ(audit_update_qfx_rules(), 0);
	EXPECT_EQ(audit_filter(1100, AUDIT_FILTER_USER), 0);
	EXPECT_EQ(pm.inits, 4);
	EXPECT_TRUE(only_rule(AUDIT_FILTER_TYPE) == untouched);
	EXPECT_EQ(audit_n_rules, rules + 1);
	// The refreshed rules are the ones a listing and a deletion find.
	EXPECT_EQ(drop.del(), 0);
	ASSERT_EQ(drop.add(), 0);

	// A reload without the label: the rules stay, their label tests
	// holding for no one, until a reload brings the label back.
	pm.known = false;
	time_test::pass_jiffies(5 * HZ + 1);
	ovtest_capture_start();
	EXPECT_EQ(audit_update_qfx_rules(), 0);
	EXPECT_FALSE(ovtest_captured_contains("error updating QFX filters"));
	EXPECT_TRUE(only_rule(AUDIT_FILTER_USER) != nullptr);
	EXPECT_TRUE(only_rule(EXIT) != nullptr);
	EXPECT_TRUE(only_rule(AUDIT_FILTER_TYPE) == untouched);
	EXPECT_EQ(audit_n_rules, rules + 1);
	EXPECT_EQ(audit_filter(1100, AUDIT_FILTER_USER), 1);
	pm.known = true;
	pm.gen = 3;
	EXPECT_EQ(audit_update_qfx_rules(), 0);
	EXPECT_EQ(audit_filter(1100, AUDIT_FILTER_USER), 0);
	EXPECT_EQ(plain.del(), 0);
	EXPECT_EQ(drop.del(), 0);
	EXPECT_EQ(calls.del(), 0);
	// Every copy the refreshes replaced is freed through this module,
	// before its hooks go.
	rcu_test::grace_period();
	EXPECT_EQ(pm.frees, pm.inits);
	// Whatever a failure above left behind goes with the test.
	drop.del();
	calls.del();
	rcu_test::grace_period();
}
