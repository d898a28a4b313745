// The kernel log writer: levels and prefixes, continuation lines, newline
// handling, the line limit, truncation in a ring too small for a message,
// the side buffer used from inside console drivers, and its boot options.
#include "ovtest.h"

#include <ovrin/init.h>
#include <ovrin/printk.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>

#include "log_fixture.h"

namespace {

logtest::ring_storage<12, 7> ring;

struct stored {
	printk_info info;
	char text[1024];
};

bool get(u64 seq, stored *s)
{
	return logtest::read_record(prb, seq, &s->info, s->text, sizeof s->text);
}

int (*find_option(const char *name, int early))(char *)
{
	for (const obs_kernel_param *p = __setup_start; p < __setup_end; p++)
		if (!strcmp(p->str, name) && p->early == early)
			return p->setup_func;
	return nullptr;
}

} // namespace

OVTEST(printk, level_prefix_and_newline)
{
	logtest::isolated_log log(ring);
	struct row {
		const char *name;
		const char *msg;
		const char *text;
		unsigned level;
		unsigned flags;
	};
	static const row rows[] = {
		{"error with newline", KERN_ERR "abc\n", "abc", 3, 2},
		{"no prefix: default level", "plain\n", "plain", 4, 2},
		{"no newline", KERN_INFO "open", "open", 6, 0},
		{"only a newline", "\n", "", 4, 2},
		{"first digit wins", KERN_ALERT KERN_DEBUG "two\n", "two", 1, 2},
		{"inner newline kept", KERN_NOTICE "a\nb\n", "a\nb", 5, 2},
	};
	for (const auto &r : rows)
		printk("%s", r.msg);
	printk("end\n"); // finalizes a record left open

	u64 seq = 0;
	for (const auto &r : rows) {
		t->context = r.name;
		stored s;
		ASSERT_TRUE(get(seq, &s));
		EXPECT_EQ(s.info.seq, seq);
		EXPECT_STREQ(s.text, r.text);
		EXPECT_EQ(unsigned(s.info.level), r.level);
		EXPECT_EQ(unsigned(s.info.flags), r.flags);
		EXPECT_EQ(unsigned(s.info.facility), 0u);
		seq++;
	}
}

OVTEST(printk, continuation_joins_the_same_callers_record)
{
	logtest::isolated_log log(ring);
	stored s;

	printk(KERN_WARNING "abc");
	printk(KERN_CONT "def");
	pr_cont("ghi\n");
	ASSERT_TRUE(get(0, &s));
	EXPECT_STREQ(s.text, "abcdefghi");
	EXPECT_EQ(unsigned(s.info.level), 4u);
	EXPECT_EQ(unsigned(s.info.flags), 2u); // the first fragment had no LOG_CONT
	EXPECT_EQ(prb_next_seq(prb), 1ull);

	// After a finished line, a continuation starts its own record that
	// still says so.
	pr_cont("late\n");
	ASSERT_TRUE(get(1, &s));
	EXPECT_EQ(s.info.seq, 1ull);
	EXPECT_STREQ(s.text, "late");
	EXPECT_EQ(unsigned(s.info.flags), unsigned(LOG_CONT | LOG_NEWLINE));
}

OVTEST(printk, user_facility_keeps_prefixes)
{
	logtest::isolated_log log(ring);
	stored s;
	EXPECT_EQ(devkmsg_emit(1, 3, "%s", KERN_ERR "text"), 6);
	printk("end\n"); // no newline: open until the next record
	ASSERT_TRUE(get(0, &s));
	EXPECT_EQ(memcmp(s.text, KERN_ERR "text", 6), 0);
	EXPECT_EQ(unsigned(s.info.facility), 1u);
	EXPECT_EQ(unsigned(s.info.level), 3u);
}

OVTEST(printk, long_message_is_cut_at_991)
{
	logtest::isolated_log log(ring);
	static char msg[2001];
	for (unsigned i = 0; i < 2000; i++)
		msg[i] = char('a' + i % 26);
	msg[2000] = 0;

	EXPECT_EQ(printk("%s", msg), 991);
	printk("end\n"); // the cut lost the newline: open until the next record
	stored s;
	ASSERT_TRUE(get(0, &s));
	EXPECT_EQ(s.info.text_len, 991u);
	EXPECT_EQ(memcmp(s.text, msg, 991), 0);
}

OVTEST(printk, too_big_for_the_ring_is_truncated_to_a_quarter)
{
	// 256 bytes of ring: a 300-byte text is refused, then cut to 64 bytes
	// of which the last 11 are the marker.
	static logtest::ring_storage<8, 3> tiny;
	logtest::isolated_log log(tiny);
	static char msg[301];
	memset(msg, 'm', 300);
	msg[300] = 0;

	EXPECT_EQ(printk("%s\n", msg), 64);
	stored s;
	ASSERT_TRUE(get(0, &s));
	EXPECT_EQ(s.info.text_len, 64u);
	EXPECT_EQ(memcmp(s.text + 53, "<truncated>", 11), 0);
	EXPECT_EQ(s.text[52], 'm');

	// A suppressed log stores nothing.
	suppress_printk = 1;
	EXPECT_EQ(printk("dropped\n"), 0);
	suppress_printk = 0;
	EXPECT_EQ(prb_next_seq(prb), 1ull);
}

namespace {

logtest::recording_console nested;

// A console driver that logs from inside its write.
void noisy_write(console *c, const char *s, unsigned n)
{
	logtest::recording_write(c, s, n);
	printk("from the driver %u\n", n);
}

} // namespace

OVTEST(printk, message_from_a_console_driver_goes_through_the_side_buffer)
{
	logtest::isolated_log log(ring);
	logtest::make_console(&nested, "noisy", 0, 0);
	nested.con.write = noisy_write;
	register_console(&nested.con);

	u64 before = prb_next_seq(prb);
	printk("outer\n");
	// Only the outer message is in the log; the driver's waits.
	EXPECT_EQ(prb_next_seq(prb), before + 1);

	printk_safe_flush();
	u64 after = prb_next_seq(prb);
	EXPECT_GT(after, before + 1);
	stored s;
	ASSERT_TRUE(get(before + 1, &s));
	EXPECT_EQ(memcmp(s.text, "from the driver ", 16), 0);

	unregister_console(&nested.con);
	printk_safe_flush();
}

OVTEST(printk, log_buf_len_option)
{
	logtest::isolated_log log(ring);
	auto setup = find_option("log_buf_len", 1);
	ASSERT_TRUE(setup != nullptr);
	u32 saved_len = log_buf_len;
	log_buf_len = 131072;

	struct row {
		const char *value;
		unsigned long want;
	};
	static const row rows[] = {
		{"100000", 0},			      // 131072 after rounding: not larger
		{"1M", 1UL << 20}, {"200k", 262144},  // rounded up to a power of two
		{"0", 0},	   {"3G", 1UL << 31}, // capped with an error message
	};
	for (const auto &r : rows) {
		t->context = r.value;
		char buf[16];
		strscpy(buf, r.value, sizeof buf);
		new_log_buf_len = 0;
		setup(buf);
		EXPECT_EQ(new_log_buf_len, r.want);
	}
	new_log_buf_len = 0;
	log_buf_len = saved_len;
}

OVTEST(printk, boot_delay_option_ignores_more_than_10_s)
{
	auto setup = find_option("boot_delay", 1);
	ASSERT_TRUE(setup != nullptr);
	char big[] = "20000", ok[] = "50";
	setup(big);
	EXPECT_EQ(boot_delay, 0);
	setup(ok);
	EXPECT_EQ(boot_delay, 50);
	EXPECT_EQ(loops_per_msec, 1000000ull / 1000 * 250);
	boot_delay = 0;
}

OVTEST(printk, timed_ratelimit)
{
	unsigned long stamp = 0;
	EXPECT_TRUE(printk_timed_ratelimit(&stamp, 1000));
	EXPECT_NE(stamp, 0ul);
	EXPECT_FALSE(printk_timed_ratelimit(&stamp, 1000));
	stamp -= 251; // more than 1000 ms at 250 Hz ago
	EXPECT_TRUE(printk_timed_ratelimit(&stamp, 1000));
}

OVTEST(printk, larger_buffer_takes_over_the_records)
{
	static logtest::ring_storage<9, 4> old_ring;
	static logtest::ring_storage<12, 7> new_ring;
	logtest::isolated_log log(old_ring);
	printk_ringbuffer *src = prb;

	for (int i = 0; i < 20; i++)
		printk(KERN_NOTICE "early %d\n", i);
	u64 first = prb_first_valid_seq(src);
	EXPECT_GT(first, 0ull); // the small ring lost the oldest

	printk_ringbuffer dst;
	unsigned free = 0;
	u64 reached = log_buf_switch(src, &dst, new_ring.text, 4096, new_ring.descs, new_ring.infos, &free);
	EXPECT_EQ(reached, 20ull);
	EXPECT_TRUE(prb == &dst);
	EXPECT_EQ(log_buf_len, 4096u);
	EXPECT_TRUE(log_buf == new_ring.text);
	EXPECT_EQ(dst.desc_ring.count_bits, 7u);
	EXPECT_LT(free, 131072u);

	// Renumbered from 0, everything else kept.
	stored s;
	for (u64 i = 0; i < 20 - first; i++) {
		ASSERT_TRUE(get(i, &s));
		EXPECT_EQ(s.info.seq, i);
		EXPECT_EQ(unsigned(s.info.level), 5u);
		EXPECT_EQ(unsigned(s.info.flags), unsigned(LOG_NEWLINE));
		char want[16];
		snprintf(want, sizeof want, "early %llu", i + first);
		EXPECT_STREQ(s.text, want);
	}
	printk("after the switch\n");
	ASSERT_TRUE(get(20 - first, &s));
	EXPECT_STREQ(s.text, "after the switch");
}

OVTEST(printk, nmi_context_goes_to_its_side_buffer_or_direct)
{
	logtest::isolated_log log(ring);
	stored s;

	printk_nmi_enter();
	printk(KERN_ERR "in nmi\n");
	printk("partial");
	printk_nmi_exit();
	EXPECT_EQ(prb_next_seq(prb), 0ull);
	printk_safe_flush();
	ASSERT_TRUE(get(0, &s));
	EXPECT_STREQ(s.text, "in nmi");
	EXPECT_EQ(unsigned(s.info.level), 3u);
	// A partial last line is ended by the flush.
	printk("next\n");
	ASSERT_TRUE(get(1, &s));
	EXPECT_STREQ(s.text, "partial");
	EXPECT_EQ(unsigned(s.info.flags), unsigned(LOG_NEWLINE));

	// The direct flag needs the NMI context, and then stores at once.
	printk_nmi_direct_enter();
	EXPECT_EQ(printk_context, 0);
	printk_nmi_enter();
	printk_nmi_direct_enter();
	u64 before = prb_next_seq(prb);
	printk("direct\n");
	printk_nmi_direct_exit();
	printk_nmi_exit();
	EXPECT_EQ(printk_context, 0);
	EXPECT_EQ(prb_next_seq(prb), before + 1);
}

OVTEST(printk, full_side_buffer_counts_lost_messages)
{
	logtest::isolated_log log(ring);
	static char chunk[501];
	memset(chunk, 'n', 500);

	// 8172 bytes: 16 lines fit whole, the 17th in part, 3 are lost.
	printk_nmi_enter();
	for (int i = 0; i < 20; i++)
		printk("%s\n", chunk);
	printk_nmi_exit();
	printk_safe_flush();

	// Every line that was stored comes out, then the count of the rest.
	u64 next = prb_next_seq(prb);
	stored s;
	ASSERT_TRUE(get(next - 1, &s));
	EXPECT_STREQ(s.text, "Lost 3 message(s)!");
	ASSERT_TRUE(get(0, &s));
	EXPECT_EQ(s.info.text_len, 500u);
	ASSERT_TRUE(get(16, &s));
	EXPECT_EQ(s.info.text_len, 8171u - 16 * 501);
	EXPECT_EQ(next, 18ull);

	// The buffer is empty again.
	printk_safe_flush();
	EXPECT_EQ(prb_next_seq(prb), next);
}

OVTEST(printk, deferred_message_waits_for_the_next_console_pass)
{
	logtest::isolated_log log(ring);
	logtest::make_console(&nested, "rec", 0, 0);
	register_console(&nested.con);
	nested.clear();

	printk_deferred(KERN_ERR "deferred\n");
	EXPECT_EQ(nested.writes, 0u);
	printk("plain\n");
	EXPECT_TRUE(nested.saw("] deferred\n"));
	EXPECT_TRUE(nested.saw("] plain\n"));
	unregister_console(&nested.con);
}
