// Timer descriptors: timerfd_create, timerfd_settime and timerfd_gettime
// (with 64-bit and 32-bit time records), and the file whose read returns
// the expirations since the last read.  A timer on an alarm clock is an
// alarm timer, any other a high-resolution timer.
//
// Periodic timers are re-armed by the reader (read, gettime), never by
// the expiry: an unread periodic timer fires once and stops, and the read
// that follows still counts every period that passed.  A timer armed at
// an absolute real time may ask to be cancelled when the clock is set;
// the read or arming that follows reports -ECANCELED once per change.
#include <ovrin/alarmtimer.h>
#include <ovrin/anon_inodes.h>
#include <ovrin/cred.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/file.h>
#include <ovrin/fs.h>
#include <ovrin/hrtimer.h>
#include <ovrin/poll.h>
#include <ovrin/rcupdate.h>
#include <ovrin/sched.h>
#include <ovrin/seq_file.h>
#include <ovrin/slab.h>
#include <ovrin/syscalls.h>
#include <ovrin/time.h>
#include <ovrin/timekeeping.h>
#include <ovrin/timerfd.h>
#include <ovrin/uaccess.h>
#include <uapi/ovrin/epoll.h>

namespace {

constexpr int TFD_ARM_ABSTIME = 0x1;
constexpr int TFD_ARM_CANCEL_ON_SET = 0x2;
constexpr int TFD_ARM_FLAGS = TFD_ARM_ABSTIME | TFD_ARM_CANCEL_ON_SET;
constexpr int TFD_CREATE_FLAGS = O_CLOEXEC | O_NONBLOCK;
// The real-time clock was set since the offset was taken.
constexpr ktime_t MOFFS_CANCELED = KTIME_MAX;

struct timerfd_ctx {
	union {
		struct hrtimer tmr;
		struct alarm alarm;
	} t;
	ktime_t tintv;
	ktime_t moffs;
	// Its lock guards ticks, expired and the timer.
	wait_queue_head_t wqh;
	u64 ticks;
	int clockid;
	u16 expired;
	u16 settime_flags;
	struct rcu_head rcu;
	struct list_head clist;
	spinlock_t cancel_lock;
	bool might_cancel;
};

constinit LIST_HEAD(cancel_list);
constinit DEFINE_SPINLOCK(cancel_list_lock);

bool isalarm(const struct timerfd_ctx *ctx)
{
	return ctx->clockid == CLOCK_REALTIME_ALARM || ctx->clockid == CLOCK_BOOTTIME_ALARM;
}

void timerfd_triggered(struct timerfd_ctx *ctx)
{
	ovrin::spin_lock_irqsave_guard lock(ctx->wqh.lock);
	ctx->expired = 1;
	ctx->ticks++;
	__wake_up_locked_key(&ctx->wqh, TASK_NORMAL, reinterpret_cast<void *>(uintptr_t(POLLMASK_IN)));
}

enum hrtimer_restart timerfd_tmrproc(struct hrtimer *htmr)
{
	timerfd_triggered(container_of(htmr, struct timerfd_ctx, t.tmr));
	return HRTIMER_NORESTART;
}

enum alarmtimer_restart timerfd_alarmproc(struct alarm *alarm, ktime_t)
{
	timerfd_triggered(container_of(alarm, struct timerfd_ctx, t.alarm));
	return ALARMTIMER_NORESTART;
}

// Reported once per clock change: the offset is taken afresh.
bool timerfd_canceled(struct timerfd_ctx *ctx)
{
	if (!ctx->might_cancel || ctx->moffs != MOFFS_CANCELED)
		return false;
	ctx->moffs = ktime_mono_to_any(0, TK_OFFS_REAL);
	return true;
}

void __timerfd_remove_cancel(struct timerfd_ctx *ctx)
{
	if (ctx->might_cancel) {
		ctx->might_cancel = false;
		ovrin::spin_lock_guard lock(cancel_list_lock);
		list_del(&ctx->clist);
	}
}

void timerfd_remove_cancel(struct timerfd_ctx *ctx)
{
	ovrin::spin_lock_irqsave_guard lock(ctx->cancel_lock);
	__timerfd_remove_cancel(ctx);
}

void timerfd_setup_cancel(struct timerfd_ctx *ctx, int flags)
{
	ovrin::spin_lock_irqsave_guard lock(ctx->cancel_lock);
	if ((ctx->clockid == CLOCK_REALTIME || ctx->clockid == CLOCK_REALTIME_ALARM) && flags == TFD_ARM_FLAGS) {
		if (!ctx->might_cancel) {
			ctx->might_cancel = true;
			ovrin::spin_lock_guard list_lock(cancel_list_lock);
			list_add(&ctx->clist, &cancel_list);
		}
	} else {
		__timerfd_remove_cancel(ctx);
	}
}

ktime_t timerfd_get_remaining(struct timerfd_ctx *ctx)
{
	ktime_t remaining = isalarm(ctx) ? alarm_expires_remaining(&ctx->t.alarm) : hrtimer_get_remaining(&ctx->t.tmr);
	return remaining < 0 ? 0 : remaining;
}

struct hrtimer *timerfd_hrtimer(struct timerfd_ctx *ctx)
{
	return isalarm(ctx) ? &ctx->t.alarm.timer : &ctx->t.tmr;
}

// Moves the expiry past now by whole intervals: their number.  The
// timer's own interval counts, not the clock's resolution: a 1 ms timer
// read after 10 ms reports 10 even where timers fire only on the tick.
u64 timerfd_forward_now(struct timerfd_ctx *ctx)
{
	if (isalarm(ctx))
		return alarm_forward_now(&ctx->t.alarm, ctx->tintv);
	struct hrtimer *timer = timerfd_hrtimer(ctx);
	ktime_t now = timer->base->get_time();
	ktime_t interval = ctx->tintv;
	ktime_t expires = hrtimer_get_expires(timer);
	if (now < expires)
		return 0;
	u64 orun = u64(__ktime_divns(now - expires, interval)) + 1;
	hrtimer_set_expires(timer, ktime_add_safe(expires, ktime_t(orun) * interval));
	return orun;
}

// Moves an expired periodic timer past now and restarts it: the periods
// that passed.
u64 timerfd_forward_restart(struct timerfd_ctx *ctx)
{
	u64 orun = timerfd_forward_now(ctx);
	if (isalarm(ctx))
		alarm_restart(&ctx->t.alarm);
	else
		hrtimer_start_expires(timerfd_hrtimer(ctx), HRTIMER_MODE_ABS);
	return orun;
}

int timerfd_setup(struct timerfd_ctx *ctx, int flags, const struct itimerspec64 *ktmr)
{
	int clockid = ctx->clockid;
	ktime_t texp = timespec64_to_ktime(ktmr->it_value);
	ctx->expired = 0;
	ctx->ticks = 0;
	ctx->tintv = timespec64_to_ktime(ktmr->it_interval);

	if (isalarm(ctx)) {
		alarm_init(&ctx->t.alarm, clockid == CLOCK_REALTIME_ALARM ? ALARM_REALTIME : ALARM_BOOTTIME,
			   timerfd_alarmproc);
	} else {
		hrtimer_init(&ctx->t.tmr, clockid, (flags & TFD_ARM_ABSTIME) ? HRTIMER_MODE_ABS : HRTIMER_MODE_REL);
		hrtimer_set_expires(&ctx->t.tmr, texp);
		ctx->t.tmr.function = timerfd_tmrproc;
	}

	if (texp != 0) {
		if (isalarm(ctx)) {
			if (flags & TFD_ARM_ABSTIME)
				alarm_start(&ctx->t.alarm, texp);
			else
				alarm_start_relative(&ctx->t.alarm, texp);
		} else {
			hrtimer_start(&ctx->t.tmr, texp,
				      (flags & TFD_ARM_ABSTIME) ? HRTIMER_MODE_ABS : HRTIMER_MODE_REL);
		}
		if (timerfd_canceled(ctx))
			return -ECANCELED;
	}
	ctx->settime_flags = u16(flags & TFD_ARM_FLAGS);
	return 0;
}

int timerfd_release(struct inode *, struct file *file)
{
	struct timerfd_ctx *ctx = static_cast<struct timerfd_ctx *>(file->private_data);
	timerfd_remove_cancel(ctx);
	if (isalarm(ctx))
		alarm_cancel(&ctx->t.alarm);
	else
		hrtimer_cancel(&ctx->t.tmr);
	kfree_rcu(ctx, rcu);
	return 0;
}

__poll_t timerfd_poll(struct file *file, poll_table *wait)
{
	struct timerfd_ctx *ctx = static_cast<struct timerfd_ctx *>(file->private_data);
	poll_wait(file, &ctx->wqh, wait);
	ovrin::spin_lock_irqsave_guard lock(ctx->wqh.lock);
	return ctx->ticks ? POLLMASK_IN : 0;
}

ssize_t timerfd_read(struct file *file, user_ptr<char> buf, size_t count, loff_t *)
{
	struct timerfd_ctx *ctx = static_cast<struct timerfd_ctx *>(file->private_data);
	if (count < sizeof(u64))
		return -EINVAL;
	// Made writable first, so that the count taken is not lost.
	if (fault_in_user_range(buf, sizeof(u64)))
		return -EFAULT;

	ssize_t res = 0;
	u64 ticks = 0;
	spin_lock_irq(&ctx->wqh.lock);
	if (file->f_flags & O_NONBLOCK) {
		res = -EAGAIN;
	} else if (!ctx->ticks) {
		res = ovrin::wait_event_interruptible_locked_irq(ctx->wqh, [ctx] { return ctx->ticks != 0; });
	}

	if (timerfd_canceled(ctx)) {
		ctx->ticks = 0;
		ctx->expired = 0;
		res = -ECANCELED;
	}
	if (ctx->ticks) {
		ticks = ctx->ticks;
		if (ctx->expired && ctx->tintv) {
			// The expiry itself counted one period already.
			ticks += timerfd_forward_restart(ctx) - 1;
		}
		ctx->expired = 0;
		ctx->ticks = 0;
	}
	spin_unlock_irq(&ctx->wqh.lock);
	if (ticks)
		res = put_user(ticks, buf.cast<u64>()) ? -EFAULT : ssize_t(sizeof ticks);
	return res;
}

void timerfd_show(struct seq_file *m, struct file *file)
{
	struct timerfd_ctx *ctx = static_cast<struct timerfd_ctx *>(file->private_data);
	struct itimerspec64 t;
	u64 ticks;
	{
		ovrin::spin_lock_irqsave_guard lock(ctx->wqh.lock);
		t.it_value = ktime_to_timespec64(timerfd_get_remaining(ctx));
		t.it_interval = ktime_to_timespec64(ctx->tintv);
		ticks = ctx->ticks;
	}
	seq_printf(
		m, "clockid: %d\nticks: %llu\nsettime flags: 0%o\nit_value: (%llu, %llu)\nit_interval: (%llu, %llu)\n",
		ctx->clockid, static_cast<unsigned long long>(ticks), ctx->settime_flags,
		static_cast<unsigned long long>(t.it_value.tv_sec), static_cast<unsigned long long>(t.it_value.tv_nsec),
		static_cast<unsigned long long>(t.it_interval.tv_sec),
		static_cast<unsigned long long>(t.it_interval.tv_nsec));
}

constinit const struct file_operations timerfd_fops = {
	.llseek = noop_llseek,
	.read = timerfd_read,
	.poll = timerfd_poll,
	.release = timerfd_release,
	.show_fdinfo = timerfd_show,
};

// The timer of a descriptor: -EBADF, or -EINVAL for another kind of file.
int timerfd_fget(int fd, struct fd *p)
{
	struct fd f = fdget(unsigned(fd));
	if (!f.file)
		return -EBADF;
	if (f.file->f_op != &timerfd_fops) {
		fdput(f);
		return -EINVAL;
	}
	*p = f;
	return 0;
}

int do_timerfd_settime(int ufd, int flags, const struct itimerspec64 *new_spec, struct itimerspec64 *old)
{
	if ((flags & ~TFD_ARM_FLAGS) || !timespec64_valid(&new_spec->it_value) ||
	    !timespec64_valid(&new_spec->it_interval))
		return -EINVAL;
	struct fd f;
	int ret = timerfd_fget(ufd, &f);
	if (ret)
		return ret;
	struct timerfd_ctx *ctx = static_cast<struct timerfd_ctx *>(f.file->private_data);
	if (isalarm(ctx) && !capable(CAP_WAKE_ALARM)) {
		fdput(f);
		return -EPERM;
	}

	timerfd_setup_cancel(ctx, flags);

	// The timer is stopped before it is set up anew; a callback running
	// meanwhile is let finish.
	for (;;) {
		spin_lock_irq(&ctx->wqh.lock);
		int r = isalarm(ctx) ? alarm_try_to_cancel(&ctx->t.alarm) : hrtimer_try_to_cancel(&ctx->t.tmr);
		if (r >= 0)
			break;
		spin_unlock_irq(&ctx->wqh.lock);
	}
	// The old value reported is the next expiry of a periodic timer; a
	// caller that asks for none gets none worked out.
	if (old) {
		if (ctx->expired && ctx->tintv)
			timerfd_forward_now(ctx);
		old->it_value = ktime_to_timespec64(timerfd_get_remaining(ctx));
		old->it_interval = ktime_to_timespec64(ctx->tintv);
	}
	ret = timerfd_setup(ctx, flags, new_spec);
	spin_unlock_irq(&ctx->wqh.lock);
	fdput(f);
	return ret;
}

int do_timerfd_gettime(int ufd, struct itimerspec64 *t)
{
	struct fd f;
	int ret = timerfd_fget(ufd, &f);
	if (ret)
		return ret;
	struct timerfd_ctx *ctx = static_cast<struct timerfd_ctx *>(f.file->private_data);
	spin_lock_irq(&ctx->wqh.lock);
	if (ctx->expired && ctx->tintv) {
		ctx->expired = 0;
		ctx->ticks += timerfd_forward_restart(ctx) - 1;
	}
	t->it_value = ktime_to_timespec64(timerfd_get_remaining(ctx));
	t->it_interval = ktime_to_timespec64(ctx->tintv);
	spin_unlock_irq(&ctx->wqh.lock);
	fdput(f);
	return 0;
}

} // namespace

extern "C" void timerfd_clock_was_set(void)
{
	ktime_t moffs = ktime_mono_to_any(0, TK_OFFS_REAL);
	rcu_read_lock();
	struct timerfd_ctx *ctx;
	list_for_each_entry(ctx, &cancel_list, clist) {
		if (!ctx->might_cancel)
			continue;
		ovrin::spin_lock_irqsave_guard lock(ctx->wqh.lock);
		if (ctx->moffs != moffs) {
			ctx->moffs = MOFFS_CANCELED;
			ctx->ticks++;
			__wake_up_locked_key(&ctx->wqh, TASK_NORMAL, reinterpret_cast<void *>(uintptr_t(POLLMASK_IN)));
		}
	}
	rcu_read_unlock();
}

extern "C" long sys_timerfd_create(int clockid, int flags)
{
	if ((flags & ~TFD_CREATE_FLAGS) ||
	    (clockid != CLOCK_MONOTONIC && clockid != CLOCK_REALTIME && clockid != CLOCK_REALTIME_ALARM &&
	     clockid != CLOCK_BOOTTIME && clockid != CLOCK_BOOTTIME_ALARM))
		return -EINVAL;
	if ((clockid == CLOCK_REALTIME_ALARM || clockid == CLOCK_BOOTTIME_ALARM) && !capable(CAP_WAKE_ALARM))
		return -EPERM;

	struct timerfd_ctx *ctx = static_cast<struct timerfd_ctx *>(kzalloc(sizeof *ctx, GFP_KERNEL));
	if (!ctx)
		return -ENOMEM;
	init_waitqueue_head(&ctx->wqh);
	spin_lock_init(&ctx->cancel_lock);
	INIT_LIST_HEAD(&ctx->clist);
	ctx->clockid = clockid;
	if (isalarm(ctx)) {
		alarm_init(&ctx->t.alarm, clockid == CLOCK_REALTIME_ALARM ? ALARM_REALTIME : ALARM_BOOTTIME,
			   timerfd_alarmproc);
	} else {
		hrtimer_init(&ctx->t.tmr, clockid, HRTIMER_MODE_ABS);
		ctx->t.tmr.function = timerfd_tmrproc;
	}
	ctx->moffs = ktime_mono_to_any(0, TK_OFFS_REAL);

	int ufd = anon_inode_getfd("[timerfd]", &timerfd_fops, ctx, O_RDWR | (flags & TFD_CREATE_FLAGS));
	if (ufd < 0)
		kfree(ctx);
	return ufd;
}

namespace {

// The two system-call layouts of a timer setting differ only in how it is
// read from and written to user memory.
template <typename Spec, int (*get)(struct itimerspec64 *, user_ptr<const Spec>),
	  int (*put)(const struct itimerspec64 *, user_ptr<Spec>)>
long timerfd_settime_user(int ufd, int flags, user_ptr<const Spec> utmr, user_ptr<Spec> otmr)
{
	struct itimerspec64 new_spec, old;
	if (get(&new_spec, utmr))
		return -EFAULT;
	int ret = do_timerfd_settime(ufd, flags, &new_spec, otmr ? &old : nullptr);
	if (ret)
		return ret;
	if (otmr && put(&old, otmr))
		return -EFAULT;
	return 0;
}

template <typename Spec, int (*put)(const struct itimerspec64 *, user_ptr<Spec>)>
long timerfd_gettime_user(int ufd, user_ptr<Spec> otmr)
{
	struct itimerspec64 kotmr;
	int ret = do_timerfd_gettime(ufd, &kotmr);
	if (ret)
		return ret;
	return put(&kotmr, otmr) ? -EFAULT : 0;
}

} // namespace

extern "C" long sys_timerfd_settime(int ufd, int flags, user_ptr<const struct __kernel_itimerspec> utmr,
				    user_ptr<struct __kernel_itimerspec> otmr)
{
	return timerfd_settime_user<struct __kernel_itimerspec, get_itimerspec64, put_itimerspec64>(ufd, flags, utmr,
												    otmr);
}

extern "C" long sys_timerfd_gettime(int ufd, user_ptr<struct __kernel_itimerspec> otmr)
{
	return timerfd_gettime_user<struct __kernel_itimerspec, put_itimerspec64>(ufd, otmr);
}

extern "C" long sys_timerfd_settime32(int ufd, int flags, user_ptr<const struct old_itimerspec32> utmr,
				      user_ptr<struct old_itimerspec32> otmr)
{
	return timerfd_settime_user<struct old_itimerspec32, get_old_itimerspec32, put_old_itimerspec32>(ufd, flags,
													 utmr, otmr);
}

extern "C" long sys_timerfd_gettime32(int ufd, user_ptr<struct old_itimerspec32> otmr)
{
	return timerfd_gettime_user<struct old_itimerspec32, put_old_itimerspec32>(ufd, otmr);
}
