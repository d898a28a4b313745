// Writing profiling call sites where the test image can: a site that
// cannot be read is reported, left alone, and tracing stays off for good.
// (The image's own sites are checked at boot: every one holds the
// no-operation.)
#include "ovtest.h"

#include <asm/insn.h>
#include <asm/module.h>
#include <ovrin/errno.h>
#include <ovrin/filter.h>
#include <ovrin/kallsyms.h>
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
	ftrace_enabled = 1;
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

namespace {

// Two traced functions of the image standing in for a module's init
// text: their sites are recorded from a table of the module's.
struct image_functions_module {
	unsigned long fn[2];
	unsigned long sites[2];
	struct module mod;

	bool build()
	{
		fn[0] = reinterpret_cast<unsigned long>(bpf_set_hash);
		fn[1] = reinterpret_cast<unsigned long>(bpf_skb_change_type);
		if (fn[0] > fn[1]) {
			unsigned long t = fn[0];
			fn[0] = fn[1];
			fn[1] = t;
		}
		memset(&mod, 0, sizeof mod);
		strscpy(mod.name, "fakemod", sizeof mod.name);
		for (int i = 0; i < 2; i++) {
			sites[i] = fn[i] + 4;
			// The prologue: push {lr}; bl __gnu_mcount_nc.
			if (*reinterpret_cast<const u32 *>(fn[i]) != PUSH_LR ||
			    *reinterpret_cast<const u32 *>(sites[i]) !=
				    u32(arm_gen_branch_link(sites[i],
							    reinterpret_cast<unsigned long>(__gnu_mcount_nc))))
				return false;
		}
		mod.init_layout.base = reinterpret_cast<void *>(fn[0]);
		mod.init_layout.size = mod.init_layout.text_size = unsigned(fn[1] + 8 - fn[0]);
		mod.ftrace_callsites = sites;
		mod.num_ftrace_callsites = 2;
		return true;
	}

	// Records made; the image's text cannot be checked here, so the
	// conversion reports and tracing is put back on.
	void record()
	{
		ftrace_module_init(&mod);
		ftrace_disabled = 0;
		ftrace_enabled = 1;
		ftrace_bug_type = FTRACE_BUG_UNKNOWN;
	}

	void free_init()
	{
		ftrace_free_mem(&mod, mod.init_layout.base,
				static_cast<u8 *>(mod.init_layout.base) + mod.init_layout.size);
	}
};

image_functions_module ifm;

int records_at(const unsigned long *ips, int n)
{
	int found = 0;
	for (struct ftrace_rec_iter *iter = ftrace_rec_iter_start(); iter; iter = ftrace_rec_iter_next(iter)) {
		for (int i = 0; i < n; i++)
			found += ftrace_rec_iter_record(iter)->ip == ips[i];
	}
	return found;
}

} // namespace

OVTEST(ftrace_sites, freed_module_init_text_keeps_its_names_for_clients)
{
	ASSERT_TRUE(ifm.build());
	unsigned long converted = ftrace_update_tot_cnt;
	ifm.record();
	EXPECT_EQ(records_at(ifm.sites, 2), 2);
	EXPECT_EQ(ftrace_location(ifm.fn[1]), ifm.sites[1]);

	// With a client registered, the freed functions keep their names.
	u32 client;
	ftrace_ops_list = reinterpret_cast<struct ftrace_ops *>(&client);
	ifm.free_init();
	ftrace_ops_list = &ftrace_list_end;
	EXPECT_EQ(records_at(ifm.sites, 2), 0);
	EXPECT_EQ(ftrace_location(ifm.sites[0]), 0UL);

	char sym[KSYM_NAME_LEN];
	unsigned long size = 0, off = 0;
	char *modname = nullptr;
	const char *name = ftrace_mod_address_lookup(reinterpret_cast<unsigned long>(bpf_set_hash) + 8, &size, &off,
						     &modname, sym);
	ASSERT_TRUE(name);
	EXPECT_STREQ(name, "bpf_set_hash");
	EXPECT_EQ(off, 8UL);
	EXPECT_GT(size, 8UL);
	EXPECT_STREQ(modname, "fakemod");
	EXPECT_FALSE(ftrace_mod_address_lookup(ifm.fn[1] + 0x100000, &size, &off, &modname, sym));

	// Numbered across the saved functions, nothing after them.
	unsigned long seen_addrs = 0;
	for (unsigned int n = 0; n < 2; n++) {
		unsigned long value = 0;
		char type = 0, module_name[MODULE_NAME_LEN];
		int exported = 0;
		ASSERT_EQ(ftrace_mod_get_kallsym(n, &value, &type, sym, module_name, &exported), 0);
		EXPECT_TRUE(value == ifm.fn[0] || value == ifm.fn[1]);
		seen_addrs ^= value;
		EXPECT_EQ(type, 'T');
		EXPECT_STREQ(module_name, "fakemod");
		EXPECT_EQ(exported, 1);
	}
	EXPECT_EQ(seen_addrs, ifm.fn[0] ^ ifm.fn[1]);
	unsigned long value;
	char type, module_name[MODULE_NAME_LEN];
	int exported;
	EXPECT_EQ(ftrace_mod_get_kallsym(2, &value, &type, sym, module_name, &exported), -ERANGE);

	// The module goes: so do its names.
	ftrace_release_mod(&ifm.mod);
	EXPECT_FALSE(ftrace_mod_address_lookup(ifm.fn[0] + 8, &size, &off, &modname, sym));
	EXPECT_EQ(ftrace_mod_get_kallsym(0, &value, &type, sym, module_name, &exported), -ERANGE);

	// Without a client nothing is kept.
	ifm.record();
	ifm.free_init();
	EXPECT_EQ(records_at(ifm.sites, 2), 0);
	EXPECT_FALSE(ftrace_mod_address_lookup(ifm.fn[0] + 8, &size, &off, &modname, sym));
	ftrace_release_mod(&ifm.mod);
	ftrace_update_tot_cnt = converted;
}
