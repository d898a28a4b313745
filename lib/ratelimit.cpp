// Message rate limiting: a window of interval jiffies lets burst messages
// through and counts the rest, reported when the next window opens.
#include <ovrin/irqflags.h>
#include <ovrin/jiffies.h>
#include <ovrin/printk.h>
#include <ovrin/ratelimit.h>

extern "C" int ___ratelimit(struct ratelimit_state *rs, const char *func)
{
	if (!rs->interval)
		return 1;
	ovrin::irq_save_guard g;
	if (!rs->begin)
		rs->begin = jiffies;
	if (time_is_before_jiffies(rs->begin + rs->interval)) {
		if (rs->missed && !(rs->flags & RATELIMIT_MSG_ON_RELEASE)) {
			// Deferred: the caller may be inside the log itself.
			printk_deferred(KERN_WARNING "%s: %d callbacks suppressed\n", func, rs->missed);
			rs->missed = 0;
		}
		rs->begin = jiffies;
		rs->printed = 0;
	}
	if (rs->burst && rs->burst > rs->printed) {
		rs->printed++;
		return 1;
	}
	rs->missed++;
	return 0;
}
