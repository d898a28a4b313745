// The user programs' start-up parsing (usr/include/user/start.h), given
// stacks laid out the way exec lays them out, in the target's word size.
#include "ovtest.h"

#include <usr/include/user/start.h>

namespace {

char arg0[] = "/bin/prog", arg1[] = "-v", arg2[] = "", env0[] = "HOME=/", env1[] = "TERM=vt100";

// argc, argv..., 0, envp..., 0, auxv pairs, AT_NULL, and a word after the
// end that a parser must never take for an entry.
struct stack_case {
	const char *what;
	unsigned long words[16];
	int argc, envc;
	unsigned long auxv_at;
};

} // namespace

OVTEST(user_start, parses_what_exec_leaves)
{
	auto p = [](char *s) { return reinterpret_cast<unsigned long>(s); };
	const stack_case cases[] = {
		{"no arguments, no environment", {0, 0, 0, 0, 0, 6, 4096}, 0, 0, 3},
		{"arguments only", {3, p(arg0), p(arg1), p(arg2), 0, 0, 6, 4096, 0, 0}, 3, 0, 6},
		{"environment only", {0, 0, p(env0), p(env1), 0, 6, 4096, 0, 0}, 0, 2, 5},
		{"both", {1, p(arg0), 0, p(env0), 0, 25, 0x1000, 6, 4096, 0, 0}, 1, 1, 5},
	};
	for (const auto &c : cases) {
		unsigned long words[16];
		__builtin_memcpy(words, c.words, sizeof words);
		struct user_start s;
		user_parse_stack(words, &s);
		EXPECT_EQ(s.argc, c.argc);
		EXPECT_EQ(reinterpret_cast<unsigned long *>(s.argv), &words[1]);
		EXPECT_EQ(s.argv[s.argc], nullptr);
		EXPECT_EQ(reinterpret_cast<unsigned long *>(s.envp), &words[2 + c.argc]);
		EXPECT_EQ(s.envp[c.envc], nullptr);
		EXPECT_EQ(s.auxv, &words[c.auxv_at]);
	}
}

OVTEST(user_start, finds_auxiliary_vector_entries)
{
	// An entry after AT_NULL is not part of the vector.
	const unsigned long auxv[] = {16, 0x1d7, 6, 4096, 25, 0xbefff000, 0, 0, 9, 0x8010};
	static const struct {
		unsigned long type, value;
		int found;
	} cases[] = {{6, 4096, 1}, {16, 0x1d7, 1}, {25, 0xbefff000, 1}, {9, 0, 0}, {33, 0, 0}};
	for (const auto &c : cases) {
		unsigned long v = 0xdead;
		EXPECT_EQ(user_auxv_find(auxv, c.type, &v), c.found);
		EXPECT_EQ(v, c.value);
	}
	const unsigned long empty[] = {0, 0};
	unsigned long v = 1;
	EXPECT_EQ(user_auxv_find(empty, 6, &v), 0);
	EXPECT_EQ(v, 0ul);
}
