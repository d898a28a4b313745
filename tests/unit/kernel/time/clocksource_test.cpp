// Clock sources: the conversion factors and idle limits of registration,
// rating order, no switch before the fs initcalls and the switch then,
// the sysfs files, and unbinding.
#include "ovtest.h"
#include "time_fixture.h"

#include <ovrin/clocksource.h>
#include <ovrin/errno.h>
#include <ovrin/string.h>

using namespace time_test;

OVTEST(clocksource, factors_and_limits_of_registration)
{
	static const struct {
		const char *what;
		u64 mask;
		u32 scale, freq;
		u32 mult, shift, maxadj;
		u64 max_cycles, max_idle_ns;
	} rows[] = {
		{"200 MHz", 0xffffffff, 1, 200000000, 2684354560u, 29, 295279001, 0xffffffff, 9556302233ULL},
		{"200 MHz in kHz", 0xffffffff, 1000, 200000, 2684354560u, 29, 295279001, 0xffffffff, 9556302233ULL},
		{"166.67 MHz", 0xffffffff, 1, 166666667, 3221225466u, 29, 354334801, 0xffffffff, 11467562657ULL},
		// The 11% adjustment would wrap: mult and shift are halved.
		{"1 MHz", 0xffffffff, 1, 1000000, 2097152000u, 21, 230686720, 0xffffffff, 1911260446275ULL},
		// A wide counter covers ten minutes, not its whole range.
		{"64-bit 24 MHz", ~0ULL, 1, 24000000, 699050667u, 24, 76895573, 23773224384ULL, 440795202592ULL},
	};
	for (const auto &r : rows) {
		t->context = r.what;
		struct clocksource cs = {};
		cs.name = "test";
		cs.mask = r.mask;
		__clocksource_update_freq_scale(&cs, r.scale, r.freq);
		EXPECT_EQ(cs.mult, r.mult);
		EXPECT_EQ(cs.shift, r.shift);
		EXPECT_EQ(cs.maxadj, r.maxadj);
		EXPECT_EQ(cs.uncertainty_margin, 200000u);
		EXPECT_EQ(cs.max_cycles, r.max_cycles);
		EXPECT_EQ(cs.max_idle_ns, r.max_idle_ns);
	}
	t->context = nullptr;

	// A driver's own factors are kept, and its margin defaults.
	struct clocksource own = {};
	own.name = "own";
	own.mask = 0xffffffff;
	own.mult = 1024000000;
	own.shift = 8;
	ovtest_capture_start();
	__clocksource_update_freq_scale(&own, 1, 0);
	ovtest_capture_stop();
	EXPECT_EQ(own.mult, 1024000000u);
	EXPECT_EQ(own.uncertainty_margin, 31250000u);
	EXPECT_LOGGED("clocksource: own: mask: 0xffffffff max_cycles: 0xffffffff, max_idle_ns: 7645041785100000 ns\n");
}

namespace {

struct clocksource cs_a, cs_b, cs_c;

ssize_t show(ssize_t (*fn)(struct device *, struct device_attribute *, char *), char *buf)
{
	memset(buf, 0, 4096);
	return fn(nullptr, nullptr, buf);
}

ssize_t store(ssize_t (*fn)(struct device *, struct device_attribute *, const char *, size_t), const char *text)
{
	return fn(nullptr, nullptr, text, strlen(text));
}

} // namespace

// The whole life of the list in one test: the switch at the fs initcalls
// happens once per boot.
OVTEST(clocksource, choice_by_rating_from_the_fs_initcalls_on)
{
	static char buf[4096];
	timekeeping_init();
	if (!strstr((show(available_clocksource_show, buf), buf), "jiffies"))
		init_jiffies_clocksource();

	make_fake_clocksource(&cs_a, "fake-a", 200000000, CS_FLAG_CONTINUOUS, 300);
	make_fake_clocksource(&cs_b, "fake-b", 200000000, CS_FLAG_CONTINUOUS, 300);
	make_fake_clocksource(&cs_c, "fake-c", 200000000, 0, 100);

	// Registered early: listed at once, ties in registration order, but
	// timekeeping stays where it is.
	ovtest_capture_start();
	EXPECT_EQ(__clocksource_register_scale(&cs_c, 1, 200000000), 0);
	EXPECT_EQ(__clocksource_register_scale(&cs_a, 1, 200000000), 0);
	EXPECT_EQ(__clocksource_register_scale(&cs_b, 1, 200000000), 0);
	ovtest_capture_stop();
	EXPECT_EQ(count_logged("Switched"), 0u);
	show(available_clocksource_show, buf);
	EXPECT_STREQ(buf, "fake-a fake-b fake-c jiffies \n");
	// A continuous counter is good for high resolution.
	EXPECT_TRUE(cs_a.flags & CS_FLAG_VALID_FOR_HRES);
	EXPECT_FALSE(cs_c.flags & CS_FLAG_VALID_FOR_HRES);

	ovtest_capture_start();
	clocksource_done_booting();
	ovtest_capture_stop();
	EXPECT_LOGGED("clocksource: Switched to clocksource fake-a\n");
	EXPECT_TRUE(timekeeping_valid_for_hres());
	show(current_clocksource_show, buf);
	EXPECT_STREQ(buf, "fake-a\n");

	// The administrator's choice, and back to the best with a lone line feed.
	EXPECT_EQ(store(current_clocksource_store, "fake-c\n"), 7);
	show(current_clocksource_show, buf);
	EXPECT_STREQ(buf, "fake-c\n");
	EXPECT_EQ(store(current_clocksource_store, "\n"), 1);
	show(current_clocksource_show, buf);
	EXPECT_STREQ(buf, "fake-a\n");

	static const struct {
		const char *text;
		ssize_t ret;
	} bad_writes[] = {
		{"", -EINVAL},
		{"0123456789012345678901234567890\n", -EINVAL}, // 32 bytes
		{"no-such-clock\n", -ENODEV},
	};
	for (const auto &w : bad_writes) {
		t->context = w.text;
		EXPECT_EQ(store(unbind_clocksource_store, w.text), w.ret);
	}
	t->context = nullptr;
	EXPECT_EQ(store(current_clocksource_store, "0123456789012345678901234567890\n"), -EINVAL);
	EXPECT_EQ(store(current_clocksource_store, "012345678901234567890123456789\n"), 31);
	EXPECT_EQ(store(current_clocksource_store, "\n"), 1);

	// Unbinding the current clock hands over to the next best.
	ovtest_capture_start();
	EXPECT_EQ(store(unbind_clocksource_store, "fake-a"), 6);
	ovtest_capture_stop();
	EXPECT_LOGGED("clocksource: Switched to clocksource fake-b\n");
	// A rating change re-sorts and re-selects.
	clocksource_change_rating(&cs_c, 400);
	show(available_clocksource_show, buf);
	EXPECT_STREQ(buf, "fake-c fake-b jiffies \n");
	show(current_clocksource_show, buf);
	EXPECT_STREQ(buf, "fake-c\n");

	EXPECT_EQ(clocksource_unregister(&cs_c), 0);
	EXPECT_EQ(clocksource_unregister(&cs_b), 0);
	EXPECT_EQ(clocksource_unregister(&cs_a), 0); // not listed any more
	show(current_clocksource_show, buf);
	EXPECT_STREQ(buf, "jiffies\n");
	// Nothing can take over from the last clock.
	EXPECT_EQ(store(unbind_clocksource_store, "jiffies\n"), -EBUSY);
	timekeeping_init();
}
