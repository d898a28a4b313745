// Shell-style matching: stars with their single return point, classes
// with ranges, negation and a leading ']', escapes, and an unclosed class
// taken literally.
#include "ovtest.h"

#include <ovrin/glob.h>

OVTEST(glob, match_table)
{
	static const struct {
		const char *pat;
		const char *str;
		bool match;
	} cases[] = {
		{"a*b?c", "axxbyc", true},
		{"a*b?c", "abc", false},
		{"[!a-c]x", "dx", true},
		{"[!a-c]x", "bx", false},
		{"[a", "[a", true},
		{"[a", "a", false},
		{"[]x]", "]", true},
		{"[a-]", "-", true},
		{"\\*", "*", true},
		{"\\*", "a", false},
		{"*", "", true},
		{"?", "", false},
		{"88f6281*", "88f6281-A0", true},
		{"*a*a*a", "aaaa", true},
		{"*ab", "aab", true},
		{"abc", "abcd", false},
	};
	for (const auto &c : cases) {
		t->context = c.pat;
		EXPECT_EQ(glob_match(c.pat, c.str), c.match);
	}
}
