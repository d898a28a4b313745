// The SoC bus: a description kept early until the bus exists (a second
// one refused), registered with the bus, files only for the strings it
// has, and glob matching of drivers' tables against it.
#include "dm_fixture.h"

#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/sys_soc.h>

using namespace dmtest;

OVTEST(soc, early_description_then_the_bus)
{
	ready();
	static struct soc_device_attribute kirkwood = {.family = "Marvell", .soc_id = "88f6281-A0"};
	static struct soc_device_attribute other = {.machine = "x"};
	static const struct soc_device_attribute by_prefix[] = {{.soc_id = "88f6281*", .data = &kirkwood}, {}};
	static const struct soc_device_attribute by_machine[] = {{.machine = "*"}, {}};

	EXPECT_TRUE(soc_device_match(by_prefix) == nullptr);
	EXPECT_TRUE(soc_device_register(&kirkwood) == nullptr);
	struct soc_device *second = soc_device_register(&other);
	EXPECT_TRUE(IS_ERR(second) && PTR_ERR(second) == -EBUSY);
	// Before the bus: matched against the early description.
	EXPECT_TRUE(soc_device_match(by_prefix) == &by_prefix[0]);
	EXPECT_TRUE(soc_device_match(by_machine) == nullptr);

	ASSERT_EQ(soc_bus_register(), 0);
	static char buf[32];
	EXPECT_EQ(read(nullptr, "devices/soc0/soc_id", buf, sizeof buf), 11);
	EXPECT_STREQ(buf, "88f6281-A0\n");
	EXPECT_TRUE(exists(nullptr, "devices/soc0/family"));
	EXPECT_FALSE(exists(nullptr, "devices/soc0/machine"));
	EXPECT_FALSE(exists(nullptr, "devices/soc0/revision"));
	EXPECT_TRUE(soc_device_match(by_prefix) == &by_prefix[0]);
	// A pattern on a string the SoC does not have never matches.
	EXPECT_TRUE(soc_device_match(by_machine) == nullptr);

	// A later description is registered at once, with the next number.
	struct soc_device *s1 = soc_device_register(&other);
	ASSERT_TRUE(!IS_ERR_OR_NULL(s1));
	EXPECT_STREQ(dev_name(soc_device_to_device(s1)), "soc1");
	EXPECT_TRUE(soc_device_match(by_machine) == &by_machine[0]);
	soc_device_unregister(s1);
}
