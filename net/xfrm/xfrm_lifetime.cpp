// The lifetime of a state: its timer, which reports soft limits and
// deletes the state at a hard one, and the byte and packet limit check of
// a state in use.
#include <ovrin/hrtimer.h>
#include <ovrin/interrupt.h>
#include <ovrin/ktime.h>
#include <ovrin/timekeeping.h>
#include <ovrin/xfrm.h>

namespace {

// Remaining seconds of a limit, as a signed 32-bit count.
inline long remaining(u64 limit, u64 since, time64_t now)
{
	return static_cast<long>(static_cast<s32>(limit + since - now));
}

} // namespace

extern "C" enum hrtimer_restart xfrm_timer_handler(struct hrtimer *me)
{
	struct xfrm_state *x = container_of(me, struct xfrm_state, mtimer);
	enum hrtimer_restart ret = HRTIMER_NORESTART;
	time64_t now = ktime_get_real_seconds();
	time64_t next = TIME64_MAX;
	bool warn = false;
	int err = 0;

	spin_lock(&x->lock);
	if (x->km.state == XFRM_STATE_DEAD)
		goto out;
	if (x->km.state == XFRM_STATE_EXPIRED)
		goto expired;
	if (x->lft.hard_add_expires_seconds) {
		long tmo = remaining(x->lft.hard_add_expires_seconds, x->curlft.add_time, now);
		if (tmo <= 0) {
			if (!(x->xflags & XFRM_SOFT_EXPIRE))
				goto expired;
			// The clock went back past the soft limit: count from the
			// time that was left then.
			x->curlft.add_time = u64(now - x->saved_tmo - 1);
			tmo = long(x->lft.hard_add_expires_seconds) - x->saved_tmo;
		}
		if (tmo < next)
			next = tmo;
	}
	if (x->lft.hard_use_expires_seconds) {
		long tmo = remaining(x->lft.hard_use_expires_seconds,
				     x->curlft.use_time ? x->curlft.use_time : u64(now), now);
		if (tmo <= 0)
			goto expired;
		if (tmo < next)
			next = tmo;
	}
	if (!x->km.dying) {
		if (x->lft.soft_add_expires_seconds) {
			long tmo = remaining(x->lft.soft_add_expires_seconds, x->curlft.add_time, now);
			if (tmo <= 0) {
				warn = true;
				x->xflags &= ~XFRM_SOFT_EXPIRE;
			} else if (tmo < next) {
				next = tmo;
				x->xflags |= XFRM_SOFT_EXPIRE;
				x->saved_tmo = tmo;
			}
		}
		if (x->lft.soft_use_expires_seconds) {
			long tmo = remaining(x->lft.soft_use_expires_seconds,
					     x->curlft.use_time ? x->curlft.use_time : u64(now), now);
			if (tmo <= 0)
				warn = true;
			else if (tmo < next)
				next = tmo;
		}
		x->km.dying = warn;
		if (warn)
			km_state_expired(x, 0, 0);
	}
	if (next != TIME64_MAX) {
		hrtimer_forward_now(&x->mtimer, ktime_set(next, 0));
		ret = HRTIMER_RESTART;
	}
	goto out;

expired:
	if (x->km.state == XFRM_STATE_ACQ && x->id.spi == 0)
		x->km.state = XFRM_STATE_EXPIRED;
	err = __xfrm_state_delete(x);
	if (!err)
		km_state_expired(x, 1, 0);
	// No task deleted it: the timer interrupted whichever task ran.
	xfrm_audit_state_delete(x, err ? 0 : 1, false);
out:
	spin_unlock(&x->lock);
	return ret;
}

extern "C" int xfrm_state_check_expire(struct xfrm_state *x)
{
	if (!x->curlft.use_time)
		x->curlft.use_time = u64(ktime_get_real_seconds());
	if (x->curlft.bytes >= x->lft.hard_byte_limit || x->curlft.packets >= x->lft.hard_packet_limit) {
		x->km.state = XFRM_STATE_EXPIRED;
		hrtimer_start(&x->mtimer, 0, HRTIMER_MODE_REL_SOFT);
		return -EINVAL;
	}
	if (!x->km.dying &&
	    (x->curlft.bytes >= x->lft.soft_byte_limit || x->curlft.packets >= x->lft.soft_packet_limit)) {
		x->km.dying = 1;
		km_state_expired(x, 0, 0);
	}
	return 0;
}
