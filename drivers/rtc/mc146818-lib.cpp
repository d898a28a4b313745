// The MC146818-compatible CMOS clock behind the platform's port window
// (index port 0x70, data port 0x71), for loadable RTC drivers: the kernel
// image never calls these.  Every register sequence runs with local
// interrupts off under rtc_lock; the update-in-progress waits are busy
// delays taken with interrupts back on.
#include <asm/io.h>
#include <ovrin/bcd.h>
#include <ovrin/delay.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/rtc.h>
#include <ovrin/spinlock.h>
#include <ovrin/string.h>

namespace {

constexpr unsigned long CMOS_INDEX = 0x70;
constexpr unsigned long CMOS_DATA = 0x71;

enum : unsigned char {
	RTC_SECONDS = 0,
	RTC_MINUTES = 2,
	RTC_HOURS = 4,
	RTC_DAY_OF_MONTH = 7,
	RTC_MONTH = 8,
	RTC_YEAR = 9,
	RTC_FREQ_SELECT = 10,
	RTC_CONTROL = 11,
};
constexpr unsigned char RTC_UIP = 0x80;
constexpr unsigned char RTC_SET = 0x80;
constexpr unsigned char RTC_DIV_RESET = 0x70;

unsigned char cmos_read(unsigned char reg)
{
	writeb_relaxed(reg, ioport_map(CMOS_INDEX, 1));
	return readb_relaxed(ioport_map(CMOS_DATA, 1));
}

void cmos_write(unsigned char val, unsigned char reg)
{
	writeb_relaxed(reg, ioport_map(CMOS_INDEX, 1));
	writeb_relaxed(val, ioport_map(CMOS_DATA, 1));
}

} // namespace

extern "C" {

DEFINE_SPINLOCK(rtc_lock);

bool mc146818_does_rtc_work(void)
{
	for (int i = 0; i < 10; i++) {
		unsigned char a;
		{
			ovrin::spin_lock_irqsave_guard g(rtc_lock);
			a = cmos_read(RTC_FREQ_SELECT);
		}
		if (!(a & RTC_UIP))
			return true;
		mdelay(1);
	}
	return false;
}
EXPORT_SYMBOL_GPL(mc146818_does_rtc_work);

bool mc146818_avoid_UIP(void (*callback)(unsigned char seconds, void *param), void *param)
{
	for (int i = 0; i < 10; i++) {
		unsigned long flags;
		spin_lock_irqsave(&rtc_lock, flags);
		unsigned char seconds = cmos_read(RTC_SECONDS);
		if (cmos_read(RTC_FREQ_SELECT) & RTC_UIP) {
			spin_unlock_irqrestore(&rtc_lock, flags);
			mdelay(1);
			continue;
		}
		if (seconds != cmos_read(RTC_SECONDS)) {
			spin_unlock_irqrestore(&rtc_lock, flags);
			continue;
		}
		if (callback)
			callback(seconds, param);
		if (cmos_read(RTC_FREQ_SELECT) & RTC_UIP) {
			spin_unlock_irqrestore(&rtc_lock, flags);
			mdelay(1);
			continue;
		}
		if (seconds != cmos_read(RTC_SECONDS)) {
			spin_unlock_irqrestore(&rtc_lock, flags);
			continue;
		}
		spin_unlock_irqrestore(&rtc_lock, flags);
		return true;
	}
	return false;
}
EXPORT_SYMBOL_GPL(mc146818_avoid_UIP);

int mc146818_get_time(struct rtc_time *time)
{
	for (int i = 0; i < 11; i++) {
		unsigned long flags;
		spin_lock_irqsave(&rtc_lock, flags);
		unsigned char sec = cmos_read(RTC_SECONDS);
		if (cmos_read(RTC_FREQ_SELECT) & RTC_UIP) {
			spin_unlock_irqrestore(&rtc_lock, flags);
			mdelay(1);
			continue;
		}
		if (sec != cmos_read(RTC_SECONDS)) {
			spin_unlock_irqrestore(&rtc_lock, flags);
			continue;
		}
		unsigned char min = cmos_read(RTC_MINUTES);
		unsigned char hour = cmos_read(RTC_HOURS);
		unsigned char mday = cmos_read(RTC_DAY_OF_MONTH);
		unsigned char mon = cmos_read(RTC_MONTH);
		unsigned char year = cmos_read(RTC_YEAR);
		(void)cmos_read(RTC_CONTROL); // the data mode is always BCD here
		bool uip = cmos_read(RTC_FREQ_SELECT) & RTC_UIP;
		bool moved = sec != cmos_read(RTC_SECONDS);
		spin_unlock_irqrestore(&rtc_lock, flags);
		if (uip || moved)
			continue;
		time->tm_sec = int(bcd2bin(sec));
		time->tm_min = int(bcd2bin(min));
		time->tm_hour = int(bcd2bin(hour));
		time->tm_mday = int(bcd2bin(mday));
		time->tm_mon = int(bcd2bin(mon)) - 1;
		time->tm_year = int(bcd2bin(year));
		if (time->tm_year <= 69)
			time->tm_year += 100;
		return 0;
	}
	memset(time, 0, sizeof(*time));
	return -EIO;
}
EXPORT_SYMBOL_GPL(mc146818_get_time);

int mc146818_set_time(struct rtc_time *time)
{
	unsigned int yrs = unsigned(time->tm_year);
	if (yrs > 169)
		return -EINVAL;
	if (yrs > 99)
		yrs -= 100;
	{
		ovrin::spin_lock_irqsave_guard g(rtc_lock);
		(void)cmos_read(RTC_CONTROL);
	}
	unsigned char sec = bin2bcd(unsigned(time->tm_sec));
	unsigned char min = bin2bcd(unsigned(time->tm_min));
	unsigned char hrs = bin2bcd(unsigned(time->tm_hour));
	unsigned char day = bin2bcd(unsigned(time->tm_mday));
	unsigned char mon = bin2bcd(unsigned(time->tm_mon) + 1);
	unsigned char yr = bin2bcd(yrs);

	ovrin::spin_lock_irqsave_guard g(rtc_lock);
	unsigned char save_control = cmos_read(RTC_CONTROL);
	cmos_write(save_control | RTC_SET, RTC_CONTROL);
	unsigned char save_freq = cmos_read(RTC_FREQ_SELECT);
	cmos_write(save_freq | RTC_DIV_RESET, RTC_FREQ_SELECT);
	cmos_write(yr, RTC_YEAR);
	cmos_write(mon, RTC_MONTH);
	cmos_write(day, RTC_DAY_OF_MONTH);
	cmos_write(hrs, RTC_HOURS);
	cmos_write(min, RTC_MINUTES);
	cmos_write(sec, RTC_SECONDS);
	cmos_write(save_control, RTC_CONTROL);
	cmos_write(save_freq, RTC_FREQ_SELECT);
	return 0;
}
EXPORT_SYMBOL_GPL(mc146818_set_time);

} // extern "C"
