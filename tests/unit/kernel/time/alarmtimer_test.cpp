// Alarm timers with a fixture RTC (a set-alarm operation that records what
// it is asked, a parent that may wake the board): the alarm clock ids
// refuse everything until a suitable RTC is bound, and refuse the
// unprivileged after; only the first suitable RTC is bound; alarms are
// forwarded by whole intervals, fire, restart and are cancelled on their
// clock's queue, whose soonest entry is what suspend programs into the
// RTC; an alarm sleep cut short by a signal answers -514 when absolute,
// -516 with the time left when relative.
#include "ovtest.h"
#include "time_fixture.h"
#include "../actors.h"
#include "../../drivers/base/dm_fixture.h"
#include "../../image/image.h"
#include "../../../../kernel/time/posix_timers_internal.h"

#include <ovrin/alarmtimer.h>
#include <ovrin/cred.h>
#include <ovrin/device.h>
#include <ovrin/errno.h>
#include <ovrin/hrtimer.h>
#include <ovrin/platform_device.h>
#include <ovrin/pm_wakeup.h>
#include <ovrin/rtc.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/signal.h>
#include <ovrin/syscalls.h>
#include <uapi/ovrin/time.h>

namespace {

constexpr ktime_t MS = 1000000;
constexpr ktime_t SEC = 1000 * MS;

struct rtc_wkalrm last_alarm;
int set_alarm_calls;

int record_alarm(struct device *, struct rtc_wkalrm *alrm)
{
	last_alarm = *alrm;
	set_alarm_calls++;
	return 0;
}

// The RTC reads midnight, 1 January 2000.
int read_midnight(struct device *, struct rtc_time *tm)
{
	*tm = {};
	tm->tm_mday = 1;
	tm->tm_year = 100;
	return 0;
}

const struct rtc_class_ops alarm_ops = {.read_time = read_midnight, .set_time = nullptr, .set_alarm = record_alarm};
const struct rtc_class_ops no_alarm_ops = {.read_time = read_midnight, .set_time = nullptr, .set_alarm = nullptr};

// An RTC on a parent device; both stay registered for good, as a bound
// RTC is never let go.
struct fixture_rtc {
	struct device parent;
	struct rtc_device rtc;
};

int add_rtc(fixture_rtc *f, const char *name, const struct rtc_class_ops *ops, bool capable, bool enabled)
{
	device_initialize(&f->parent);
	dev_set_name(&f->parent, "%s-parent", name);
	int err = device_add(&f->parent);
	if (err)
		return err;
	device_set_wakeup_capable(&f->parent, capable);
	if (capable)
		device_set_wakeup_enable(&f->parent, enabled);
	device_initialize(&f->rtc.dev);
	f->rtc.dev.class_ = rtc_class;
	f->rtc.dev.parent = &f->parent;
	f->rtc.ops = ops;
	dev_set_name(&f->rtc.dev, "%s", name);
	return device_add(&f->rtc.dev);
}

// The RTC class and the alarm timers, as start-up brings them up.
int alarms_ready()
{
	static int err = 1;
	if (err <= 0)
		return err;
	dmtest::ready();
	if (!rtc_class)
		rtc_class = class_create(nullptr, "rtc");
	err = alarmtimer_init();
	return err;
}

fixture_rtc good_rtc;

// The first suitable RTC, bound for good.
bool bind_good_rtc()
{
	if (alarms_ready())
		return false;
	if (!alarmtimer_get_rtcdev() && add_rtc(&good_rtc, "rtc-good", &alarm_ops, true, true))
		return false;
	return alarmtimer_get_rtcdev() == &good_rtc.rtc;
}

// The alarm timers' interface on the RTC class.
struct class_interface *alarm_interface()
{
	struct class_interface *intf;
	list_for_each_entry(intf, &rtc_class->p->interfaces, node)
		return intf;
	return nullptr;
}

// A task without the right to wake the board, for a scope.
class no_wake_alarm {
public:
	no_wake_alarm() : saved_(stub_caps_denied) { stub_caps_denied |= 1ULL << CAP_WAKE_ALARM; }
	~no_wake_alarm() { stub_caps_denied = saved_; }
	no_wake_alarm(const no_wake_alarm &) = delete;
	no_wake_alarm &operator=(const no_wake_alarm &) = delete;

private:
	unsigned long long saved_;
};

} // namespace

OVTEST(alarmtimer, the_alarm_clocks_need_a_bound_rtc_and_the_right_to_wake)
{
	ASSERT_EQ(alarms_ready(), 0);
	const struct k_clock *kc = clockid_to_kclock(CLOCK_BOOTTIME_ALARM);
	ASSERT_TRUE(kc != nullptr);
	ASSERT_TRUE(clockid_to_kclock(CLOCK_REALTIME_ALARM) == kc);
	struct timespec64 ts = {};
	struct k_itimer timer = {};
	timer.it_clock = CLOCK_BOOTTIME_ALARM;
	const struct __kernel_timespec req = {1, 0};
	if (!alarmtimer_get_rtcdev()) {
		t->context = "no RTC";
		EXPECT_EQ(kc->clock_getres(CLOCK_BOOTTIME_ALARM, &ts), -EINVAL);
		EXPECT_EQ(kc->clock_get_timespec(CLOCK_REALTIME_ALARM, &ts), -EINVAL);
		EXPECT_EQ(kc->clock_get_ktime(CLOCK_REALTIME_ALARM), ktime_t(-EINVAL));
		EXPECT_EQ(kc->timer_create(&timer), -EOPNOTSUPP);
		EXPECT_EQ(sys_clock_nanosleep(CLOCK_BOOTTIME_ALARM, 0, ovtest_user(&req),
					      user_ptr<struct __kernel_timespec>()),
			  long(-EOPNOTSUPP));

		// Declined: no alarm to set, or a parent that may not wake the
		// board; nothing is bound.
		static fixture_rtc declined[3];
		static const struct {
			const char *name;
			const struct rtc_class_ops *ops;
			bool capable, enabled;
		} rows[] = {
			{"rtc-noalarm", &no_alarm_ops, true, true},
			{"rtc-nowake", &alarm_ops, false, false},
			{"rtc-disabled", &alarm_ops, true, false},
		};
		for (unsigned int i = 0; i < ARRAY_SIZE(rows); i++) {
			t->context = rows[i].name;
			ASSERT_EQ(add_rtc(&declined[i], rows[i].name, rows[i].ops, rows[i].capable, rows[i].enabled),
				  0);
			EXPECT_TRUE(alarmtimer_get_rtcdev() == nullptr);
			EXPECT_EQ(alarm_interface()->add_dev(&declined[i].rtc.dev, alarm_interface()), -1);
		}
		t->context = nullptr;
	}
	ASSERT_TRUE(bind_good_rtc());
	// The first one stays; another is refused.
	static fixture_rtc second;
	ASSERT_EQ(add_rtc(&second, "rtc-second", &alarm_ops, true, true), 0);
	EXPECT_TRUE(alarmtimer_get_rtcdev() == &good_rtc.rtc);
	EXPECT_EQ(alarm_interface()->add_dev(&second.rtc.dev, alarm_interface()), -EBUSY);

	EXPECT_EQ(kc->clock_getres(CLOCK_BOOTTIME_ALARM, &ts), 0);
	EXPECT_EQ(ts.tv_sec, 0ll);
	EXPECT_EQ(ts.tv_nsec, long(hrtimer_resolution));
	EXPECT_EQ(kc->clock_get_timespec(CLOCK_BOOTTIME_ALARM, &ts), 0);
	EXPECT_EQ(sys_clock_nanosleep(CLOCK_BOOTTIME_ALARM, 2, ovtest_user(&req), user_ptr<struct __kernel_timespec>()),
		  long(-EINVAL));
	{
		no_wake_alarm unprivileged;
		EXPECT_EQ(kc->timer_create(&timer), -EPERM);
		EXPECT_EQ(sys_clock_nanosleep(CLOCK_REALTIME_ALARM, 0, ovtest_user(&req),
					      user_ptr<struct __kernel_timespec>()),
			  long(-EPERM));
	}
	EXPECT_EQ(kc->timer_create(&timer), 0);
	EXPECT_TRUE(timer.it.alarm.alarmtimer.type == ALARM_BOOTTIME);
}

OVTEST(alarmtimer, forward_moves_the_expiry_past_now_by_whole_intervals)
{
	static const struct {
		const char *row;
		ktime_t now; // past the expiry
		u64 overruns;
		ktime_t expires; // after
	} rows[] = {
		{"not expired yet", -1, 0, 0},
		{"exactly on the expiry", 0, 1, 10},
		{"within the first interval", 5, 1, 10},
		{"one and a half intervals late", 15, 2, 20},
		{"exactly two intervals late", 20, 3, 30},
	};
	for (const auto &r : rows) {
		t->context = r.row;
		struct alarm a;
		alarm_init(&a, ALARM_BOOTTIME, nullptr);
		a.node.expires = 1000 * SEC;
		EXPECT_EQ(alarm_forward(&a, 1000 * SEC + r.now * SEC, 10 * SEC), r.overruns);
		EXPECT_EQ(a.node.expires, 1000 * SEC + r.expires * SEC);
	}
	t->context = nullptr;
}

namespace {

int fired[2];

enum alarmtimer_restart count_once(struct alarm *, ktime_t)
{
	fired[0]++;
	return ALARMTIMER_NORESTART;
}

enum alarmtimer_restart every_ten_seconds(struct alarm *a, ktime_t now)
{
	fired[1]++;
	alarm_forward(a, now, 10 * SEC);
	return ALARMTIMER_RESTART;
}

} // namespace

// Suspend programs the RTC for the soonest queued alarm of either clock,
// refusing one less than 2 s away; a fired alarm leaves the queue unless
// its callback restarts it, and a cancelled one leaves it at once.
OVTEST(alarmtimer, alarms_fire_restart_and_the_soonest_programs_the_rtc)
{
	ASSERT_TRUE(bind_good_rtc());
	time_test::fake_time ft(1000000000);
	fired[0] = fired[1] = 0;
	struct alarm once, periodic;
	alarm_init(&once, ALARM_REALTIME, count_once);
	alarm_init(&periodic, ALARM_BOOTTIME, every_ten_seconds);
	alarm_start_relative(&periodic, 10 * SEC);
	alarm_start_relative(&once, 1 * SEC);
	EXPECT_EQ(alarmtimer_suspend(nullptr), -EBUSY);

	set_alarm_calls = 0;
	ft.advance_updating(u64(SEC));
	hrtimer_run_queues();
	EXPECT_EQ(fired[0], 1);
	EXPECT_EQ(once.state, ALARMTIMER_STATE_INACTIVE);
	// The periodic one, 9 s away, is what the RTC is set for.
	EXPECT_EQ(alarmtimer_suspend(nullptr), 0);
	EXPECT_EQ(set_alarm_calls, 1);
	EXPECT_EQ(last_alarm.time.tm_sec, 9);
	EXPECT_EQ(last_alarm.time.tm_year, 100);
	EXPECT_EQ(alarmtimer_resume(nullptr), 0);

	ft.advance_updating(u64(9 * SEC));
	hrtimer_run_queues();
	EXPECT_EQ(fired[1], 1);
	EXPECT_EQ(periodic.state, ALARMTIMER_STATE_ENQUEUED);
	EXPECT_EQ(alarm_expires_remaining(&periodic), 10 * SEC);
	EXPECT_EQ(alarmtimer_suspend(nullptr), 0);
	EXPECT_EQ(last_alarm.time.tm_sec, 10);

	// A queued one-shot alarm that is cancelled is never programmed.
	alarm_start_relative(&once, 5 * SEC);
	EXPECT_EQ(alarm_try_to_cancel(&once), 1);
	EXPECT_EQ(alarm_cancel(&periodic), 1);
	EXPECT_EQ(periodic.state, ALARMTIMER_STATE_INACTIVE);
	set_alarm_calls = 0;
	EXPECT_EQ(alarmtimer_suspend(nullptr), 0);
	EXPECT_EQ(set_alarm_calls, 0);
	ft.advance_updating(u64(20 * SEC));
	hrtimer_run_queues();
	EXPECT_EQ(fired[0], 1);
	EXPECT_EQ(fired[1], 1);
}

namespace {

struct alarm_sleep_state {
	int flags;
	struct __kernel_timespec req, rem;
	long ret;
	long (*restart_fn)(struct restart_block *);
};
alarm_sleep_state as;

void alarm_sleep_step()
{
	current->flags &= ~PF_KTHREAD;
	current->sighand->action[SIGUSR2 - 1].sa.sa_handler = reinterpret_cast<__sighandler_t>(0x8000);
	as.ret = sys_clock_nanosleep(CLOCK_BOOTTIME_ALARM, as.flags,
				     ovtest_user(static_cast<const struct __kernel_timespec *>(&as.req)),
				     ovtest_user(&as.rem));
	as.restart_fn = current->restart_block.fn;
	flush_signals(current);
	current->sighand->action[SIGUSR2 - 1].sa.sa_handler = SIG_DFL;
	current->flags |= PF_KTHREAD;
}

} // namespace

OVTEST(alarmtimer, a_signal_ends_an_alarm_sleep)
{
	ASSERT_TRUE(bind_good_rtc());
	actors::scene s;
	time_test::fake_time ft(1000000000);
	static const struct {
		const char *row;
		int flags;
		long ret;
	} rows[] = {
		{"relative", 0, -ERESTART_RESTARTBLOCK},
		{"absolute", TIMER_ABSTIME, -ERESTARTNOHAND},
	};
	for (const auto &r : rows) {
		t->context = r.row;
		as = {};
		as.flags = r.flags;
		as.req = {1, 0};
		if (r.flags & TIMER_ABSTIME)
			as.req.tv_sec += ktime_get_boottime() / SEC;
		as.rem = {-1, -1};
		s.run(s.B, alarm_sleep_step);
		ft.advance(u64(300 * MS));
		hrtimer_run_queues();
		actors::settle();
		ASSERT_TRUE(s.B.busy());
		kernel_siginfo_t info = {};
		info.si_signo = SIGUSR2;
		info.si_code = SI_QUEUE;
		EXPECT_EQ(send_sig_info(SIGUSR2, &info, s.B.task), 0);
		actors::settle();
		ASSERT_TRUE(!s.B.busy());
		EXPECT_EQ(as.ret, r.ret);
		if (r.flags & TIMER_ABSTIME) {
			// Made again with the same arguments, not with a rest.
			EXPECT_EQ(as.rem.tv_sec, -1ll);
		} else {
			EXPECT_EQ(as.rem.tv_sec, 0ll);
			EXPECT_EQ(as.rem.tv_nsec, 700 * MS);
			EXPECT_FALSE(as.restart_fn == nullptr);
		}
	}
	t->context = nullptr;

	// Left alone, it ends at its time.
	as = {};
	as.req = {0, 500 * MS};
	s.run(s.B, alarm_sleep_step);
	ft.advance(u64(500 * MS));
	hrtimer_run_queues();
	actors::settle();
	EXPECT_FALSE(s.B.busy());
	EXPECT_EQ(as.ret, 0L);
}
