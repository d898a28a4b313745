// AppArmor's automata: which table sets are refused (and that a refused one
// leaves nothing allocated), how a diff-encoded state shares its parents'
// transitions in every matcher, leftmatch's literal count, the bound on a
// cycle of parents, and the two built-in automata.
#include "ovtest.h"

#include <ovrin/cred.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/printk.h>
#include <ovrin/string.h>

#include "../mm/slab_hooks.h"
#include "apparmor_dfa_fixture.h"
#include "security/apparmor/file.h"
#include "security/apparmor/perms.h"

using namespace aadfa_test;

namespace {

// 0 dead; 1 owns x -> 5 and y -> 2; 4 -> 3 -> 2 -> 1 is a chain of
// diff-encoded parents (4 owns only z -> 1); 5 accepts; 6 and 7 are plain.
void diff_chain(fixture &f)
{
	f.init(8, YYTH_FLAG_DIFF_ENCODE);
	f.edge(1, 'x', 5);
	f.edge(1, 'y', 2);
	f.parent(2, 1);
	f.parent(3, 2);
	f.parent(4, 3);
	f.edge(4, 'z', 1);
	f.accept[5] = 1;
	f.edge(6, 'a', 7);
}

constexpr int verified = 0x1104;

alignas(8) u8 blob[4096];

struct aa_dfa *unpack(fixture &f, int flags = verified)
{
	size_t len = f.encode(blob, sizeof(blob));
	return aa_dfa_unpack(blob, len, flags);
}

} // namespace

OVTEST(apparmor_dfa, refused_table_sets_leave_nothing)
{
	static fixture f;
	struct {
		const char *name;
		void (*spoil)(fixture &);
	} cases[] = {
		{"15 bytes", [](fixture &g) { g.cut = 15; }},
		{"wrong magic", [](fixture &g) { g.magic = 0x1B5E783E; }},
		{"header beyond the blob", [](fixture &g) { g.hsize = 100000; }},
		{"header flags 4", [](fixture &g) { g.hflags |= 4; }},
		{"table of no entries", [](fixture &g) { g.extra_id = 5, g.extra_count = 0; }},
		{"width 3", [](fixture &g) { g.extra_id = 1, g.extra_width = 3; }},
		{"id 0", [](fixture &g) { g.extra_id = 0; }},
		{"id 6", [](fixture &g) { g.extra_id = 6; }},
		{"id 9", [](fixture &g) { g.extra_id = 9; }},
		{"id 10", [](fixture &g) { g.extra_id = 10; }},
		{"second accept table", [](fixture &g) { g.extra_id = 1, g.extra_width = 4, g.extra_count = 8; }},
		// The last table's entries are all there, its padding is not.
		{"padded length past the end", [](fixture &g) { g.short_by = 3; }},
		{"1 stray byte", [](fixture &g) { g.stray = 1; }},
		{"11 stray bytes", [](fixture &g) { g.stray = 11; }},
		{"16-bit accept where 32 is asked", [](fixture &g) { g.accept_width = 2; }},
		{"255 equivalence classes", [](fixture &g) { g.ec_count = 255; }},
		{"no base table", [](fixture &g) { g.drop_base = true; }},
		{"slots past the transition tables",
		 [](fixture &g) { g.base[7] = (g.base[7] & ~BASE_INDEX_MASK) | (g.trans - 255); }},
		{"own parent", [](fixture &g) { g.parent(3, 3); }},
		{"invalid base flag", [](fixture &g) { g.base[6] |= MARK_DIFF_ENCODE; }},
		{"diff-encoded without header flag", [](fixture &g) { g.hflags = 0; }},
		{"out-of-band slot 0",
		 [](fixture &g) { g.hflags |= YYTH_FLAG_OOB_TRANS, g.base[0] |= MATCH_FLAG_OOB_TRANSITION; }},
		{"out-of-band without header flag", [](fixture &g) { g.base[6] |= MATCH_FLAG_OOB_TRANSITION; }},
		{"target out of range", [](fixture &g) { g.next[6 * nclasses + 1] = 8; }},
		{"owner out of range", [](fixture &g) { g.check[6 * nclasses + 1] = 8; }},
		{"plain default out of range", [](fixture &g) { g.def[6] = 8; }},
		// A parent must be a state too, and a chain of parents must end.
		{"parent out of range", [](fixture &g) { g.parent(3, 200); }},
		{"parents 5 and 7 in a cycle", [](fixture &g) { g.parent(5, 7), g.parent(7, 5); }},
		{"three parents in a cycle", [](fixture &g) { g.parent(5, 7), g.parent(7, 6), g.parent(6, 5); }},
	};
	for (auto &c : cases) {
		diff_chain(f);
		c.spoil(f);
		long before = stub_slab_outstanding();
		struct aa_dfa *dfa = unpack(f);
		if (!IS_ERR(dfa)) {
			ovtest_printf("  accepted: %s\n", c.name);
			aa_put_dfa(dfa);
		}
		EXPECT_EQ(PTR_ERR(dfa), -EPROTO);
		EXPECT_EQ(stub_slab_outstanding(), before);
	}

	// The set they were spoilt from is sound, and so is a chain of parents
	// from low to high numbers.
	diff_chain(f);
	struct aa_dfa *dfa = unpack(f);
	ASSERT_TRUE(!IS_ERR(dfa));
	aa_put_dfa(dfa);
	diff_chain(f);
	f.parent(5, 7);
	f.parent(6, 7);
	dfa = unpack(f);
	EXPECT_TRUE(!IS_ERR(dfa));
	if (!IS_ERR(dfa))
		aa_put_dfa(dfa);
}

OVTEST(apparmor_dfa, invalid_states_are_named_in_the_log)
{
	static fixture f;
	struct {
		void (*spoil)(fixture &);
		const char *message;
	} cases[] = {
		{[](fixture &g) { g.base[6] |= 0x01000000; }, "AppArmor DFA state with invalid match flags"},
		{[](fixture &g) { g.hflags = 0; }, "AppArmor DFA diff encoded transition state without header flag"},
		{[](fixture &g) { g.hflags |= YYTH_FLAG_OOB_TRANS, g.base[0] |= MATCH_FLAG_OOB_TRANSITION; },
		 "AppArmor DFA out of bad transition out of range"},
		{[](fixture &g) { g.base[6] |= MATCH_FLAG_OOB_TRANSITION; },
		 "AppArmor DFA out of bad transition state without header flag"},
		{[](fixture &g) { g.base[7] = g.trans - 255; }, "AppArmor DFA next/check upper bounds error"},
	};
	for (auto &c : cases) {
		diff_chain(f);
		c.spoil(f);
		ovtest_capture_start();
		struct aa_dfa *dfa = unpack(f);
		// The messages but the last leave their line open: the next
		// record closes it.
		pr_info("apparmor_dfa: case done\n");
		ovtest_capture_stop();
		EXPECT_EQ(PTR_ERR(dfa), -EPROTO);
		EXPECT_LOGGED(c.message);
	}
}

// A byte a state has no slot for is tried at its parent, and at the
// parent's parent, and consumed once: every matcher lands where
// aa_dfa_next does.
OVTEST(apparmor_dfa, every_matcher_walks_diff_encoded_parents)
{
	static fixture f;
	diff_chain(f);
	struct aa_dfa *dfa = unpack(f);
	ASSERT_TRUE(!IS_ERR(dfa));

	EXPECT_EQ(aa_dfa_next(dfa, 4, 'x'), 5u);
	EXPECT_EQ(aa_dfa_next(dfa, 4, 'z'), 1u);
	EXPECT_EQ(aa_dfa_next(dfa, 3, 'y'), 2u);
	EXPECT_EQ(aa_dfa_match(dfa, 4, "x"), 5u);
	EXPECT_EQ(aa_dfa_match(dfa, 4, "zx"), 5u);
	EXPECT_EQ(aa_dfa_match_len(dfa, 4, "x\0", 1), 5u);
	EXPECT_EQ(aa_dfa_match_len(dfa, 4, "yx", 2), 5u);
	// A counted match takes a NUL as a byte like any other (here into the
	// dead state); a string match stops at it.
	EXPECT_EQ(aa_dfa_match_len(dfa, 1, "y\0x", 3), 0u);
	EXPECT_EQ(aa_dfa_match(dfa, 1, "y\0x"), 2u);

	const char *text = "xy";
	const char *pos = nullptr;
	EXPECT_EQ(aa_dfa_match_until(dfa, 4, text, &pos), 5u);
	EXPECT_EQ(pos, text + 1);
	pos = nullptr;
	EXPECT_EQ(aa_dfa_matchn_until(dfa, 4, text, 2, &pos), 5u);
	EXPECT_EQ(pos, text + 1);
	unsigned int count = 99;
	EXPECT_EQ(aa_dfa_leftmatch(dfa, 4, "x", &count), 5u);
	EXPECT_EQ(count, 1u);

	// Start 0 is no match, whatever the text.
	EXPECT_EQ(aa_dfa_match(dfa, 0, "x"), 0u);
	EXPECT_EQ(aa_dfa_match_len(dfa, 0, "x", 1), 0u);
	pos = text;
	EXPECT_EQ(aa_dfa_matchn_until(dfa, 0, text, 2, &pos), 0u);
	EXPECT_EQ(pos, nullptr);
	EXPECT_EQ(aa_dfa_leftmatch(dfa, 0, "x", &count), 0u);
	EXPECT_EQ(count, 0u);
	// n = 0 reads nothing.
	EXPECT_EQ(aa_dfa_matchn_until(dfa, 4, text, 0, &pos), 4u);
	EXPECT_EQ(pos, text);
	aa_put_dfa(dfa);
}

// A set nobody verified may still hold a cycle of parents: a match ends
// in "no match" instead of walking it for ever.
OVTEST(apparmor_dfa, unverified_parent_cycle_ends)
{
	static fixture f;
	diff_chain(f);
	f.parent(5, 7);
	f.parent(7, 5);
	struct aa_dfa *dfa = unpack(f, 0x104);
	ASSERT_TRUE(!IS_ERR(dfa));
	EXPECT_EQ(aa_dfa_match(dfa, 5, "y"), 0u);
	EXPECT_EQ(aa_dfa_next(dfa, 7, 'x'), 0u);
	aa_put_dfa(dfa);
}

OVTEST(apparmor_dfa, out_of_band_transition)
{
	static fixture f;
	diff_chain(f);
	f.hflags |= YYTH_FLAG_OOB_TRANS;
	f.base[6] |= MATCH_FLAG_OOB_TRANSITION;
	// The slot below state 6's first one is 5's last (class 5, 'b').
	f.check[6 * nclasses - 1] = 6;
	f.next[6 * nclasses - 1] = 7;
	struct aa_dfa *dfa = unpack(f);
	ASSERT_TRUE(!IS_ERR(dfa));
	EXPECT_EQ(aa_dfa_outofband_transition(dfa, 6), 7u);
	EXPECT_EQ(aa_dfa_outofband_transition(dfa, 5), 0u);
	EXPECT_EQ(aa_dfa_next(dfa, 6, 'a'), 7u);
	aa_put_dfa(dfa);
}

// leftmatch counts the bytes that led to ever higher states and, when a
// byte leads back, takes off what its ring of the last states says the
// loop repeats.  The ring's position advances under the mask 23, so after
// slot 7 it is back at slot 0 (8 AND 23 = 0): only the last eight states
// are searched.
OVTEST(apparmor_dfa, leftmatch_ring_wraps_under_mask_23)
{
	static fixture f;
	f.init(27);
	for (u32 i = 1; i < 26; i++)
		f.edge(i, 'a', i + 1);
	f.edge(26, 'b', 20);
	f.edge(5, 'b', 3);
	f.edge(11, 'b', 3);
	f.accept[20] = 1;
	struct aa_dfa *dfa = unpack(f);
	ASSERT_TRUE(!IS_ERR(dfa));

	struct {
		aa_state_t start;
		const char *text;
		aa_state_t state;
		unsigned int count;
	} cases[] = {
		{1, "aaaaaaaaaaaaaaaaaaaaaaaaa", 26, 25},
		// The length wraps as the position does: after 25 steps up it is
		// 1, so only the two newest entries are searched, and taken off.
		{1, "aaaaaaaaaaaaaaaaaaaaaaaaab", 20, 23},
		// Ten steps up leave states 9, 10 and 11 in slots 0-2, none of them
		// 3: all three are taken off.
		{1, "aaaaaaaaaab", 3, 7},
		// Back to state 3, two entries behind the newest.
		{1, "aaaab", 3, 2},
		{1, "aaaaba", 4, 2},
		// A byte with no transition ends in state 0, which matched nothing.
		{1, "aax", 0, 0},
		// A first step back matched no literal byte: nothing to take off.
		{26, "b", 20, 0},
	};
	for (auto &c : cases) {
		unsigned int count = 99;
		EXPECT_EQ(aa_dfa_leftmatch(dfa, c.start, c.text, &count), c.state);
		EXPECT_EQ(count, c.count);
	}
	aa_put_dfa(dfa);
}

OVTEST(apparmor_dfa, builtin_automata)
{
	struct aa_dfa *saved_null = nulldfa, *saved_split = stacksplitdfa;
	nulldfa = stacksplitdfa = nullptr;
	ASSERT_EQ(aa_setup_dfa_engine(), 0);
	ASSERT_TRUE(nulldfa && stacksplitdfa);

	EXPECT_EQ(aa_dfa_match(nulldfa, DFA_START, "/etc/passwd"), 0u);
	EXPECT_EQ(aa_dfa_accept(nulldfa, DFA_START), 0u);

	struct {
		const char *text;
		int n;
		aa_state_t state;
		int stop;
	} cases[] = {
		{"a//&b", 5, 5, 4}, {"//&", 3, 2, 3}, {"ab//&:ns:c", 10, 5, 5}, {"a/&b", 4, 2, 4}, {"a//b", 4, 2, 4},
	};
	for (auto &c : cases) {
		const char *pos = nullptr;
		EXPECT_EQ(aa_dfa_matchn_until(stacksplitdfa, DFA_START, c.text, c.n, &pos), c.state);
		EXPECT_EQ(pos - c.text, c.stop);
	}
	aa_teardown_dfa_engine();
	EXPECT_EQ(nulldfa, nullptr);
	nulldfa = saved_null;
	stacksplitdfa = saved_split;
}

// A file rule's accept word holds the owner's rights in its low bits and
// everyone else's 14 bits up: the owner's apply when the caller's
// filesystem uid owns the object, whatever its real uid.
OVTEST(apparmor_dfa, file_rights_of_the_owner_follow_the_filesystem_uid)
{
	static fixture f;
	f.init(3);
	f.accept[2] = AA_PERM_READ | (AA_PERM_WRITE << 14);
	struct aa_dfa *dfa = unpack(f);
	ASSERT_TRUE(!IS_ERR_OR_NULL(dfa));
	const struct path_cond cond = {make_kuid(&init_user_ns, 1000), 0};
	static const struct {
		unsigned int uid, fsuid;
		u32 granted, refused;
	} rows[] = {
		{0, 1000, AA_PERM_READ, AA_PERM_WRITE},
		{1000, 0, AA_PERM_WRITE, AA_PERM_READ},
	};
	for (const auto &r : rows) {
		struct cred *c = prepare_creds();
		ASSERT_TRUE(c != nullptr);
		c->uid = make_kuid(&init_user_ns, r.uid);
		c->fsuid = make_kuid(&init_user_ns, r.fsuid);
		const struct cred *old = override_creds(c);
		struct aa_perms perms = aa_compute_fperms(dfa, 2, &cond);
		revert_creds(old);
		put_cred(c);
		EXPECT_EQ(perms.allow & r.granted, r.granted);
		EXPECT_EQ(perms.allow & r.refused, 0u);
	}
	aa_put_dfa(dfa);
}
