// Clock sources: the list of registered counters in rating order, their
// conversion factors and idle limits, the choice of the one timekeeping
// runs on (the best, or the administrator's), the counter that times
// suspend, and the sysfs view of the choice.
#include <ovrin/export.h>
#include <ovrin/bug.h>
#include <ovrin/clocksource.h>
#include <ovrin/device.h>
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/log2.h>
#include <ovrin/math64.h>
#include <ovrin/module.h>
#include <ovrin/mutex.h>
#include <ovrin/printk.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/tick.h>
#include <ovrin/time64.h>
#include <ovrin/timekeeping.h>

namespace {

constinit LIST_HEAD(clocksource_list);
constinit DEFINE_MUTEX(clocksource_mutex);
constinit struct clocksource *curr_clocksource;
constinit struct clocksource *suspend_clocksource;
constinit u64 suspend_start;
constinit char override_name[CS_NAME_LEN];
// No clock is chosen before the fs initcalls: the early boot runs on
// jiffies whatever registers.
constinit int finished_booting;
// A sysfs file reads into one page.
constexpr size_t PAGE_BYTES = 4096;

bool listed(struct clocksource *cs)
{
	return cs->list.next && !list_empty(&cs->list);
}

void clocksource_update_max_deferment(struct clocksource *cs)
{
	cs->max_idle_ns = clocks_calc_max_nsecs(cs->mult, cs->shift, cs->maxadj, cs->mask, &cs->max_cycles);
}

u32 clocksource_max_adjustment(struct clocksource *cs)
{
	return u32(u64(cs->mult) * MAX_CLOCKSOURCE_ADJ_PERCENT / 100);
}

// After every clock of equal or better rating: ties keep registration order.
void clocksource_enqueue(struct clocksource *cs)
{
	struct list_head *entry = &clocksource_list;
	struct clocksource *tmp;
	list_for_each_entry(tmp, &clocksource_list, list) {
		if (tmp->rating < cs->rating)
			break;
		entry = &tmp->list;
	}
	list_add(&cs->list, entry);
}

// There is no watchdog to verify a clock: a continuous counter is
// trusted for high resolution at once.
void clocksource_enqueue_watchdog(struct clocksource *cs)
{
	if (cs->flags & CS_FLAG_CONTINUOUS)
		cs->flags |= CS_FLAG_VALID_FOR_HRES;
}

struct clocksource *clocksource_find_best(bool oneshot, bool skipcur)
{
	if (!finished_booting || list_empty(&clocksource_list))
		return nullptr;
	struct clocksource *cs;
	list_for_each_entry(cs, &clocksource_list, list) {
		if (skipcur && cs == curr_clocksource)
			continue;
		if (oneshot && !(cs->flags & CS_FLAG_VALID_FOR_HRES))
			continue;
		return cs;
	}
	return nullptr;
}

void __clocksource_select(bool skipcur)
{
	bool oneshot = tick_oneshot_mode_active();
	struct clocksource *best = clocksource_find_best(oneshot, skipcur);
	if (!best)
		return;

	if (override_name[0]) {
		struct clocksource *cs;
		list_for_each_entry(cs, &clocksource_list, list) {
			if (skipcur && cs == curr_clocksource)
				continue;
			if (strcmp(cs->name, override_name) != 0)
				continue;
			if (!(cs->flags & CS_FLAG_VALID_FOR_HRES) && oneshot) {
				if (cs->flags & CS_FLAG_UNSTABLE) {
					pr_warn("clocksource: Override clocksource %s is unstable and not HRT "
						"compatible - cannot switch while in HRT/NOHZ mode\n",
						cs->name);
					override_name[0] = 0;
				} else {
					pr_info("clocksource: Override clocksource %s is not currently HRT compatible "
						"- deferring\n",
						cs->name);
				}
			} else {
				best = cs;
			}
			break;
		}
	}

	if (curr_clocksource != best && !timekeeping_notify(best)) {
		pr_info("clocksource: Switched to clocksource %s\n", best->name);
		curr_clocksource = best;
	}
}

void clocksource_select(void)
{
	__clocksource_select(false);
}

void clocksource_select_fallback(void)
{
	__clocksource_select(true);
}

void __clocksource_suspend_select(struct clocksource *cs)
{
	if (!(cs->flags & CS_FLAG_SUSPEND_NONSTOP))
		return;
	if (cs->suspend || cs->resume)
		pr_warn("clocksource: Nonstop clocksource %s should not supply suspend/resume interfaces\n", cs->name);
	if (!suspend_clocksource || cs->rating > suspend_clocksource->rating)
		suspend_clocksource = cs;
}

void clocksource_suspend_select(bool fallback)
{
	struct clocksource *old = suspend_clocksource;
	if (fallback)
		suspend_clocksource = nullptr;
	struct clocksource *cs;
	list_for_each_entry(cs, &clocksource_list, list) {
		if (fallback && cs == old)
			continue;
		__clocksource_suspend_select(cs);
	}
}

int clocksource_unbind(struct clocksource *cs)
{
	if (cs == curr_clocksource) {
		clocksource_select_fallback();
		if (curr_clocksource == cs)
			return -EBUSY;
	}
	if (cs == suspend_clocksource)
		clocksource_suspend_select(true);
	list_del_init(&cs->list);
	return 0;
}

} // namespace

extern "C" int __init clocksource_done_booting(void)
{
	ovrin::mutex_guard g(clocksource_mutex);
	curr_clocksource = clocksource_default_clock();
	finished_booting = 1;
	clocksource_select();
	return 0;
}
fs_initcall(clocksource_done_booting);

namespace {

void set_override(const char *name)
{
	ovrin::mutex_guard g(clocksource_mutex);
	strscpy(override_name, name, sizeof override_name);
}

int __init boot_override_clocksource(char *str)
{
	if (str)
		set_override(str);
	return 1;
}
__setup("clocksource=", boot_override_clocksource);

int __init boot_override_clock(char *str)
{
	if (str && !strcmp(str, "pmtmr")) {
		pr_warn("clocksource: clock=pmtmr is deprecated - use clocksource=acpi_pm\n");
		return boot_override_clocksource(const_cast<char *>("acpi_pm"));
	}
	pr_warn("clocksource: clock= boot option is deprecated - use clocksource=xyz\n");
	return boot_override_clocksource(str);
}
__setup("clock=", boot_override_clock);

DEVICE_ATTR_RW(current_clocksource);
DEVICE_ATTR_WO(unbind_clocksource);
DEVICE_ATTR_RO(available_clocksource);

struct attribute *clocksource_attrs[] = {
	&dev_attr_current_clocksource.attr,
	&dev_attr_unbind_clocksource.attr,
	&dev_attr_available_clocksource.attr,
	nullptr,
};
const struct attribute_group clocksource_group = {nullptr, nullptr, nullptr, clocksource_attrs, nullptr};
const struct attribute_group *clocksource_groups[] = {&clocksource_group, nullptr};

constinit struct bus_type clocksource_subsys = {.name = "clocksource", .dev_name = "clocksource"};
// Filled in where it is registered: nothing sees it before.
constinit struct device device_clocksource;

int __init init_clocksource_sysfs(void)
{
	device_clocksource.bus = &clocksource_subsys;
	device_clocksource.groups = clocksource_groups;
	int error = subsys_system_register(&clocksource_subsys, nullptr);
	if (!error)
		error = device_register(&device_clocksource);
	return error;
}
device_initcall(init_clocksource_sysfs);

} // namespace

extern "C" {

void clocks_calc_mult_shift(u32 *mult, u32 *shift, u32 from, u32 to, u32 maxsec)
{
	// Bits the multiplier may use once maxsec seconds of input are
	// accounted for, so the product stays within 64 bits.
	u32 sftacc = 32;
	for (u64 tmp = (u64(maxsec) * from) >> 32; tmp; tmp >>= 1)
		sftacc--;
	u64 tmp = 0;
	u32 sft;
	for (sft = 32; sft > 0; sft--) {
		tmp = (u64(to) << sft) + from / 2;
		do_div(tmp, from);
		if ((tmp >> sftacc) == 0)
			break;
	}
	*mult = u32(tmp);
	*shift = sft;
}

u64 clocks_calc_max_nsecs(u32 mult, u32 shift, u32 maxadj, u64 mask, u64 *max_cyc)
{
	// The largest delta whose product with the raised multiplier still
	// fits, converted with the lowered one: the safe range either way.
	u64 max_cycles = ~0ULL;
	do_div(max_cycles, mult + maxadj);
	if (max_cycles > mask)
		max_cycles = mask;
	u64 max_nsecs = u64(clocksource_cyc2ns(max_cycles, mult - maxadj, shift));
	if (max_cyc)
		*max_cyc = max_cycles;
	// Half, so a late tick still lies well inside.
	return max_nsecs >> 1;
}

void __clocksource_update_freq_scale(struct clocksource *cs, u32 scale, u32 freq)
{
	if (freq) {
		// The longest time the conversion must cover: the counter's wrap,
		// at most ten minutes for wide counters.
		u64 sec = cs->mask;
		do_div(sec, freq);
		do_div(sec, scale);
		if (!sec)
			sec = 1;
		else if (sec > 600 && cs->mask > 0xffffffffULL)
			sec = 600;
		clocks_calc_mult_shift(&cs->mult, &cs->shift, freq, u32(NSEC_PER_SEC / scale), u32(sec * scale));
	}

	if (scale && freq && !cs->uncertainty_margin) {
		cs->uncertainty_margin = u32(NSEC_PER_SEC / (u64(scale) * freq));
		if (cs->uncertainty_margin < 2 * 100000)
			cs->uncertainty_margin = 2 * 100000;
	} else if (!cs->uncertainty_margin) {
		cs->uncertainty_margin = 31250000;
	}
	WARN_ON_ONCE(cs->uncertainty_margin < 2 * 100000);

	// NTP may move mult by 11%: make room for that in 32 bits.
	cs->maxadj = clocksource_max_adjustment(cs);
	while (freq && ((cs->mult + cs->maxadj < cs->mult) || (cs->mult - cs->maxadj > cs->mult))) {
		cs->mult >>= 1;
		cs->shift--;
		cs->maxadj = clocksource_max_adjustment(cs);
	}
	WARN_ONCE(cs->mult + cs->maxadj < cs->mult, "timekeeping: Clocksource %s might overflow on 11%% adjustment\n",
		  cs->name);

	clocksource_update_max_deferment(cs);
	pr_info("clocksource: %s: mask: 0x%llx max_cycles: 0x%llx, max_idle_ns: %lld ns\n", cs->name, cs->mask,
		cs->max_cycles, s64(cs->max_idle_ns));
}

int __clocksource_register_scale(struct clocksource *cs, u32 scale, u32 freq)
{
	if (cs->vdso_clock_mode != VDSO_CLOCKMODE_NONE) {
		pr_warn("clocksource: clocksource %s registered with invalid VDSO mode %d. Disabling VDSO support.\n",
			cs->name, int(cs->vdso_clock_mode));
		cs->vdso_clock_mode = VDSO_CLOCKMODE_NONE;
	}
	__clocksource_update_freq_scale(cs, scale, freq);

	ovrin::mutex_guard g(clocksource_mutex);
	clocksource_enqueue(cs);
	clocksource_enqueue_watchdog(cs);
	clocksource_select();
	__clocksource_suspend_select(cs);
	return 0;
}

void clocksource_change_rating(struct clocksource *cs, int rating)
{
	ovrin::mutex_guard g(clocksource_mutex);
	list_del(&cs->list);
	cs->rating = rating;
	clocksource_enqueue(cs);
	clocksource_select();
	clocksource_suspend_select(false);
}

int clocksource_unregister(struct clocksource *cs)
{
	ovrin::mutex_guard g(clocksource_mutex);
	if (!listed(cs))
		return 0;
	return clocksource_unbind(cs);
}

void clocksource_mark_unstable(struct clocksource *)
{
}

void clocksource_touch_watchdog(void)
{
}

void clocksource_start_suspend_timing(struct clocksource *cs, u64 start_cycles)
{
	if (!suspend_clocksource)
		return;
	// The timekeeper's clock keeps counting: its last reading starts the
	// interval without a second read.
	if (cs == suspend_clocksource) {
		suspend_start = start_cycles;
		return;
	}
	if (suspend_clocksource->enable && suspend_clocksource->enable(suspend_clocksource)) {
		pr_warn_once("clocksource: Failed to enable the non-suspend-able clocksource.\n");
		return;
	}
	suspend_start = suspend_clocksource->read(suspend_clocksource);
}

u64 clocksource_stop_suspend_timing(struct clocksource *cs, u64 cycle_now)
{
	if (!suspend_clocksource)
		return 0;
	struct clocksource *scs = suspend_clocksource;
	u64 now = cs == scs ? cycle_now : scs->read(scs);
	u64 nsec = 0;
	// A counter that wrapped meanwhile tells nothing.
	if (now > suspend_start) {
		u64 delta = (now - suspend_start) & scs->mask;
		nsec = mul_u64_u32_shr(delta, scs->mult, scs->shift);
	}
	if (cs != scs && scs->disable)
		scs->disable(scs);
	return nsec;
}

void clocksource_suspend(void)
{
	struct clocksource *cs;
	list_for_each_entry_reverse(cs, &clocksource_list, list)
		if (cs->suspend)
			cs->suspend(cs);
}

void clocksource_resume(void)
{
	struct clocksource *cs;
	list_for_each_entry(cs, &clocksource_list, list)
		if (cs->resume)
			cs->resume(cs);
}

ssize_t sysfs_get_uname(const char *buf, char *dst, size_t cnt)
{
	if (!cnt || cnt >= CS_NAME_LEN)
		return -EINVAL;
	size_t ret = cnt;
	if (buf[cnt - 1] == '\n')
		cnt--;
	if (cnt > 0)
		memcpy(dst, buf, cnt);
	dst[cnt] = 0;
	return ssize_t(ret);
}

ssize_t current_clocksource_show(struct device *, struct device_attribute *, char *buf)
{
	ovrin::mutex_guard g(clocksource_mutex);
	return scnprintf(buf, PAGE_BYTES, "%s\n", curr_clocksource ? curr_clocksource->name : "");
}

ssize_t current_clocksource_store(struct device *, struct device_attribute *, const char *buf, size_t count)
{
	ovrin::mutex_guard g(clocksource_mutex);
	ssize_t ret = sysfs_get_uname(buf, override_name, count);
	if (ret >= 0)
		clocksource_select();
	return ret;
}

ssize_t unbind_clocksource_store(struct device *, struct device_attribute *, const char *buf, size_t count)
{
	char name[CS_NAME_LEN];
	ssize_t ret = sysfs_get_uname(buf, name, count);
	if (ret < 0)
		return ret;
	ret = -ENODEV;
	ovrin::mutex_guard g(clocksource_mutex);
	struct clocksource *cs;
	list_for_each_entry(cs, &clocksource_list, list) {
		if (strcmp(cs->name, name))
			continue;
		ret = clocksource_unbind(cs);
		break;
	}
	return ret ? ret : ssize_t(count);
}

ssize_t available_clocksource_show(struct device *, struct device_attribute *, char *buf)
{
	size_t count = 0;
	ovrin::mutex_guard g(clocksource_mutex);
	struct clocksource *src;
	list_for_each_entry(src, &clocksource_list, list) {
		// Only clocks usable in one-shot mode are offered there; room for
		// the line end stays free.
		if (!tick_oneshot_mode_active() || (src->flags & CS_FLAG_VALID_FOR_HRES))
			count += size_t(scnprintf(buf + count, PAGE_BYTES - 1 - count, "%s ", src->name));
	}
	count += size_t(scnprintf(buf + count, PAGE_BYTES - count, "\n"));
	return ssize_t(count);
}

} // extern "C"

EXPORT_SYMBOL(__clocksource_update_freq_scale);
EXPORT_SYMBOL(clocks_calc_mult_shift);
EXPORT_SYMBOL(clocksource_change_rating);
EXPORT_SYMBOL(clocksource_unregister);
