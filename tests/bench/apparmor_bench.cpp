// AppArmor's automata: the cost of one input byte of a match, on an
// automaton with equivalence classes, once through plain states and once
// through states that take each byte from a diff-encoded parent.
#include "bench.h"
#include "../unit/security/apparmor_dfa_fixture.h"

#include <ovrin/err.h>

using namespace aadfa_test;

namespace {

alignas(8) u8 blob[4096];

// States 1-5 cycle on the text's bytes (x y z a b), each byte to the next
// state; with parents, states 2-5 own no slot and ask state 1, which sends
// every byte on to state 2.
void match_bytes(struct ovtest *t, const char *name, bool parents)
{
	static fixture f;
	f.init(6, parents ? YYTH_FLAG_DIFF_ENCODE : 0);
	const char cycle[] = "xyzab";
	for (u32 s = 1; s <= 5; s++) {
		for (u32 i = 0; i < 5; i++) {
			if (parents && s != 1)
				continue;
			f.edge(s, cycle[i], parents ? 2 : (s % 5) + 1);
		}
		if (parents && s != 1)
			f.parent(s, 1);
	}
	struct aa_dfa *dfa = aa_dfa_unpack(blob, f.encode(blob, sizeof(blob)), 0x1104);
	ASSERT_TRUE(!IS_ERR(dfa));
	static char text[1025];
	for (u32 i = 0; i < 1024; i++)
		text[i] = cycle[i % 5];
	constexpr unsigned ROUNDS = 8;
	aa_state_t state = 0;
	ovbench_start();
	for (unsigned r = 0; r < ROUNDS; r++)
		state += aa_dfa_match(dfa, DFA_START, text);
	ovbench_stop(name, ROUNDS * 1024, "byte");
	EXPECT_NE(state, 0u);
	ovbench_keep(state);
	aa_put_dfa(dfa);
}

} // namespace

OVTEST(bench, apparmor_dfa_match_byte)
{
	match_bytes(t, "apparmor.dfa_match_byte", false);
}

OVTEST(bench, apparmor_dfa_match_byte_parent)
{
	match_bytes(t, "apparmor.dfa_match_byte_parent", true);
}
