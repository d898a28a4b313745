// Helpers whose caller must hold a lock check it: called without the
// lock each stops with a BUG before it touches what the lock guards;
// under the lock the same call goes through.
#include "ovtest.h"

#include <ovrin/devfreq.h>
#include <ovrin/irqdomain.h>
#include <ovrin/lock_held.h>
#include <ovrin/msi.h>
#include <ovrin/mutex.h>
#include <ovrin/string.h>

namespace {

unsigned long freqs[] = {100000, 200000, 400000};
struct devfreq_dev_profile profile = {.freq_table = freqs, .max_state = 3};

// A devfreq as far as the range and status helpers read it.
struct devfreq *bare_devfreq()
{
	static struct devfreq df;
	memset(&df, 0, sizeof df);
	mutex_init(&df.lock);
	df.profile = &profile;
	df.scaling_min_freq = 150000;
	df.scaling_max_freq = ~0ul;
	return &df;
}

} // namespace

OVTEST(lock_contracts, helpers_stop_without_their_lock)
{
	ASSERT_TRUE(static_key_enabled(&lock_checks_on));
	struct devfreq *df = bare_devfreq();
	unsigned long lo = 0, hi = 0;
	EXPECT_BUG(devfreq_get_freq_range(df, &lo, &hi));
	EXPECT_EQ(lo, 0ul);
	EXPECT_BUG(devfreq_update_status(df, 200000));
	EXPECT_BUG(try_then_request_governor("userspace"));
	static struct irq_domain domain;
	EXPECT_BUG(platform_msi_domain_alloc(&domain, 1, 1));

	// Under its lock the range is worked out.
	mutex_lock(&df->lock);
	devfreq_get_freq_range(df, &lo, &hi);
	mutex_unlock(&df->lock);
	EXPECT_EQ(lo, 150000ul);
	EXPECT_EQ(hi, 400000ul);
}
