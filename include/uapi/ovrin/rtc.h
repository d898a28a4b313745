/* Real-time clocks as user programs see them (/dev/rtcN): the calendar
 * time and alarm records, the ioctl numbers and the event word's flags. */
#pragma once

#include "ioctl.h"

/* Broken-down UTC time; tm_year counts from 1900, tm_mon from 0. */
struct rtc_time {
	int tm_sec;
	int tm_min;
	int tm_hour;
	int tm_mday;
	int tm_mon;
	int tm_year;
	int tm_wday;
	int tm_yday;
	int tm_isdst;
};

/* An alarm: armed, fired and not yet acknowledged, and its time. */
struct rtc_wkalrm {
	unsigned char enabled;
	unsigned char pending;
	struct rtc_time time;
};

#define RTC_CMD_ALARM_IRQ_ON _IO('p', 0x01)
#define RTC_CMD_ALARM_IRQ_OFF _IO('p', 0x02)
#define RTC_CMD_UPDATE_IRQ_ON _IO('p', 0x03)
#define RTC_CMD_UPDATE_IRQ_OFF _IO('p', 0x04)
#define RTC_CMD_PERIODIC_IRQ_ON _IO('p', 0x05)
#define RTC_CMD_PERIODIC_IRQ_OFF _IO('p', 0x06)
#define RTC_CMD_SET_ALARM_TIME _IOW('p', 0x07, struct rtc_time)
#define RTC_CMD_READ_ALARM_TIME _IOR('p', 0x08, struct rtc_time)
#define RTC_CMD_READ_TIME _IOR('p', 0x09, struct rtc_time)
#define RTC_CMD_SET_TIME _IOW('p', 0x0a, struct rtc_time)
#define RTC_CMD_READ_PERIODIC_FREQ _IOR('p', 0x0b, unsigned int)
#define RTC_CMD_SET_PERIODIC_FREQ _IOW('p', 0x0c, unsigned int)
#define RTC_CMD_SET_EPOCH _IOW('p', 0x0e, unsigned int)
#define RTC_CMD_SET_WAKE_ALARM _IOW('p', 0x0f, struct rtc_wkalrm)
#define RTC_CMD_READ_WAKE_ALARM _IOR('p', 0x10, struct rtc_wkalrm)

/* The event word a read gives: flags in the low byte, the number of
 * events from bit 8 up. */
#define RTC_EVENT_ANY 0x80
#define RTC_EVENT_PERIODIC 0x40
#define RTC_EVENT_ALARM 0x20
#define RTC_EVENT_UPDATE 0x10

#ifdef __cplusplus
static_assert(sizeof(struct rtc_time) == 36, "rtc_time is nine ints");
static_assert(sizeof(struct rtc_wkalrm) == 40, "rtc_wkalrm: two flags and the time");
static_assert(RTC_CMD_SET_ALARM_TIME == 0x40247007 && RTC_CMD_READ_WAKE_ALARM == 0x80287010,
	      "numbers as user programs know them");
#endif
