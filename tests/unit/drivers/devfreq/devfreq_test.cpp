// Device frequency scaling over a test device with points at 100 to 400
// MHz, a driver that records what it is asked to set and a governor whose
// answer and event results the test chooses: clamping, the range, limits
// from the points, the monitor's interval, statistics, suspend nesting,
// the class device's files, the monitor's trace event and the forms kept
// until the parent's driver goes away.
#include "ovtest.h"
#include "../base/dm_fixture.h"
#include "../thermal/thermal_fixture.h"

#include <ovrin/devfreq.h>
#include <ovrin/devfreq_cooling.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/jiffies.h>
#include <ovrin/pm_opp.h>
#include <ovrin/string.h>
#include <ovrin/thermal.h>
#include <ovrin/trace_devfreq.h>

namespace {

constexpr unsigned long MHz = 1000000;
constexpr unsigned long points_mhz[] = {100, 200, 300, 400};

struct fake_gov_state {
	unsigned long answer = 100 * MHz;
	int interval_result = 0;
	int start_result = 0;
	unsigned int starts = 0, stops = 0, intervals = 0;
};
inline fake_gov_state gov_state;

int fake_get_target(struct devfreq *, unsigned long *freq)
{
	*freq = gov_state.answer;
	return 0;
}

int fake_event(struct devfreq *df, unsigned int event, void *data)
{
	switch (event) {
	case DEVFREQ_GOV_START:
		gov_state.starts++;
		if (gov_state.start_result)
			return gov_state.start_result;
		devfreq_monitor_start(df);
		return 0;
	case DEVFREQ_GOV_STOP:
		gov_state.stops++;
		devfreq_monitor_stop(df);
		return 0;
	case DEVFREQ_GOV_UPDATE_INTERVAL:
		gov_state.intervals++;
		if (gov_state.interval_result)
			return gov_state.interval_result;
		devfreq_update_interval(df, static_cast<unsigned int *>(data));
		return 0;
	default:
		return 0;
	}
}

struct devfreq_governor fake_gov = {
	.name = "ovtest_gov",
	.get_target_freq = fake_get_target,
	.event_handler = fake_event,
};
struct devfreq_governor other_gov = {
	.name = "ovtest_other",
	.get_target_freq = fake_get_target,
	.event_handler = fake_event,
};

void core_ready()
{
	static bool done;
	dmtest::ready();
	thermal_test::ready(); // the cooling devices' class
	if (done)
		return;
	done = true;
	ovtest_capture_start();
	devfreq_init();
	devfreq_add_governor(&fake_gov);
	devfreq_add_governor(&other_gov);
	ovtest_capture_stop();
}

// The scaled device: its points, and what its driver was asked last.
struct scaled {
	struct device *parent;
	struct devfreq_dev_profile profile = {};
	unsigned long set_freq = 0;
	u32 set_flags = 0;
	unsigned int sets = 0;
	struct devfreq *df = nullptr;
	int added = -1;
	static inline scaled *current_one;

	static int target(struct device *, unsigned long *freq, u32 flags)
	{
		current_one->set_freq = *freq;
		current_one->set_flags = flags;
		current_one->sets++;
		return 0;
	}

	explicit scaled(const char *name, bool points = true)
	{
		core_ready();
		gov_state = {};
		current_one = this;
		parent = dmtest::tdevice_new(name);
		added = device_add(parent);
		if (points)
			for (unsigned long mhz : points_mhz)
				(void)dev_pm_opp_add(parent, mhz * MHz, 1000000);
		profile.initial_freq = 100 * MHz;
		profile.target = target;
	}
	int add(const char *governor = "ovtest_gov")
	{
		if (added)
			return added;
		df = devfreq_add_device(parent, &profile, governor, nullptr);
		if (IS_ERR(df)) {
			int err = static_cast<int>(PTR_ERR(df));
			df = nullptr;
			return err;
		}
		return 0;
	}
	~scaled()
	{
		if (df)
			devfreq_remove_device(df);
		dev_pm_opp_remove_all_dynamic(parent);
		device_unregister(parent);
	}
	scaled(const scaled &) = delete;
	scaled &operator=(const scaled &) = delete;

	int update()
	{
		ovrin::mutex_guard lock(df->lock);
		return update_devfreq(df);
	}
	struct kobject *dir() { return &df->dev.kobj; }
	const char *read(const char *file)
	{
		static char buf[512];
		if (dmtest::read(dir(), file, buf, sizeof buf) < 0)
			buf[0] = 0;
		return buf;
	}
};

} // namespace

// The governor's answer is clamped into the table: below it the lowest
// frequency as a lower bound, above it the highest as an upper bound; a
// descending table gives the same range.
OVTEST(devfreq, clamping_and_range)
{
	static unsigned long descending[] = {400 * MHz, 300 * MHz, 200 * MHz, 100 * MHz};
	static const bool own_tables[] = {false, true};
	for (bool own_table : own_tables) {
		t->context = own_table ? "descending table" : "table from the points";
		scaled s("dftest-clamp");
		if (own_table) {
			s.profile.freq_table = descending;
			s.profile.max_state = 4;
		}
		ASSERT_EQ(s.add(), 0);
		const struct {
			unsigned long answer, set;
			u32 flags;
		} cases[] = {
			{50 * MHz, 100 * MHz, 0},
			{900 * MHz, 400 * MHz, DEVFREQ_FLAG_LEAST_UPPER_BOUND},
			{250 * MHz, 250 * MHz, 0},
		};
		for (const auto &c : cases) {
			gov_state.answer = c.answer;
			EXPECT_EQ(s.update(), 0);
			EXPECT_EQ(s.set_freq, c.set);
			EXPECT_EQ(s.set_flags, c.flags);
		}
		EXPECT_STREQ(s.read("min_freq"), "100000000\n");
		EXPECT_STREQ(s.read("max_freq"), "400000000\n");
	}
	t->context = nullptr;

	// No points on the parent: no device.
	scaled bare("dftest-bare", false);
	EXPECT_EQ(bare.add(), -EINVAL);
	// An unknown governor, after the attempt to load it.
	scaled unknown("dftest-unknown");
	ovtest_capture_start();
	EXPECT_EQ(unknown.add("nonesuch"), -ENOENT);
	ovtest_capture_stop();
	EXPECT_LOGGED("Unable to find governor for the device");
}

// Disabling a point re-evaluates at once within the new range; with no
// point left the re-evaluation fails and says so.
OVTEST(devfreq, point_events_re_evaluate)
{
	scaled s("dftest-opp");
	ASSERT_EQ(s.add(), 0);
	ASSERT_EQ(devfreq_register_opp_notifier(s.parent, s.df), 0);
	gov_state.answer = 900 * MHz;
	unsigned int sets = s.sets;
	ASSERT_EQ(dev_pm_opp_disable(s.parent, 400 * MHz), 0);
	EXPECT_EQ(s.df->scaling_max_freq, 300 * MHz);
	EXPECT_EQ(s.sets, sets + 1);
	EXPECT_EQ(s.set_freq, 300 * MHz);
	EXPECT_STREQ(s.read("max_freq"), "300000000\n");

	ovtest_capture_start();
	for (unsigned long mhz : points_mhz)
		dev_pm_opp_disable(s.parent, mhz * MHz);
	ovtest_capture_stop();
	EXPECT_LOGGED("failed to update frequency from OPP notifier (-22)");
	ASSERT_EQ(devfreq_unregister_opp_notifier(s.parent, s.df), 0);
}

// The monitor's interval: to 0 stops polling, from 0 starts it, a shorter
// one replaces the pending run, a longer one waits for it.
OVTEST(devfreq, interval_transitions)
{
	scaled s("dftest-poll");
	s.profile.polling_ms = 100;
	ASSERT_EQ(s.add(), 0);
	EXPECT_TRUE(delayed_work_pending(&s.df->work));
	const struct {
		unsigned int ms;
		bool pending;
		long due_ms; // from now, -1 unchanged
	} steps[] = {
		{0, false, -1},
		{50, true, 50},
		{100, true, -1},
		{20, true, 20},
	};
	for (const auto &st : steps) {
		unsigned long before = s.df->work.timer.expires;
		unsigned int ms = st.ms;
		devfreq_update_interval(s.df, &ms);
		EXPECT_EQ(s.df->profile->polling_ms, st.ms);
		EXPECT_EQ(delayed_work_pending(&s.df->work), st.pending);
		if (st.due_ms < 0)
			EXPECT_EQ(s.df->work.timer.expires, before);
		else
			EXPECT_LE(s.df->work.timer.expires - jiffies,
				  msecs_to_jiffies(static_cast<unsigned int>(st.due_ms)));
	}
	// The monitor runs the governor and keeps polling.
	gov_state.answer = 300 * MHz;
	ASSERT_TRUE(mod_delayed_work(devfreq_wq, &s.df->work, 0));
	flush_delayed_work(&s.df->work);
	EXPECT_EQ(s.set_freq, 300 * MHz);
	EXPECT_TRUE(delayed_work_pending(&s.df->work));
}

// Each monitor run reaches the monitor's trace event, after the run and
// with the lock released.
OVTEST(devfreq, monitor_reaches_its_trace_event)
{
	scaled s("dftest-trace");
	s.profile.polling_ms = 100;
	ASSERT_EQ(s.add(), 0);
	static struct {
		struct devfreq *df;
		unsigned long freq;
		bool locked;
		unsigned int runs;
	} seen;
	seen = {};
	auto probe = [](void *, struct devfreq *df) {
		seen.df = df;
		seen.freq = df->previous_freq;
		seen.locked = mutex_is_locked(&df->lock);
		seen.runs++;
	};
	void (*fn)(void *, struct devfreq *) = probe;
	ASSERT_EQ(tracepoint_probe_register(&__tracepoint_devfreq_monitor, reinterpret_cast<void *>(fn), nullptr), 0);
	gov_state.answer = 300 * MHz;
	ASSERT_TRUE(mod_delayed_work(devfreq_wq, &s.df->work, 0));
	flush_delayed_work(&s.df->work);
	EXPECT_EQ(tracepoint_probe_unregister(&__tracepoint_devfreq_monitor, reinterpret_cast<void *>(fn), nullptr), 0);
	EXPECT_EQ(seen.runs, 1u);
	EXPECT_EQ(seen.df, s.df);
	EXPECT_EQ(seen.freq, 300 * MHz);
	EXPECT_FALSE(seen.locked);
}

namespace {

bool listed(const struct devfreq *df)
{
	ovrin::mutex_guard lock(devfreq_list_lock);
	struct devfreq *tmp;
	list_for_each_entry(tmp, &devfreq_list, node)
		if (tmp == df)
			return true;
	return false;
}

struct counting_nb {
	struct notifier_block nb = {};
	unsigned int calls = 0;
	counting_nb()
	{
		nb.notifier_call = [](struct notifier_block *n, unsigned long, void *) {
			container_of(n, counting_nb, nb)->calls++;
			return 0;
		};
	}
};

int update(struct devfreq *df)
{
	ovrin::mutex_guard lock(df->lock);
	return update_devfreq(df);
}

} // namespace

// A managed device and its notifiers go when the parent's resources are
// released (as when its driver unbinds), the device first removed
// explicitly stays removed, and a failed registration leaves no record.
OVTEST(devfreq, managed_forms)
{
	scaled s("dftest-devm");
	ASSERT_EQ(s.added, 0);
	struct devfreq *df = devm_devfreq_add_device(s.parent, &s.profile, "ovtest_gov", nullptr);
	ASSERT_TRUE(!IS_ERR(df));
	EXPECT_TRUE(listed(df));
	EXPECT_EQ(devm_devfreq_register_opp_notifier(s.parent, df), 0);
	counting_nb first, second, refused;
	ASSERT_EQ(devm_devfreq_register_notifier(s.parent, df, &first.nb, DEVFREQ_TRANSITION_NOTIFIER), 0);
	ASSERT_EQ(devm_devfreq_register_notifier(s.parent, df, &second.nb, DEVFREQ_TRANSITION_NOTIFIER), 0);
	// Another list is refused, and nothing is kept for it: removing it warns.
	EXPECT_EQ(devm_devfreq_register_notifier(s.parent, df, &refused.nb, 1), -EINVAL);
	ovtest_capture_start();
	devm_devfreq_unregister_notifier(s.parent, df, &refused.nb, 1);
	ovtest_capture_stop();
	EXPECT_LOGGED("WARNING");

	// Removing one notifier takes off that one, not its neighbour.
	devm_devfreq_unregister_notifier(s.parent, df, &first.nb, DEVFREQ_TRANSITION_NOTIFIER);
	gov_state.answer = 200 * MHz;
	ASSERT_EQ(update(df), 0);
	EXPECT_EQ(first.calls, 0u);
	EXPECT_EQ(second.calls, 2u);

	// The operating-point notifier follows the points until released.
	gov_state.answer = 900 * MHz;
	unsigned int sets = s.sets;
	ASSERT_EQ(dev_pm_opp_disable(s.parent, 400 * MHz), 0);
	EXPECT_EQ(s.sets, sets + 1);

	// The parent's driver goes: the transition notifier, the point
	// notifier and the device (with the table built for it) are released.
	unsigned int stops = gov_state.stops;
	EXPECT_EQ(devres_release_all(s.parent), 4);
	EXPECT_FALSE(listed(df));
	EXPECT_EQ(gov_state.stops, stops + 1);
	sets = s.sets;
	ASSERT_EQ(dev_pm_opp_enable(s.parent, 400 * MHz), 0);
	EXPECT_EQ(s.sets, sets);

	// Removed explicitly: gone at once, nothing left for the driver's
	// end, and a second removal warns.  The table built for the first
	// went with it.
	s.profile.freq_table = nullptr;
	s.profile.max_state = 0;
	df = devm_devfreq_add_device(s.parent, &s.profile, "ovtest_gov", nullptr);
	ASSERT_TRUE(!IS_ERR(df));
	devm_devfreq_remove_device(s.parent, df);
	EXPECT_FALSE(listed(df));
	ovtest_capture_start();
	devm_devfreq_remove_device(s.parent, df);
	ovtest_capture_stop();
	EXPECT_LOGGED("WARNING");
	EXPECT_EQ(devres_release_all(s.parent), 1); // only the table built for it

	// A refused device keeps no record on its parent.
	scaled bare("dftest-devm-bare", false);
	EXPECT_EQ(PTR_ERR(devm_devfreq_add_device(bare.parent, &bare.profile, "ovtest_gov", nullptr)), -EINVAL);
	EXPECT_EQ(devres_release_all(bare.parent), 0);
}

OVTEST(devfreq, statistics_and_suspend)
{
	scaled s("dftest-stats");
	ASSERT_EQ(s.add(), 0);
	{
		ovrin::mutex_guard lock(s.df->lock);
		s.df->stats.last_update = 0;
		u64 now = get_jiffies_64();
		EXPECT_EQ(devfreq_update_status(s.df, 123), -EINVAL);
		EXPECT_GE(s.df->stats.last_update, now);
		EXPECT_EQ(s.df->stats.total_trans, 0u);
	}
	gov_state.answer = 300 * MHz;
	ASSERT_EQ(s.update(), 0);
	gov_state.answer = 100 * MHz;
	ASSERT_EQ(s.update(), 0);
	EXPECT_EQ(s.df->stats.total_trans, 2u);
	EXPECT_EQ(s.df->stats.trans_table[0 * 4 + 2], 1u);
	EXPECT_EQ(s.df->stats.trans_table[2 * 4 + 0], 1u);

	// Only the first suspend and the last resume act.
	EXPECT_EQ(devfreq_suspend_device(s.df), 0);
	EXPECT_EQ(devfreq_suspend_device(s.df), 0);
	EXPECT_EQ(devfreq_resume_device(s.df), 0);
	EXPECT_EQ(atomic_read(&s.df->suspend_count), 1);
	EXPECT_EQ(devfreq_resume_device(s.df), 0);
	EXPECT_EQ(atomic_read(&s.df->suspend_count), 0);
	EXPECT_EQ(devfreq_suspend_device(nullptr), -EINVAL);
}

// A governor that refuses a new polling interval refuses the write: the
// interval stays as it was.
OVTEST(devfreq_sysfs, polling_interval)
{
	scaled s("dftest-pi");
	s.profile.polling_ms = 100;
	ASSERT_EQ(s.add(), 0);
	const struct {
		const char *text;
		int governor_result;
		ssize_t result;
		const char *reads;
	} writes[] = {
		{"50\n", 0, 3, "50\n"},		{"fast", 0, -EINVAL, "50\n"},  {"\n", 0, -EINVAL, "50\n"},
		{"70", -EPERM, -EPERM, "50\n"}, {"0", -EBUSY, -EBUSY, "50\n"}, {"0", 0, 1, "0\n"},
	};
	for (const auto &w : writes) {
		t->context = w.text;
		gov_state.interval_result = w.governor_result;
		EXPECT_EQ(dmtest::write(s.dir(), "polling_interval", w.text), w.result);
		EXPECT_STREQ(s.read("polling_interval"), w.reads);
	}
	t->context = nullptr;
	gov_state.interval_result = 0;
}

OVTEST(devfreq_sysfs, files)
{
	scaled s("dftest-files");
	ASSERT_EQ(s.add(), 0);
	EXPECT_STREQ(s.read("name"), "dftest-files\n");
	EXPECT_STREQ(s.read("governor"), "ovtest_gov\n");
	EXPECT_STREQ(s.read("available_frequencies"), "100000000 200000000 300000000 400000000\n");
	EXPECT_STREQ(s.read("cur_freq"), "100000000\n");
	EXPECT_STREQ(s.read("target_freq"), "100000000\n");
	EXPECT_STREQ(s.read("timer"), "deferrable\n");
	const char *govs = s.read("available_governors");
	EXPECT_TRUE(strstr(govs, "ovtest_gov") != nullptr);
	EXPECT_TRUE(strstr(govs, "ovtest_other") != nullptr);
	EXPECT_EQ(govs[strlen(govs) - 2] != ' ', true);

	// No limits service: the user limits are refused.
	EXPECT_EQ(dmtest::write(s.dir(), "min_freq", "200000000"), -EAGAIN);
	EXPECT_EQ(dmtest::write(s.dir(), "max_freq", "200000000"), -EINVAL);

	// The governor: the current one again changes nothing.
	unsigned int starts = gov_state.starts, stops = gov_state.stops;
	EXPECT_EQ(dmtest::write(s.dir(), "governor", "  ovtest_gov\n"), 13);
	EXPECT_EQ(gov_state.starts, starts);
	EXPECT_EQ(gov_state.stops, stops);
	EXPECT_EQ(dmtest::write(s.dir(), "governor", "ovtest_other"), 12);
	EXPECT_STREQ(s.read("governor"), "ovtest_other\n");
	EXPECT_EQ(gov_state.stops, stops + 1);
	// A start that fails puts the previous governor back.
	gov_state.start_result = -EIO;
	ovtest_capture_start();
	EXPECT_EQ(dmtest::write(s.dir(), "governor", "ovtest_gov"), -EIO);
	ovtest_capture_stop();
	EXPECT_LOGGED("reverting to Governor ovtest_other failed (-5)");
	EXPECT_EQ(s.df->governor, nullptr);
	gov_state.start_result = 0;
	s.df->governor = &other_gov;

	// The timer: the kind in use again changes nothing.
	starts = gov_state.starts;
	EXPECT_EQ(dmtest::write(s.dir(), "timer", "delayed"), 7);
	EXPECT_STREQ(s.read("timer"), "delayed\n");
	EXPECT_EQ(gov_state.starts, starts + 1);
	EXPECT_EQ(dmtest::write(s.dir(), "timer", "delayed\n"), 8);
	EXPECT_EQ(gov_state.starts, starts + 1);
	EXPECT_EQ(dmtest::write(s.dir(), "timer", "sometimes"), -EINVAL);

	// Statistics: only "0" resets them.
	gov_state.answer = 300 * MHz;
	ASSERT_EQ(s.update(), 0);
	const char *stat = s.read("trans_stat");
	EXPECT_TRUE(strstr(stat, "* 300000000:") != nullptr);
	EXPECT_TRUE(strstr(stat, "Total transition : 1\n") != nullptr);
	EXPECT_EQ(dmtest::write(s.dir(), "trans_stat", "1"), -EINVAL);
	EXPECT_EQ(s.df->stats.total_trans, 1u);
	EXPECT_EQ(dmtest::write(s.dir(), "trans_stat", "0"), 1);
	EXPECT_EQ(s.df->stats.total_trans, 0u);
	// A frequency outside the table: no statistics text.
	s.df->previous_freq = 123;
	char buf[64];
	EXPECT_EQ(dmtest::read(s.dir(), "trans_stat", buf, sizeof buf), 0);
	s.df->previous_freq = 300 * MHz;
}

// More levels than a page holds: refused, warned once.
OVTEST(devfreq_sysfs, statistics_beyond_a_page)
{
	static unsigned long many[64];
	for (unsigned int i = 0; i < 64; i++)
		many[i] = (i % 4 + 1) * 100 * MHz + i;
	scaled s("dftest-big");
	s.profile.freq_table = many;
	s.profile.max_state = 64;
	ASSERT_EQ(s.add(), 0);
	char buf[64];
	ovtest_capture_start();
	EXPECT_EQ(dmtest::read(s.dir(), "trans_stat", buf, sizeof buf), -EFBIG);
	EXPECT_EQ(dmtest::read(s.dir(), "trans_stat", buf, sizeof buf), -EFBIG);
	ovtest_capture_stop();
	const char *log = ovtest_captured();
	const char *first = strstr(log, "devfreq transition table exceeds PAGE_SIZE. Disabling");
	ASSERT_TRUE(first != nullptr);
	EXPECT_EQ(strstr(first + 1, "devfreq transition table exceeds PAGE_SIZE"), nullptr);
}

// The cooling device's states are the points from the highest down; a
// state beyond them is refused.
OVTEST(devfreq_cooling, states)
{
	scaled s("dftest-cool");
	ASSERT_EQ(s.add(), 0);
	struct thermal_cooling_device *cdev = devfreq_cooling_register(s.df);
	ASSERT_TRUE(!IS_ERR(cdev));
	auto *dfc = static_cast<struct devfreq_cooling_device *>(cdev->devdata);
	ASSERT_EQ(dfc->freq_table_size, 4u);
	const u32 want[] = {400 * MHz, 300 * MHz, 200 * MHz, 100 * MHz};
	for (unsigned int i = 0; i < 4; i++)
		EXPECT_EQ(dfc->freq_table[i], want[i]);
	EXPECT_EQ(dfc->power_table, nullptr);
	EXPECT_TRUE(cdev->ops->get_requested_power == nullptr);
	unsigned long st = 0;
	EXPECT_EQ(cdev->ops->get_max_state(cdev, &st), 0);
	EXPECT_EQ(st, 3ul);
	EXPECT_EQ(cdev->ops->set_cur_state(cdev, 4), -EINVAL);
	EXPECT_EQ(cdev->ops->set_cur_state(cdev, 1), 0);
	EXPECT_EQ(cdev->ops->get_cur_state(cdev, &st), 0);
	EXPECT_EQ(st, 1ul);
	devfreq_cooling_unregister(cdev);
	devfreq_cooling_unregister(nullptr);
}

// The built-in power model, and the requests it cannot answer: a
// frequency that is no point, a status covering no time.
OVTEST(devfreq_cooling, power_model)
{
	scaled s("dftest-power");
	ASSERT_EQ(s.add(), 0);
	static struct devfreq_cooling_power model = {.dyn_power_coeff = 100};
	struct thermal_cooling_device *cdev = of_devfreq_cooling_register_power(nullptr, s.df, &model);
	ASSERT_TRUE(!IS_ERR(cdev));
	auto *dfc = static_cast<struct devfreq_cooling_device *>(cdev->devdata);
	// 100 x 400 MHz x 1000 mV x 1000 mV / 10^9
	EXPECT_EQ(dfc->power_table[0], 40u);
	EXPECT_EQ(dfc->power_table[3], 10u);
	u32 power = 0;
	EXPECT_EQ(cdev->ops->state2power(cdev, 0, &power), 0);
	EXPECT_EQ(power, 40u);
	EXPECT_EQ(cdev->ops->state2power(cdev, 4, &power), -EINVAL);

	const struct {
		const char *name;
		unsigned long freq, busy, total;
		int result;
		u32 power;
	} requests[] = {
		{"half busy", 400 * MHz, 50, 100, 0, 20},
		{"off the table", 350 * MHz, 50, 100, -EAGAIN, 0},
		{"no time", 400 * MHz, 0, 0, -EINVAL, 0},
	};
	for (const auto &r : requests) {
		t->context = r.name;
		s.df->last_status = {r.total, r.busy, r.freq, nullptr};
		power = 0;
		EXPECT_EQ(cdev->ops->get_requested_power(cdev, &power), r.result);
		EXPECT_EQ(power, r.power);
	}
	t->context = nullptr;
	// 25 mW of a half-busy device: the estimate 50 mW allows the top point.
	s.df->last_status = {100, 50, 400 * MHz, nullptr};
	unsigned long st = 9;
	EXPECT_EQ(cdev->ops->power2state(cdev, 25, &st), 0);
	EXPECT_EQ(st, 0ul);
	EXPECT_EQ(cdev->ops->power2state(cdev, 10, &st), 0);
	EXPECT_EQ(st, 2ul);
	devfreq_cooling_unregister(cdev);
}

// A device with no point left has no state to offer: refused.
OVTEST(devfreq_cooling, no_points_refused)
{
	scaled s("dftest-nopoints");
	ASSERT_EQ(s.add(), 0);
	for (unsigned long mhz : points_mhz)
		ASSERT_EQ(dev_pm_opp_disable(s.parent, mhz * MHz), 0);
	struct thermal_cooling_device *cdev = devfreq_cooling_register(s.df);
	EXPECT_EQ(PTR_ERR(cdev), -EINVAL);
	if (!IS_ERR(cdev))
		devfreq_cooling_unregister(cdev);
}
