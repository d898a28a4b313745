// Calendar arithmetic of the RTC class: broken-down UTC time to and from
// seconds (or nanoseconds) since 1970, and the validity test every time and
// alarm passes on its way in or out of a clock.
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/rtc.h>
#include <ovrin/time.h>

extern "C" {

const unsigned char rtc_days_in_month[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

const unsigned short rtc_ydays[2][13] = {
	{0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
	{0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366},
};

bool is_leap_year(unsigned int year)
{
	return (!(year % 4) && (year % 100)) || !(year % 400);
}

int rtc_month_days(unsigned int month, unsigned int year)
{
	return rtc_days_in_month[month] + (is_leap_year(year) && month == 1);
}
EXPORT_SYMBOL(rtc_month_days);

int rtc_year_days(unsigned int day, unsigned int month, unsigned int year)
{
	return int(rtc_ydays[is_leap_year(year)][month] + day - 1);
}
EXPORT_SYMBOL(rtc_year_days);

int rtc_valid_tm(struct rtc_time *tm)
{
	if (tm->tm_year < 70 || tm->tm_year > 2147483647 - 1900 || unsigned(tm->tm_mon) >= 12 || tm->tm_mday < 1 ||
	    tm->tm_mday > rtc_month_days(unsigned(tm->tm_mon), unsigned(tm->tm_year) + 1900) ||
	    unsigned(tm->tm_hour) >= 24 || unsigned(tm->tm_min) >= 60 || unsigned(tm->tm_sec) >= 60)
		return -EINVAL;
	return 0;
}
EXPORT_SYMBOL(rtc_valid_tm);

void rtc_time64_to_tm(time64_t time, struct rtc_time *tm)
{
	auto leaps = [](s64 y) { return y / 4 - y / 100 + y / 400; };
	s64 days = time / 86400;
	s64 secs = time % 86400;
	tm->tm_wday = int((days + 4) % 7);
	s64 year = 1970 + days / 365;
	days -= (year - 1970) * 365 + leaps(year - 1) - 477;
	while (days < 0) {
		year -= 1;
		days += 365 + is_leap_year(unsigned(year));
	}
	tm->tm_year = int(year - 1900);
	tm->tm_yday = int(days + 1);
	int month = 0;
	for (; month < 11; month++) {
		int len = rtc_month_days(unsigned(month), unsigned(year));
		if (days - len < 0)
			break;
		days -= len;
	}
	tm->tm_mon = month;
	tm->tm_mday = int(days + 1);
	tm->tm_hour = int(secs / 3600);
	tm->tm_min = int((secs - tm->tm_hour * 3600) / 60);
	tm->tm_sec = int(secs - tm->tm_hour * 3600 - tm->tm_min * 60);
	tm->tm_isdst = 0;
}
EXPORT_SYMBOL(rtc_time64_to_tm);

time64_t rtc_tm_to_time64(struct rtc_time *tm)
{
	return mktime64(unsigned(tm->tm_year) + 1900, unsigned(tm->tm_mon) + 1, unsigned(tm->tm_mday),
			unsigned(tm->tm_hour), unsigned(tm->tm_min), unsigned(tm->tm_sec));
}
EXPORT_SYMBOL(rtc_tm_to_time64);

ktime_t rtc_tm_to_ktime(struct rtc_time tm)
{
	time64_t secs = rtc_tm_to_time64(&tm);
	if (secs >= KTIME_SEC_MAX)
		return KTIME_MAX;
	return secs * NSEC_PER_SEC;
}
EXPORT_SYMBOL_GPL(rtc_tm_to_ktime);

struct rtc_time rtc_ktime_to_tm(ktime_t kt)
{
	struct timespec64 ts = ns_to_timespec64(kt);
	time64_t secs = ts.tv_sec;
	if (ts.tv_nsec)
		secs++;
	struct rtc_time tm;
	rtc_time64_to_tm(secs, &tm);
	return tm;
}
EXPORT_SYMBOL_GPL(rtc_ktime_to_tm);

} // extern "C"
