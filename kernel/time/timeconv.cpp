// Calendar conversion both ways: seconds since 1970 from a date and a
// broken-down date from seconds, for any year in either direction.
#include <ovrin/math64.h>
#include <ovrin/time.h>

namespace {

constexpr u16 mon_yday[2][13] = {
	{0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
	{0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366},
};

constexpr int SECS_PER_HOUR = 3600;
constexpr int SECS_PER_DAY = 86400;

bool is_leap(long year)
{
	return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Floor division: the calendar rules count years before 1 too.
long math_div(long a, long b)
{
	return a / b - (a % b < 0);
}

long leaps_between(long y1, long y2)
{
	auto leaps_before = [](long y) { return math_div(y - 1, 4) - math_div(y - 1, 100) + math_div(y - 1, 400); };
	return leaps_before(y2) - leaps_before(y1);
}

} // namespace

extern "C" time64_t mktime64(unsigned int year, unsigned int mon, unsigned int day, unsigned int hour, unsigned int min,
			     unsigned int sec)
{
	// February last: the leap day then ends the year, and the month
	// lengths from March on follow 367 * mon / 12.
	if (0 >= int(mon -= 2)) {
		mon += 12;
		year -= 1;
	}
	time64_t days =
		time64_t(year / 4 - year / 100 + year / 400 + 367 * mon / 12 + day) + time64_t(year) * 365 - 719499;
	return ((days * 24 + hour) * 60 + min) * 60 + sec;
}

extern "C" void time64_to_tm(time64_t totalsecs, int offset, struct tm *result)
{
	s32 rem;
	long days = long(div_s64_rem(totalsecs, SECS_PER_DAY, &rem));
	rem += offset;
	while (rem < 0) {
		rem += SECS_PER_DAY;
		--days;
	}
	while (rem >= SECS_PER_DAY) {
		rem -= SECS_PER_DAY;
		++days;
	}

	result->tm_hour = rem / SECS_PER_HOUR;
	rem %= SECS_PER_HOUR;
	result->tm_min = rem / 60;
	result->tm_sec = rem % 60;

	// 1970-01-01 was a Thursday.
	result->tm_wday = int((4 + days) % 7);
	if (result->tm_wday < 0)
		result->tm_wday += 7;

	long y = 1970;
	while (days < 0 || days >= (is_leap(y) ? 366 : 365)) {
		long yg = y + math_div(days, 365);
		days -= (yg - y) * 365 + leaps_between(y, yg);
		y = yg;
	}
	result->tm_year = y - 1900;
	result->tm_yday = int(days);

	const u16 *ip = mon_yday[is_leap(y)];
	int m = 11;
	while (days < ip[m])
		--m;
	result->tm_mon = m;
	result->tm_mday = int(days - ip[m] + 1);
}
