// Process accounting: the record's encodings (comp_t's thirteen-bit
// mantissa and base-8 exponent, the elapsed time as a single-precision
// float), and the free-space check of the accounting file's file system:
// paused at 2% or less free, resumed at 4% or more, and never paused on a
// file system that reports no blocks at all (ramfs).
#include "ovtest.h"

#include <ovrin/fs.h>
#include <ovrin/string.h>

#include "../../../kernel/acct_internal.h"

OVTEST(acct, comp_t_encoding)
{
	static const struct {
		u32 value;
		comp_t expect;
	} rows[] = {
		{0, 0},
		{8191, 8191},
		// One more needs the exponent: 8192 is 1024 * 8.
		{8192, (1 << 13) | 1024},
		// Rounded up on the last bit shifted out.
		{8196, (1 << 13) | 1025},
		// The largest exponent holds any 32-bit value.
		{0xffffffffu, (7 << 13) | 2048},
	};
	for (const auto &r : rows)
		EXPECT_EQ(encode_comp_t(r.value), r.expect);
	// 65535 = 8191.875 * 8: the mantissa rounds up to 8192, which takes
	// one more step.
	EXPECT_EQ(encode_comp_t(65535), comp_t((2 << 13) | 1024));
}

OVTEST(acct, elapsed_time_as_a_float)
{
	static const struct {
		u64 value;
		float expect;
	} rows[] = {
		{0, 0.0f}, {1, 1.0f}, {100, 100.0f}, {12345, 12345.0f}, {1ull << 40, 1099511627776.0f},
	};
	for (const auto &r : rows) {
		u32 bits = encode_float(r.value), want;
		__builtin_memcpy(&want, &r.expect, sizeof want);
		EXPECT_EQ(bits, want);
	}
}

namespace {

struct kstatfs fs_with(u64 blocks, u64 avail)
{
	struct kstatfs s = {};
	s.f_blocks = blocks;
	s.f_bfree = avail;
	s.f_bavail = avail;
	return s;
}

} // namespace

OVTEST(acct, pauses_and_resumes_with_free_space)
{
	static struct bsd_acct_struct acct;
	acct = {};
	static const struct {
		const char *row;
		u64 blocks, avail;
		bool active;
		const char *logged;
	} rows[] = {
		{"a new file's first check: 3% free is not enough", 100, 3, false, nullptr},
		{"4% free resumes", 100, 4, true, "Process accounting resumed"},
		{"3% free goes on", 100, 3, true, nullptr},
		{"2% free pauses", 100, 2, false, "Process accounting paused"},
		{"3% free stays paused", 100, 3, false, nullptr},
		{"a file system of no blocks resumes", 0, 0, true, "Process accounting resumed"},
		{"and is never paused", 0, 0, true, nullptr},
		{"at any later check", 0, 0, true, nullptr},
	};
	for (const auto &r : rows) {
		t->context = r.row;
		struct kstatfs s = fs_with(r.blocks, r.avail);
		ovtest_capture_start();
		acct_update_active(&acct, &s);
		ovtest_capture_stop();
		EXPECT_EQ(acct.active, r.active);
		if (r.logged)
			EXPECT_LOGGED(r.logged);
		else
			EXPECT_FALSE(ovtest_captured_contains("Process accounting"));
	}
	t->context = nullptr;
}
