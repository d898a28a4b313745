/* With "nomodule" on the command line no module is loaded or removed. */
#include "modlib.h"

UTEST(nothing_loads_or_goes)
{
	mods_setup();
	UT_EXPECT_EQ(mods_load("mt_plain", ""), -EPERM);
	UT_EXPECT_EQ(mods_fload("mt_plain", "", 0), -EPERM);
	UT_EXPECT_EQ(mods_delete_module("mt_plain", 0), -EPERM);
	/* Refused before the arguments are looked at. */
	UT_EXPECT_EQ(mods_init_module((const void *)16, 1, (const char *)16), -EPERM);
}

/* Its setting shows it, and never goes back. */
UTEST(the_setting_is_a_latch)
{
	char text[8];
	mods_setup();
	UT_EXPECT(mods_read("/proc/sys/kernel/modules_disabled", text, sizeof text) > 0);
	UT_EXPECT_STREQ(text, "1\n");
	UT_EXPECT_EQ(mods_write("/proc/sys/kernel/modules_disabled", "0"), -EINVAL);
	UT_EXPECT_EQ(mods_write("/proc/sys/kernel/modules_disabled", "1"), 1);
}
