// Watermark tuning: min_free_kbytes and the scale factor, the preference
// for an administrator's value, the lowmem reserve ratios and the per-CPU
// list fraction.
#include "mm_env.h"

#include <ovrin/errno.h>
#include <ovrin/string.h>
#include <ovrin/sysctl.h>

using namespace mmtest;

namespace {

// Writes text to a tunable through its handler, as /proc/sys/vm would,
// with the bounds of its row.
int write_tunable(proc_handler_fn *handler, void *data, int maxlen, const char *text, void *min = nullptr,
		  void *max = nullptr)
{
	char buf[64];
	strscpy(buf, text, sizeof(buf));
	struct ctl_table row = {.procname = "t",
				.data = data,
				.maxlen = maxlen,
				.mode = 0644,
				.proc_handler = handler,
				.extra1 = min,
				.extra2 = max};
	size_t len = strlen(buf);
	loff_t pos = 0;
	return handler(&row, 1, buf, &len, &pos);
}

int set_min_free_kbytes(const char *text)
{
	return write_tunable(min_free_kbytes_sysctl_handler, &min_free_kbytes, sizeof(int), text, SYSCTL_ZERO);
}

int set_scale_factor(const char *text)
{
	return write_tunable(watermark_scale_factor_sysctl_handler, &watermark_scale_factor, sizeof(int), text,
			     SYSCTL_ONE, SYSCTL_THREE_THOUSAND);
}

int set_pagelist_fraction(const char *text)
{
	return write_tunable(percpu_pagelist_fraction_sysctl_handler, &percpu_pagelist_fraction, sizeof(int), text,
			     SYSCTL_ZERO);
}

// Restores the tunables and the watermarks computed from them.
class tunables_guard {
public:
	tunables_guard() : min_(min_free_kbytes), user_(user_min_free_kbytes), scale_(watermark_scale_factor) { env(); }
	~tunables_guard()
	{
		min_free_kbytes = min_;
		user_min_free_kbytes = user_;
		watermark_scale_factor = scale_;
		setup_per_zone_wmarks();
		setup_per_zone_lowmem_reserve();
	}

private:
	int min_, user_, scale_;
};

} // namespace

OVTEST(watermarks, min_free_kbytes_sets_the_three_marks)
{
	tunables_guard g;
	struct zone *zone = env();
	unsigned long managed = zone_managed_pages(zone);
	ASSERT_EQ(set_min_free_kbytes("2048"), 0);
	EXPECT_EQ(zone->_watermark[WMARK_MIN], 512UL);
	unsigned long gap = 128 > managed / 1000 ? 128 : managed / 1000;
	EXPECT_EQ(zone->_watermark[WMARK_LOW], 512 + gap);
	EXPECT_EQ(zone->_watermark[WMARK_HIGH], 512 + 2 * gap);
	EXPECT_EQ(totalreserve_pages, 512 + 2 * gap);
	EXPECT_EQ(user_min_free_kbytes, 2048);

	// The scale factor wins once it is larger than a quarter of min.
	EXPECT_EQ(set_scale_factor("3001"), -EINVAL);
	EXPECT_EQ(set_scale_factor("0"), -EINVAL);
	ASSERT_EQ(set_scale_factor("1000"), 0);
	unsigned long scaled = (managed / 10000) * 1000 + (managed % 10000) * 1000 / 10000;
	EXPECT_EQ(zone->_watermark[WMARK_LOW], 512 + scaled);
	EXPECT_EQ(zone->_watermark[WMARK_HIGH], 512 + 2 * scaled);
}

OVTEST(watermarks, administrator_value_is_preferred)
{
	tunables_guard g;
	ASSERT_EQ(set_min_free_kbytes("100000"), 0);
	ovtest_capture_start();
	init_per_zone_wmark_min();
	ovtest_capture_stop();
	EXPECT_EQ(min_free_kbytes, 100000);
	EXPECT_LOGGED("min_free_kbytes is not updated to ");
	EXPECT_LOGGED(" because user defined value 100000 is preferred");

	// A smaller value written by hand is outgrown by the computed one.
	ASSERT_EQ(set_min_free_kbytes("100"), 0);
	init_per_zone_wmark_min();
	EXPECT_GT(min_free_kbytes, 100);
	EXPECT_GE(min_free_kbytes, 128);
}

OVTEST(watermarks, lowmem_reserve_ratio)
{
	tunables_guard g;
	struct zone *zone = env();
	EXPECT_EQ(write_tunable(lowmem_reserve_ratio_sysctl_handler, lowmem_reserve_ratio, sizeof(lowmem_reserve_ratio),
				"-5 0 0\n"),
		  0);
	EXPECT_EQ(lowmem_reserve_ratio[ZONE_NORMAL], 0);
	EXPECT_EQ(zone->lowmem_reserve[ZONE_HIGHMEM], 0L);
	EXPECT_EQ(write_tunable(lowmem_reserve_ratio_sysctl_handler, lowmem_reserve_ratio, sizeof(lowmem_reserve_ratio),
				"32 0 0\n"),
		  0);
	EXPECT_EQ(lowmem_reserve_ratio[ZONE_NORMAL], 32);
	// Nothing above Normal here, so nothing is held back.
	EXPECT_EQ(zone->lowmem_reserve[ZONE_MOVABLE], 0L);
	EXPECT_EQ(zone->lowmem_reserve[ZONE_NORMAL], 0L);
}

OVTEST(watermarks, percpu_pagelist_fraction)
{
	struct zone *zone = env();
	snapshot before = take_snapshot();
	struct per_cpu_pages *pcp = &zone->pageset->pcp;
	unsigned long managed = zone_managed_pages(zone);
	EXPECT_EQ(set_pagelist_fraction("4"), -EINVAL);
	EXPECT_EQ(percpu_pagelist_fraction, 0);
	EXPECT_EQ(pcp->high, 18);

	ASSERT_EQ(set_pagelist_fraction("8"), 0);
	EXPECT_EQ(pcp->high, (int)(managed / 8));
	EXPECT_EQ(pcp->batch, 96);
	ASSERT_EQ(set_pagelist_fraction("4000"), 0);
	EXPECT_EQ(pcp->high, (int)(managed / 4000));
	EXPECT_EQ(pcp->batch, 1);

	ASSERT_EQ(set_pagelist_fraction("0"), 0);
	EXPECT_EQ(pcp->high, 18);
	EXPECT_EQ(pcp->batch, 3);
	expect_no_leak(t, before);
}
