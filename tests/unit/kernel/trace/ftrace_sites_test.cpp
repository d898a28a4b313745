// Writing profiling call sites where the test image can: a site that
// cannot be read is reported, left alone, and tracing stays off for good.
// (The image's own sites are checked at boot: every one holds the
// no-operation.)
#include "ovtest.h"

#include <asm/insn.h>
#include <asm/module.h>
#include <ovrin/errno.h>
#include <ovrin/ftrace.h>
#include <ovrin/module.h>
#include <ovrin/string.h>

namespace {

constexpr u32 PUSH_LR = 0xe52de004;

// Two "functions" in the test image's memory, which the image cannot
// probe as kernel text: push {lr}; bl __gnu_mcount_nc.
struct fake_module {
	u32 text[4];
	unsigned long sites[2];
	struct module mod;

	void build()
	{
		memset(&mod, 0, sizeof mod);
		for (int f = 0; f < 2; f++) {
			text[2 * f] = PUSH_LR;
			text[2 * f + 1] = u32(arm_gen_branch_link(reinterpret_cast<unsigned long>(&text[2 * f + 1]),
								  reinterpret_cast<unsigned long>(__gnu_mcount_nc)));
			sites[f] = reinterpret_cast<unsigned long>(&text[2 * f + 1]);
		}
		mod.core_layout.base = text;
		mod.core_layout.size = mod.core_layout.text_size = sizeof text;
		mod.ftrace_callsites = sites;
		mod.num_ftrace_callsites = 2;
	}
};

constinit fake_module fm;

} // namespace

OVTEST(ftrace_sites, a_site_that_cannot_be_checked_turns_tracing_off)
{
	ASSERT_EQ(ftrace_is_dead(), 0);
	fm.build();
	u32 before[4];
	memcpy(before, fm.text, sizeof before);
	unsigned long converted = ftrace_update_tot_cnt;
	ftrace_module_init(&fm.mod);
	EXPECT_EQ(ftrace_is_dead(), 1);
	EXPECT_EQ(int(ftrace_bug_type), int(FTRACE_BUG_INIT));
	EXPECT_EQ(memcmp(fm.text, before, sizeof before), 0);
	EXPECT_EQ(ftrace_update_tot_cnt, converted);
	// Recorded all the same, and found from a range over the function.
	EXPECT_EQ(ftrace_location_range(fm.sites[0] - 4, fm.sites[0]), fm.sites[0]);
	// Dead: removal does nothing, and a later module builds nothing.
	ftrace_release_mod(&fm.mod);
	EXPECT_EQ(ftrace_location(fm.sites[1]), fm.sites[1]);
	// Put tracing back for the other tests and drop the records.
	ftrace_disabled = 0;
	ftrace_bug_type = FTRACE_BUG_UNKNOWN;
	ftrace_release_mod(&fm.mod);
	EXPECT_EQ(ftrace_location(fm.sites[0]), 0UL);
	ftrace_update_tot_cnt = converted;
}

OVTEST(ftrace_sites, writes_are_checked_first)
{
	fm.build();
	u32 word = fm.text[1];
	// Unchecked writes go through; checked ones need a readable site.
	EXPECT_EQ(ftrace_modify_code(fm.sites[0], 0, ARM_MCOUNT_NOP, false), 0);
	EXPECT_EQ(fm.text[1], ARM_MCOUNT_NOP);
	EXPECT_EQ(ftrace_modify_code(fm.sites[0], ARM_MCOUNT_NOP, word, true), -EFAULT);
	EXPECT_EQ(fm.text[1], ARM_MCOUNT_NOP);
}
