// Real-time clocks: calendar arithmetic, the RTC class devices (rtcN), their
// programming interface with the timer queue that shares the hardware alarm,
// and the MC146818 CMOS clock routines loadable drivers use.
#pragma once

#include <ovrin/cdev.h>
#include <ovrin/compiler.h>
#include <ovrin/device.h>
#include <ovrin/hrtimer.h>
#include <ovrin/ktime.h>
#include <ovrin/mutex.h>
#include <ovrin/spinlock.h>
#include <ovrin/time64.h>
#include <ovrin/timerqueue.h>
#include <ovrin/types.h>
#include <ovrin/wait.h>
#include <ovrin/workqueue.h>
#include <uapi/ovrin/rtc.h>

typedef s64 time64_t;

struct attribute_group;
struct fasync_struct;
struct seq_file;

// A driver's operations; each receives the driver's own (parent) device.
struct rtc_class_ops {
	int (*ioctl)(struct device *dev, unsigned int cmd, unsigned long arg);
	int (*read_time)(struct device *dev, struct rtc_time *tm);
	int (*set_time)(struct device *dev, struct rtc_time *tm);
	int (*read_alarm)(struct device *dev, struct rtc_wkalrm *alrm);
	int (*set_alarm)(struct device *dev, struct rtc_wkalrm *alrm);
	int (*proc)(struct device *dev, struct seq_file *seq);
	int (*alarm_irq_enable)(struct device *dev, unsigned int enabled);
	int (*read_offset)(struct device *dev, long *offset);
	int (*set_offset)(struct device *dev, long offset);
};

struct rtc_device;

// A timer on an RTC's alarm; func (may be null) runs when it fires.
struct rtc_timer {
	struct timerqueue_node node;
	ktime_t period;
	void (*func)(struct rtc_device *rtc);
	struct rtc_device *rtc;
	int enabled;
};

// Bit of rtc_device::flags: the character device is open.
#define RTC_DEV_BUSY 0

struct rtc_device {
	struct device dev;
	struct module *owner;
	int id;
	const struct rtc_class_ops *ops;
	struct mutex ops_lock;
	struct cdev char_dev;
	unsigned long flags;
	unsigned long irq_data;
	spinlock_t irq_lock;
	wait_queue_head_t irq_queue;
	struct fasync_struct *async_queue;
	int irq_freq;
	int max_user_freq;
	struct timerqueue_head timerqueue;
	struct rtc_timer aie_timer;
	struct rtc_timer uie_rtctimer;
	struct hrtimer pie_timer;
	int pie_enabled;
	struct work_struct irqwork;
	int uie_unsupported;
	long set_offset_nsec;
	bool registered;
	bool nvram_old_abi;
	void *nvram;
	time64_t range_min;
	timeu64_t range_max;
	time64_t start_secs;
	time64_t offset_secs;
	bool set_start_time;
};

inline struct rtc_device *to_rtc_device(struct device *dev)
{
	return container_of(dev, struct rtc_device, dev);
}

__BEGIN_DECLS
// Calendar arithmetic (UTC, no time zone).
extern const unsigned char rtc_days_in_month[12];
extern const unsigned short rtc_ydays[2][13];
bool is_leap_year(unsigned int year);
int rtc_month_days(unsigned int month, unsigned int year);
int rtc_year_days(unsigned int day, unsigned int month, unsigned int year);
int rtc_valid_tm(struct rtc_time *tm);
void rtc_time64_to_tm(time64_t time, struct rtc_time *tm);
time64_t rtc_tm_to_time64(struct rtc_time *tm);
ktime_t rtc_tm_to_ktime(struct rtc_time tm);
struct rtc_time rtc_ktime_to_tm(ktime_t kt);

// The MC146818 CMOS clock behind ports 0x70/0x71.
extern spinlock_t rtc_lock;
bool mc146818_does_rtc_work(void);
bool mc146818_avoid_UIP(void (*callback)(unsigned char seconds, void *param), void *param);
int mc146818_get_time(struct rtc_time *time);
int mc146818_set_time(struct rtc_time *time);

// The class.
extern struct class_ *rtc_class;
extern struct ida rtc_ida;
extern dev_t rtc_devt;
extern int rtc_hctosys_ret;
struct rtc_device *devm_rtc_allocate_device(struct device *dev);
int __rtc_register_device(struct module *owner, struct rtc_device *rtc);
struct rtc_device *devm_rtc_device_register(struct device *dev, const char *name, const struct rtc_class_ops *ops,
					    struct module *owner);
struct rtc_device *rtc_class_open(const char *name);
void rtc_class_close(struct rtc_device *rtc);
// Writes the synchronised system time now into rtc0: 0, -ENODEV when there
// is none, -EPROTO when called too far from *target_nsec into the second
// (try again then), or the driver's error.
int rtc_set_ntp_time(struct timespec64 now, unsigned long *target_nsec);

// The interface.
int rtc_read_time(struct rtc_device *rtc, struct rtc_time *tm);
int rtc_set_time(struct rtc_device *rtc, struct rtc_time *tm);
int rtc_read_alarm(struct rtc_device *rtc, struct rtc_wkalrm *alarm);
int __rtc_read_alarm(struct rtc_device *rtc, struct rtc_wkalrm *alarm);
int rtc_set_alarm(struct rtc_device *rtc, struct rtc_wkalrm *alarm);
int rtc_initialize_alarm(struct rtc_device *rtc, struct rtc_wkalrm *alarm);
int rtc_alarm_irq_enable(struct rtc_device *rtc, unsigned int enabled);
int rtc_update_irq_enable(struct rtc_device *rtc, unsigned int enabled);
int rtc_irq_set_state(struct rtc_device *rtc, int enabled);
int rtc_irq_set_freq(struct rtc_device *rtc, int freq);
void rtc_update_irq(struct rtc_device *rtc, unsigned long num, unsigned long events);
int rtc_read_offset(struct rtc_device *rtc, long *offset);
int rtc_set_offset(struct rtc_device *rtc, long offset);
void rtc_timer_init(struct rtc_timer *timer, void (*f)(struct rtc_device *r), struct rtc_device *rtc);
// Arms the timer at an RTC time (period 0: once): 0 or the driver's error.
int rtc_timer_start(struct rtc_device *rtc, struct rtc_timer *timer, ktime_t expires, ktime_t period);
void rtc_timer_cancel(struct rtc_device *rtc, struct rtc_timer *timer);
void rtc_timer_do_work(struct work_struct *work);
void rtc_aie_update_irq(struct rtc_device *rtc);
void rtc_uie_update_irq(struct rtc_device *rtc);
enum hrtimer_restart rtc_pie_update_irq(struct hrtimer *timer);
void rtc_handle_legacy_irq(struct rtc_device *rtc, int num, int mode);

// The character device, /proc/driver/rtc and the sysfs files.
void rtc_dev_init(void);
void rtc_dev_exit(void);
void rtc_dev_prepare(struct rtc_device *rtc);
void rtc_proc_add_device(struct rtc_device *rtc);
void rtc_proc_del_device(struct rtc_device *rtc);
const struct attribute_group **rtc_get_dev_attribute_groups(void);
int rtc_add_groups(struct rtc_device *rtc, const struct attribute_group **grps);
int rtc_add_group(struct rtc_device *rtc, const struct attribute_group *grp);
__END_DECLS
