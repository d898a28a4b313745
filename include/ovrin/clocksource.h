// Clock sources: free-running counters that timekeeping reads to measure
// elapsed time.  A driver fills in read, mask, name, rating and flags and
// registers the counter with its frequency; registration computes the
// conversion to nanoseconds (ns = cycles * mult >> shift) and how long the
// counter may go unread, and the best-rated clock drives timekeeping from
// the fs initcalls on.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/list.h>
#include <ovrin/types.h>

struct module;
struct device;
struct device_attribute;
struct device_node;
struct of_device_id;

enum vdso_clock_mode {
	VDSO_CLOCKMODE_NONE = 0,
	VDSO_CLOCKMODE_MAX,
};

struct clocksource {
	u64 (*read)(struct clocksource *cs);
	u64 mask;
	u32 mult;
	u32 shift;
	u64 max_idle_ns;
	u32 maxadj;
	u32 uncertainty_margin;
	u64 max_cycles;
	const char *name;
	struct list_head list;
	int rating;
	enum vdso_clock_mode vdso_clock_mode;
	unsigned long flags;
	int (*enable)(struct clocksource *cs);
	void (*disable)(struct clocksource *cs);
	void (*suspend)(struct clocksource *cs);
	void (*resume)(struct clocksource *cs);
	void (*mark_unstable)(struct clocksource *cs);
	void (*tick_stable)(struct clocksource *cs);
	struct module *owner;
};

// The counter never stops (registration then adds VALID_FOR_HRES).
#define CS_FLAG_CONTINUOUS 0x01UL
#define CS_FLAG_VALID_FOR_HRES 0x20UL
#define CS_FLAG_UNSTABLE 0x40UL
// Keeps counting in system suspend.
#define CS_FLAG_SUSPEND_NONSTOP 0x80UL

#define CLOCKSOURCE_MASK(bits) ((u64)(bits) < 64 ? ((1ULL << (bits)) - 1) : ~0ULL)

// Adjustments of mult stay within 11% of it.
#define MAX_CLOCKSOURCE_ADJ_PERCENT 11
// A clock source's sysfs name is at most this long, with its NUL.
#define CS_NAME_LEN 32

__BEGIN_DECLS
// Computes the largest shift and its multiplier such that
// cycles * mult >> shift converts from one frequency to the other without
// overflowing for maxsec seconds of cycles.
void clocks_calc_mult_shift(u32 *mult, u32 *shift, u32 from, u32 to, u32 maxsec);
// Half of the nanoseconds that convert safely with mult -/+ maxadj; the
// cycle limit into *max_cyc when given.
u64 clocks_calc_max_nsecs(u32 mult, u32 shift, u32 maxadj, u64 mask, u64 *max_cyc);

// Registers a counter of freq * scale Hz (freq 0: mult and shift are set
// already).  Always 0.
int __clocksource_register_scale(struct clocksource *cs, u32 scale, u32 freq);
void __clocksource_update_freq_scale(struct clocksource *cs, u32 scale, u32 freq);
void clocksource_change_rating(struct clocksource *cs, int rating);
// 0, or -EBUSY when it drives timekeeping and nothing can take over.
int clocksource_unregister(struct clocksource *cs);
void clocksource_mark_unstable(struct clocksource *cs);
void clocksource_touch_watchdog(void);
struct clocksource *clocksource_default_clock(void);

void clocksource_suspend(void);
void clocksource_resume(void);
void clocksource_start_suspend_timing(struct clocksource *cs, u64 start_cycles);
u64 clocksource_stop_suspend_timing(struct clocksource *cs, u64 now);

int register_refined_jiffies(long cycles_per_second);
// Start-up: the jiffies clock registers (core initcall); the best clock
// takes over timekeeping (fs initcall).
int init_jiffies_clocksource(void);
int clocksource_done_booting(void);
// The jiffies clock source's read: the 32-bit count.
u64 jiffies_read(struct clocksource *cs);

// Reads a sysfs name: 1 to 31 bytes, a trailing line feed dropped.  The
// byte count, or -EINVAL.
ssize_t sysfs_get_uname(const char *buf, char *dst, size_t cnt);
// The files of /sys/devices/system/clocksource/clocksource0.
ssize_t current_clocksource_show(struct device *dev, struct device_attribute *attr, char *buf);
ssize_t current_clocksource_store(struct device *dev, struct device_attribute *attr, const char *buf, size_t count);
ssize_t unbind_clocksource_store(struct device *dev, struct device_attribute *attr, const char *buf, size_t count);
ssize_t available_clocksource_show(struct device *dev, struct device_attribute *attr, char *buf);

// A memory-mapped counter registered as a clock source (one record per
// registration, never freed): width 16 to 64 bits, else -EINVAL.
int clocksource_mmio_init(void __iomem *base, const char *name, unsigned long hz, int rating, unsigned bits,
			  u64 (*read)(struct clocksource *cs));
u64 clocksource_mmio_readl_up(struct clocksource *cs);
u64 clocksource_mmio_readl_down(struct clocksource *cs);
u64 clocksource_mmio_readw_up(struct clocksource *cs);
u64 clocksource_mmio_readw_down(struct clocksource *cs);

// The device-tree timers this image drives, ending in an empty entry.
extern const struct of_device_id __timer_of_table[];
// Starts every available timer node of that table.
void timer_probe(void);
// The Orion timer block: timer 0 runs free as clock source, scheduler
// clock and delay counter, timer 1 is the clock-event device.  0 or a
// negative errno.
int orion_timer_init(struct device_node *np);
// Timer 0 counting up: the complement of its value register.
unsigned long orion_read_timer(void);
u64 orion_read_sched_clock(void);
__END_DECLS

inline int clocksource_register_hz(struct clocksource *cs, u32 hz)
{
	return __clocksource_register_scale(cs, 1, hz);
}

inline int clocksource_register_khz(struct clocksource *cs, u32 khz)
{
	return __clocksource_register_scale(cs, 1000, khz);
}

inline s64 clocksource_cyc2ns(u64 cycles, u32 mult, u32 shift)
{
	return s64((cycles * mult) >> shift);
}
