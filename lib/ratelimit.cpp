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
	int missed = 0;
	bool ok;
	{
		ovrin::irq_save_guard g;
		if (!rs->begin)
			rs->begin = jiffies;
		if (time_after_eq(jiffies, rs->begin + rs->interval)) {
			missed = rs->missed;
			rs->missed = 0;
			rs->begin = jiffies;
			rs->printed = 0;
		}
		ok = rs->burst && rs->burst > rs->printed;
		if (ok)
			rs->printed++;
		else
			rs->missed++;
	}
	if (missed)
		printk(KERN_WARNING "%s: %d callbacks suppressed\n", func, missed);
	return ok;
}
