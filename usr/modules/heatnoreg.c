/* The temperature sensor's module on a board whose sensor node has no
 * register: the driver loads, its probe fails on the missing resource,
 * and no zone is registered. */
#include "modlib.h"

UTEST(probe_fails_without_a_register)
{
	mods_setup();
	int before = mods_log_count("heatprobe");
	UT_EXPECT_EQ(mods_fload("heatprobe", "", 0), 0);
	char type[32];
	for (int i = 0; i < 8; i++) {
		char path[64];
		user_snprintf(path, sizeof path, "/sys/class/thermal/thermal_zone%d/type", i);
		if (mods_read(path, type, sizeof type) > 0 && !strcmp(type, "heatprobe\n"))
			utest_fail(__FILE__, __LINE__, path, "a zone was registered");
	}
	UT_EXPECT(mods_log_count("heatprobe") > before);
	UT_EXPECT_EQ(mods_delete_module("heatprobe", RMMOD_FLAGS), 0);
}
