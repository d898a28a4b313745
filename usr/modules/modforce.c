/* Forced loads, in a boot of their own: the first one taints the kernel
 * "F" with one "kernel tainted" warning however many symbols it binds
 * unchecked; later ones taint the module and warn no more.  The version
 * magic is skipped on request, and a module without one is loaded by
 * force. */
#include "modlib.h"

#define MODULE_INIT_IGNORE_MODVERSIONS 1
#define MODULE_INIT_IGNORE_VERMAGIC 2

static char buf[256];

static const char *line(const char *name)
{
	return mods_line(name, buf, sizeof buf) ? "(not listed)" : buf;
}

UTEST(ignoring_versions_binds_every_symbol_with_one_warning)
{
	mods_setup();
	UT_EXPECT_EQ(mods_log_count("kernel tainted."), 0);
	UT_EXPECT_EQ(mods_fload("mt_plain", "", MODULE_INIT_IGNORE_MODVERSIONS), 0);
	UT_EXPECT_EQ(mods_log_count("kernel tainted."), 1);
	UT_EXPECT_EQ(mods_log_count("mt_plain: module_layout: kernel tainted."), 1);
	UT_EXPECT(mods_contains(line("mt_plain"), " Live ADDR (FO)"));
	UT_EXPECT_EQ(mods_log_count("mt_plain: loaded x=0"), 1);
	UT_EXPECT_EQ(mods_delete_module("mt_plain", 0), 0);
}

UTEST(a_module_without_version_magic_is_forced)
{
	mods_setup();
	UT_EXPECT_EQ(mods_load("mt_novermagic", ""), 0);
	UT_EXPECT(mods_contains(line("mt_novermagic"), " Live ADDR (FO)"));
	UT_EXPECT_EQ(mods_log_count("kernel tainted."), 1);
	UT_EXPECT_EQ(mods_delete_module("mt_novermagic", 0), 0);
}

UTEST(another_magic_only_when_told_to_ignore_it)
{
	mods_setup();
	UT_EXPECT_EQ(mods_fload("mt_badmagic", "", 0), -ENOEXEC);
	UT_EXPECT_EQ(mods_log_count("mt_badmagic: version magic '4.19.0 SMP mod_unload ARMv7 ' should be "
				    "'5.10.0-0.tvn8.35-marvell mod_unload modversions ARMv5 p2v8 '"),
		     1);
	UT_EXPECT_EQ(mods_fload("mt_badmagic", "", MODULE_INIT_IGNORE_VERMAGIC), 0);
	UT_EXPECT(mods_contains(line("mt_badmagic"), " Live ADDR (FO)"));
	UT_EXPECT_EQ(mods_delete_module("mt_badmagic", 0), 0);
	UT_EXPECT_EQ(mods_fload("mt_badmagic", "", MODULE_INIT_IGNORE_VERMAGIC | MODULE_INIT_IGNORE_MODVERSIONS), 0);
	UT_EXPECT_EQ(mods_delete_module("mt_badmagic", 0), 0);
	UT_EXPECT_EQ(mods_log_count("kernel tainted."), 1);
}

/* Last: once modules are disabled through the setting, nothing loads or
 * goes, and the setting stays. */
UTEST(disabling_modules_later)
{
	mods_setup();
	UT_EXPECT_EQ(mods_load("mt_plain", ""), 0);
	UT_EXPECT_EQ(mods_write("/proc/sys/kernel/modules_disabled", "1"), 1);
	UT_EXPECT_EQ(mods_delete_module("mt_plain", 0), -EPERM);
	UT_EXPECT_EQ(mods_fload("mt_intree", "", 0), -EPERM);
	UT_EXPECT_EQ(mods_write("/proc/sys/kernel/modules_disabled", "0"), -EINVAL);
}
