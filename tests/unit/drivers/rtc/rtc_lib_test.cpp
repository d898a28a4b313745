// Calendar arithmetic of the RTC class: seconds to dates across leap days
// and back, the validity test's refusals, day-of-year counts and the
// nanosecond conversions' saturation and rounding.
#include "ovtest.h"

#include <ovrin/errno.h>
#include <ovrin/rtc.h>

namespace {

struct date_row {
	time64_t secs;
	int year, mon, mday, hour, min, sec, wday, yday;
};

constexpr date_row dates[] = {
	{0, 70, 0, 1, 0, 0, 0, 4, 1},
	{951782400, 100, 1, 29, 0, 0, 0, 2, 60}, // 2000-02-29: 2000 is a leap year
	{951868800, 100, 2, 1, 0, 0, 0, 3, 61},
	{1709164800, 124, 1, 29, 0, 0, 0, 4, 60},      // 2024-02-29
	{1735689599, 124, 11, 31, 23, 59, 59, 2, 366}, // last second of leap year 2024
	{4107542400, 200, 2, 1, 0, 0, 0, 1, 60},       // 2100-03-01 follows 02-28: 2100 is not
	{2147483648, 138, 0, 19, 3, 14, 8, 2, 19},
};

} // namespace

OVTEST(rtc_lib, seconds_to_dates_and_back)
{
	for (const auto &r : dates) {
		struct rtc_time tm;
		rtc_time64_to_tm(r.secs, &tm);
		EXPECT_EQ(tm.tm_year, r.year);
		EXPECT_EQ(tm.tm_mon, r.mon);
		EXPECT_EQ(tm.tm_mday, r.mday);
		EXPECT_EQ(tm.tm_hour, r.hour);
		EXPECT_EQ(tm.tm_min, r.min);
		EXPECT_EQ(tm.tm_sec, r.sec);
		EXPECT_EQ(tm.tm_wday, r.wday);
		EXPECT_EQ(tm.tm_yday, r.yday);
		EXPECT_EQ(tm.tm_isdst, 0);
		EXPECT_EQ(rtc_valid_tm(&tm), 0);
		EXPECT_EQ(rtc_tm_to_time64(&tm), r.secs);
	}
	EXPECT_EQ(rtc_year_days(1, 2, 2024), 60);
	EXPECT_EQ(rtc_year_days(1, 2, 2023), 59);
	EXPECT_EQ(rtc_month_days(1, 1900), 28);
	EXPECT_EQ(rtc_month_days(1, 2000), 29);
}

OVTEST(rtc_lib, validity_refuses_what_is_no_time)
{
	struct row {
		int year, mon, mday, hour, min, sec, expect;
	};
	constexpr row rows[] = {
		{100, 1, 29, 0, 0, 0, 0},	   // 2000-02-29
		{124, 1, 29, 0, 0, 0, 0},	   // 2024-02-29
		{200, 1, 29, 0, 0, 0, -EINVAL},	   // 2100-02-29
		{0, 1, 29, 0, 0, 0, -EINVAL},	   // 1900-02-29 (before 1970 too)
		{69, 11, 31, 23, 59, 59, -EINVAL}, // 1969
		{124, 0, 1, 0, 0, 60, -EINVAL},	   // a leap second
		{124, -1, 1, 0, 0, 0, -EINVAL},	   {124, 12, 1, 0, 0, 0, -EINVAL},
		{124, 3, 31, 0, 0, 0, -EINVAL}, // April 31st
		{124, 0, 0, 0, 0, 0, -EINVAL},	   {124, 0, 1, 24, 0, 0, -EINVAL},
		{124, 0, 1, 0, 60, 0, -EINVAL},	   {2147481747, 11, 31, 23, 59, 59, 0}, // the last year
	};
	for (const auto &r : rows) {
		struct rtc_time tm = {r.sec, r.min, r.hour, r.mday, r.mon, r.year, 0, 0, 0};
		EXPECT_EQ(rtc_valid_tm(&tm), r.expect);
	}
}

OVTEST(rtc_lib, nanoseconds_saturate_and_round_up)
{
	struct rtc_time far = {0, 0, 0, 1, 0, 8100, 0, 0, 0}; // year 10000
	EXPECT_EQ(rtc_tm_to_ktime(far), KTIME_MAX);
	struct rtc_time one = {1, 0, 0, 1, 0, 70, 0, 0, 0};
	EXPECT_EQ(rtc_tm_to_ktime(one), ktime_t(NSEC_PER_SEC));
	EXPECT_EQ(rtc_ktime_to_tm(NSEC_PER_SEC).tm_sec, 1);
	EXPECT_EQ(rtc_ktime_to_tm(NSEC_PER_SEC + 1).tm_sec, 2);
}
