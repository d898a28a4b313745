// Line commands as a command file's write gives them: lines cut at
// newlines, also where a chunk of the copy ends, comments dropped, lines
// without words skipped, the maker's error stopping the rest, and a line
// too long for one chunk refused.
#include "ovtest.h"

#include <ovrin/errno.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/trace.h>

namespace {

// What the maker was given: every line's words joined by "|", lines by
// ";", and the line at which it answers an error.
char made[256];
unsigned calls;
unsigned fail_at;

int maker(int argc, char **argv)
{
	calls++;
	for (int i = 0; i < argc; i++) {
		if (i)
			strlcat(made, "|", sizeof made);
		// A long word stands in by its length.
		if (strlen(argv[i]) > 16) {
			char n[16];
			snprintf(n, sizeof n, "<%u>", unsigned(strlen(argv[i])));
			strlcat(made, n, sizeof made);
		} else {
			strlcat(made, argv[i], sizeof made);
		}
	}
	strlcat(made, ";", sizeof made);
	return calls == fail_at ? -EBUSY : 0;
}

long parse(const char *text, size_t len)
{
	made[0] = '\0';
	calls = 0;
	return trace_parse_run_command(nullptr, ovtest_user(text), len, nullptr, maker);
}

} // namespace

OVTEST(trace_run_command, lines_words_and_comments)
{
	fail_at = 0;
	static const struct {
		const char *text;
		long result; // -1: the text's length
		const char *made;
	} rows[] = {
		{"p:grp/ev do_sys_open dfd=%r0\n", -1, "p:grp/ev|do_sys_open|dfd=%r0;"},
		{"a b\n# all comment\n   \n\tc  d e # tail\nlast", -1, "a|b;c|d|e;last;"},
		{"\n\n", -1, ""},
		{"one#two three\n", -1, "one;"},
	};
	for (const auto &r : rows) {
		t->context = r.text;
		size_t len = strlen(r.text);
		EXPECT_EQ(parse(r.text, len), r.result < 0 ? long(len) : r.result);
		EXPECT_STREQ(made, r.made);
	}
	t->context = nullptr;
	// The maker's error ends the write: the later lines are not made.
	fail_at = 2;
	EXPECT_EQ(parse("x\ny\nz\n", 6), -EBUSY);
	EXPECT_STREQ(made, "x;y;");
	fail_at = 0;
	// A single line's words, without the file.
	made[0] = '\0';
	calls = 0;
	EXPECT_EQ(trace_run_command("  ", maker), 0);
	EXPECT_EQ(calls, 0u);
	EXPECT_EQ(trace_run_command("r  s", maker), 0);
	EXPECT_STREQ(made, "r|s;");
}

OVTEST(trace_run_command, lines_across_chunks_and_one_too_long)
{
	fail_at = 0;
	const size_t size = 6000;
	char *text = static_cast<char *>(kmalloc(size, GFP_KERNEL));
	ASSERT_TRUE(text != nullptr);
	// A 4000-byte word, then one of 200 that straddles the 4095-byte
	// chunk: it is read again whole from the next chunk.
	memset(text, 'a', 4000);
	text[4000] = '\n';
	memset(text + 4001, 'b', 200);
	text[4201] = '\n';
	EXPECT_EQ(parse(text, 4202), 4202);
	EXPECT_STREQ(made, "<4000>;<200>;");
	// A line that fills a chunk alone is refused, the lines before it made.
	memcpy(text, "ok\n", 3);
	memset(text + 3, 'c', size - 3);
	text[size - 1] = '\n';
	ovtest_capture_start();
	EXPECT_EQ(parse(text, size), -EINVAL);
	ovtest_capture_stop();
	EXPECT_LOGGED("Line length is too long: Should be less than 4094\n");
	EXPECT_STREQ(made, "ok;");
	kfree(text);
}
