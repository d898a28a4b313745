// Small helpers: error names from both tables, error sequences as readers
// see them, BCD, hex digits and MAC addresses, dynamic queue limits and
// run-once sections.
#include "ovtest.h"
#include "../kernel/time/pass_time.h"

#include <ovrin/bcd.h>
#include <ovrin/ctype.h>
#include <ovrin/dynamic_queue_limits.h>
#include <ovrin/errname.h>
#include <ovrin/errno.h>
#include <ovrin/errseq.h>
#include <ovrin/hex.h>
#include <ovrin/jiffies.h>
#include <ovrin/once.h>
#include <ovrin/string.h>
#include <ovrin/workqueue.h>

OVTEST(helpers, errname_table)
{
	static const struct {
		int err;
		const char *name;
	} cases[] = {
		{-517, "-EPROBE_DEFER"}, {22, "EINVAL"},	{41, nullptr},
		{58, nullptr},		 {0, nullptr},		{-1, "-EPERM"},
		{-133, "-EHWPOISON"},	 {134, nullptr},	{-511, nullptr},
		{512, "ERESTARTSYS"},	 {-520, nullptr},	{-530, "-ERECALLCONFLICT"},
		{531, nullptr},		 {-(1 << 30), nullptr},
	};
	for (const auto &c : cases) {
		t->context = c.name ? c.name : "(none)";
		EXPECT_STREQ(errname(c.err), c.name);
	}
}

OVTEST(helpers, errseq_as_readers_see_it)
{
	errseq_t eseq = 0;
	// A reader sampling before any error reports the first one.
	errseq_t since = errseq_sample(&eseq);
	EXPECT_EQ(errseq_set(&eseq, -EIO), 0u); // the previous value
	errseq_t unseen = eseq;
	EXPECT_EQ(unseen, errseq_t(EIO));
	// Sampling an error nobody saw gives 0, so the sampler still reports it.
	errseq_t late = errseq_sample(&eseq);
	EXPECT_EQ(late, 0u);
	EXPECT_EQ(errseq_check(&eseq, late), -EIO);
	// The same error again before anyone looked changes nothing.
	EXPECT_EQ(errseq_set(&eseq, -EIO), unseen);
	EXPECT_EQ(eseq, unseen);
	EXPECT_EQ(errseq_check_and_advance(&eseq, &since), -EIO);
	EXPECT_EQ(eseq, unseen | ERRSEQ_SEEN);
	EXPECT_EQ(errseq_check_and_advance(&eseq, &since), 0);
	// Once seen, a new error (even the same one) counts as new.
	errseq_set(&eseq, -EIO);
	EXPECT_EQ(eseq, errseq_t(EIO) + ERRSEQ_CTR_INC);
	EXPECT_EQ(errseq_check(&eseq, since), -EIO);
	errseq_set(&eseq, -ENOSPC);
	EXPECT_EQ(eseq, errseq_t(ENOSPC) + ERRSEQ_CTR_INC);
	// Out of range: a warning, nothing changes.
	errseq_t before = eseq;
	ovtest_capture_start();
	static const int bad[] = {0, 5, -4096};
	for (int err : bad)
		EXPECT_EQ(errseq_set(&eseq, err), before);
	ovtest_capture_stop();
	EXPECT_EQ(eseq, before);
	EXPECT_LOGGED("err = -4096");
}

OVTEST(helpers, bcd_hex_and_mac)
{
	EXPECT_EQ(_bin2bcd(59), 0x59);
	EXPECT_EQ(_bcd2bin(0x59), 59u);
	EXPECT_EQ(_bin2bcd(0), 0);
	EXPECT_EQ(_bcd2bin(0x99), 99u);
	EXPECT_EQ(_bin2bcd(123), 0xc3); // cut to 8 bits

	for (int c = 0; c < 256; c++) {
		int want = !isxdigit(c) ? -1 : c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
		if (hex_to_bin(static_cast<unsigned char>(c)) != want) {
			EXPECT_EQ(hex_to_bin(static_cast<unsigned char>(c)), want);
			break;
		}
	}
	u8 bytes[3];
	EXPECT_EQ(hex2bin(bytes, "0aFf7c", 3), 0);
	EXPECT_EQ(bytes[0], 0x0a);
	EXPECT_EQ(bytes[1], 0xff);
	EXPECT_EQ(bytes[2], 0x7c);
	EXPECT_EQ(hex2bin(bytes, "0g", 1), -EINVAL);
	char text[8] = {};
	EXPECT_EQ(bin2hex(text, bytes, 3), text + 6);
	EXPECT_STREQ(text, "0aff7c");

	static const struct {
		const char *text;
		bool ok;
	} macs[] = {
		{"00:1a:2B:3c:4D:5e", true},  {"00:1a:2B:3c:4D:5e and more", true},
		{"00-1a-2B-3c-4D-5e", false}, {"00:1a:2B:3c:4D:5", false},
		{"00:1a:2B:3c:4D", false},    {"0g:1a:2B:3c:4D:5e", false},
	};
	for (const auto &m : macs) {
		t->context = m.text;
		u8 mac[6];
		memset(mac, 0xee, sizeof mac);
		EXPECT_EQ(mac_pton(m.text, mac), m.ok);
		if (m.ok) {
			EXPECT_EQ(mac[1], 0x1a);
			EXPECT_EQ(mac[5], 0x5e);
		} else {
			EXPECT_EQ(mac[0], 0xee); // untouched
		}
	}
}

OVTEST(helpers, dql_grows_when_starved_and_sheds_slack)
{
	struct dql d;
	dql_init(&d, HZ);
	EXPECT_EQ(d.max_limit, 0x70000000u);
	// Nothing outstanding, count 0: the limit stays, the previous-interval
	// fields are refreshed.
	d.last_obj_cnt = 7;
	dql_completed(&d, 0);
	EXPECT_EQ(d.limit, 0u);
	EXPECT_EQ(d.prev_last_obj_cnt, 7u);

	// Over the limit and drained: it grows by what was missing.
	dql_queued(&d, 1000);
	EXPECT_LT(dql_avail(&d), 0);
	dql_completed(&d, 1000);
	EXPECT_EQ(d.limit, 1000u);
	EXPECT_EQ(dql_avail(&d), 1000);

	// Over by 2000, completed in two halves: the second grows the limit by
	// the previous over-limit (nothing was queued after the last completion).
	dql_queued(&d, 3000);
	dql_completed(&d, 1500);
	EXPECT_EQ(d.limit, 1000u);
	EXPECT_EQ(d.prev_ovlimit, 2000u);
	dql_completed(&d, 1500);
	EXPECT_EQ(d.limit, 3000u);

	// Work keeps flowing with slack to spare: after the hold time the
	// smallest slack seen comes off the limit.
	dql_queued(&d, 500);
	dql_completed(&d, 200);
	dql_queued(&d, 500);
	dql_completed(&d, 100);
	EXPECT_EQ(d.lowest_slack, 2800u);
	EXPECT_EQ(d.limit, 3000u);
	time_test::pass_jiffies(HZ + 1);
	dql_queued(&d, 100);
	dql_completed(&d, 100);
	EXPECT_EQ(d.limit, 200u);

	// Completing more than is outstanding is a bookkeeping fault.
	unsigned int outstanding = d.num_queued - d.num_completed;
	EXPECT_BUG(dql_completed(&d, outstanding + 1));
}

namespace {
int once_calls;
void once_body(int add)
{
	once_calls += add;
}
bool run_once_site(int add)
{
	return DO_ONCE(once_body, add);
}
bool run_slow_once_site(int add)
{
	return DO_ONCE_SLOW(once_body, add);
}
} // namespace

OVTEST(helpers, once_runs_its_section_once)
{
	once_calls = 0;
	EXPECT_TRUE(run_once_site(1));
	EXPECT_FALSE(run_once_site(10));
	EXPECT_TRUE(run_slow_once_site(100));
	EXPECT_FALSE(run_slow_once_site(1000));
	flush_scheduled_work(); // the keys are switched off by then
	EXPECT_FALSE(run_once_site(10));
	EXPECT_EQ(once_calls, 101);
}
