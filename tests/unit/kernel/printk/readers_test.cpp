// The kernel log readers: syslog actions, the /dev/kmsg reader core with
// lost records, blocking reads on the log's wait queue, and kmsg dumpers.
#include "ovtest.h"

#include <ovrin/limits.h>

#include <ovrin/errno.h>
#include <ovrin/kmsg_dump.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/sysctl.h>

#include "log_fixture.h"
#include "../actors.h"
#include "../../../../kernel/printk/internal.h"

#include <ovrin/irq_work.h>

namespace {

logtest::ring_storage<12, 7> ring;
logtest::ring_storage<9, 4> tiny; // 512 bytes, 16 records
devkmsg_user user;
char out[4096];

int syslog(int type, char *buf, int len)
{
	return do_syslog(type, ovtest_user(buf), len, SYSLOG_FROM_READER);
}

} // namespace

OVTEST(syslog, read_returns_whole_lines_and_splits_a_big_one)
{
	logtest::isolated_log log(ring);
	printk_time = false;
	printk(KERN_ERR "first line\n");
	printk(KERN_INFO "second\n");

	// "<3>first line\n" is 14 bytes: a 10-byte read gets part of it...
	memset(out, 0, sizeof out);
	EXPECT_EQ(syslog(SYSLOG_ACTION_READ, out, 10), 10);
	EXPECT_EQ(memcmp(out, "<3>first l", 10), 0);
	EXPECT_EQ(syslog(SYSLOG_ACTION_SIZE_UNREAD, nullptr, 0), 4 + 10);
	// ...and the next read the rest, then whole records only.
	memset(out, 0, sizeof out);
	EXPECT_EQ(syslog(SYSLOG_ACTION_READ, out, 10), 4);
	EXPECT_STREQ(out, "ine\n");
	memset(out, 0, sizeof out);
	EXPECT_EQ(syslog(SYSLOG_ACTION_READ, out, 100), 10);
	EXPECT_STREQ(out, "<6>second\n");
	EXPECT_EQ(syslog(SYSLOG_ACTION_SIZE_UNREAD, nullptr, 0), 0);

	struct row {
		const char *name;
		int type;
		char *buf;
		int len;
		int result;
	};
	const row rows[] = {
		{"null buffer", SYSLOG_ACTION_READ, nullptr, 10, -EINVAL},
		{"negative length", SYSLOG_ACTION_READ_ALL, out, -1, -EINVAL},
		{"zero length", SYSLOG_ACTION_READ, out, 0, 0},
		{"unknown action", 11, out, 10, -EINVAL},
		{"size buffer", SYSLOG_ACTION_SIZE_BUFFER, nullptr, 0, 4096},
		{"open", SYSLOG_ACTION_OPEN, nullptr, 0, 0},
	};
	for (const auto &r : rows) {
		t->context = r.name;
		EXPECT_EQ(syslog(r.type, r.buf, r.len), r.result);
	}
}

OVTEST(syslog, read_all_gives_the_newest_that_fit_and_clear_moves_on)
{
	logtest::isolated_log log(ring);
	printk_time = false;
	printk(KERN_ERR "aaaa\n");
	printk(KERN_ERR "bbbb\n");
	printk(KERN_ERR "cccc\n");

	memset(out, 0, sizeof out);
	EXPECT_EQ(syslog(SYSLOG_ACTION_READ_ALL, out, 20), 16);
	EXPECT_STREQ(out, "<3>bbbb\n<3>cccc\n");

	memset(out, 0, sizeof out);
	EXPECT_EQ(syslog(SYSLOG_ACTION_READ_CLEAR, out, 100), 24);
	EXPECT_STREQ(out, "<3>aaaa\n<3>bbbb\n<3>cccc\n");
	EXPECT_EQ(syslog(SYSLOG_ACTION_READ_ALL, out, 100), 0);

	printk(KERN_ERR "dddd\n");
	EXPECT_EQ(syslog(SYSLOG_ACTION_READ_ALL, out, 100), 8);
	EXPECT_EQ(syslog(SYSLOG_ACTION_CLEAR, nullptr, 0), 0);
	EXPECT_EQ(syslog(SYSLOG_ACTION_READ_ALL, out, 100), 0);
}

OVTEST(syslog, console_level_actions)
{
	logtest::isolated_log log(ring);
	struct row {
		const char *name;
		int type;
		int len;
		int result;
		int level_after;
	};
	static const row rows[] = {
		{"level 0 refused", SYSLOG_ACTION_CONSOLE_LEVEL, 0, -EINVAL, 7},
		{"level 9 refused", SYSLOG_ACTION_CONSOLE_LEVEL, 9, -EINVAL, 7},
		{"level 1 at minimum 1", SYSLOG_ACTION_CONSOLE_LEVEL, 1, 0, 1},
		{"level 5", SYSLOG_ACTION_CONSOLE_LEVEL, 5, 0, 5},
		{"off: minimum", SYSLOG_ACTION_CONSOLE_OFF, 0, 0, 1},
		{"off again keeps the saved level", SYSLOG_ACTION_CONSOLE_OFF, 0, 0, 1},
		{"on restores", SYSLOG_ACTION_CONSOLE_ON, 0, 0, 5},
		{"on without saved level", SYSLOG_ACTION_CONSOLE_ON, 0, 0, 5},
	};
	for (const auto &r : rows) {
		t->context = r.name;
		EXPECT_EQ(syslog(r.type, nullptr, r.len), r.result);
		EXPECT_EQ(console_loglevel, r.level_after);
	}
	t->context = nullptr;
	minimum_console_loglevel = 3;
	EXPECT_EQ(syslog(SYSLOG_ACTION_CONSOLE_LEVEL, nullptr, 2), 0);
	EXPECT_EQ(console_loglevel, 3);
	minimum_console_loglevel = 1;
}

OVTEST(syslog, reader_that_lost_records_moves_to_the_oldest)
{
	logtest::isolated_log log(tiny);
	printk_time = false;
	for (int i = 0; i < 40; i++)
		printk(KERN_ERR "m%02d\n", i);
	// Records 0.. were overwritten: size unread jumps to the oldest.
	int unread = syslog(SYSLOG_ACTION_SIZE_UNREAD, nullptr, 0);
	u64 first = prb_first_valid_seq(prb);
	EXPECT_GT(first, 0ull);
	EXPECT_EQ(syslog_seq, first);
	EXPECT_EQ(unread, int(40 - first) * 7); // "<3>mNN\n"
	EXPECT_EQ(do_syslog(SYSLOG_ACTION_SIZE_UNREAD, user_ptr<char>(), 0, SYSLOG_FROM_PROC), int(40 - first));

	memset(out, 0, sizeof out);
	EXPECT_EQ(syslog(SYSLOG_ACTION_READ, out, 7), 7);
	char want[16];
	snprintf(want, sizeof want, "<3>m%02llu\n", first);
	EXPECT_STREQ(out, want);
}

OVTEST(devkmsg, reads_one_record_at_a_time_in_the_extended_format)
{
	logtest::isolated_log log(ring);
	printk(KERN_WARNING "hello\n");
	printk(KERN_ERR "fifty bytes of text fifty bytes of text fifty bytes\n");
	printk("third\n");
	ASSERT_EQ(devkmsg_user_open(&user, true), 0);

	memset(out, 0, sizeof out);
	ssize_t n = devkmsg_user_read(&user, ovtest_user(out), sizeof out, true);
	EXPECT_GT(n, 0);
	EXPECT_EQ(memcmp(out, "4,0,", 4), 0);
	EXPECT_TRUE(strstr(out, ",-;hello\n") != nullptr);
	EXPECT_EQ(size_t(n), strlen(out));

	// Too small for the 50-byte record: refused, and the record is gone.
	EXPECT_EQ(devkmsg_user_read(&user, ovtest_user(out), 10, true), -EINVAL);
	memset(out, 0, sizeof out);
	EXPECT_GT(devkmsg_user_read(&user, ovtest_user(out), sizeof out, true), 0);
	EXPECT_TRUE(strstr(out, ";third\n") != nullptr);
	EXPECT_EQ(devkmsg_user_read(&user, ovtest_user(out), sizeof out, true), -EAGAIN);
	EXPECT_EQ(devkmsg_user_poll(&user), 0u);

	// Seeking: start, end, and where the last clear left off.
	EXPECT_EQ(devkmsg_user_llseek(&user, 0, 0), 0);
	EXPECT_EQ(user.seq, 0ull);
	EXPECT_EQ(devkmsg_user_llseek(&user, 0, 2), 0);
	EXPECT_EQ(user.seq, 3ull);
	clear_seq = 1;
	EXPECT_EQ(devkmsg_user_llseek(&user, 0, 3), 0);
	EXPECT_EQ(user.seq, 1ull);
	EXPECT_EQ(devkmsg_user_llseek(&user, 1, 0), -ESPIPE);
	EXPECT_EQ(devkmsg_user_llseek(&user, 0, 1), -EINVAL);
	EXPECT_EQ(devkmsg_user_poll(&user), 0x41u);
	EXPECT_EQ(devkmsg_user_read(nullptr, ovtest_user(out), 1, true), -EBADF);
	EXPECT_EQ(devkmsg_user_poll(nullptr), 0x28u);
}

OVTEST(devkmsg, lost_records_give_epipe_once)
{
	logtest::isolated_log log(tiny);
	ASSERT_EQ(devkmsg_user_open(&user, true), 0);
	for (int i = 0; i < 40; i++)
		printk("r%d\n", i);

	EXPECT_EQ(devkmsg_user_poll(&user), 0x4bu);
	EXPECT_EQ(devkmsg_user_read(&user, ovtest_user(out), sizeof out, true), -EPIPE);
	u64 first = prb_first_valid_seq(prb);
	EXPECT_EQ(user.seq, first);
	EXPECT_EQ(devkmsg_user_poll(&user), 0x41u);
	memset(out, 0, sizeof out);
	EXPECT_GT(devkmsg_user_read(&user, ovtest_user(out), sizeof out, true), 0);
	char want[32];
	snprintf(want, sizeof want, ",%llu,", first);
	EXPECT_TRUE(strstr(out, want) != nullptr);
}

OVTEST(devkmsg, writes_take_level_and_facility_from_the_prefix)
{
	logtest::isolated_log log(ring);
	ASSERT_EQ(devkmsg_user_open(&user, false), 0);
	struct row {
		const char *text;
		const char *stored;
		unsigned level, facility;
	};
	static const row rows[] = {
		{"<11>abc\n", "abc", 3, 1},	  {"<3>abc\n", "abc", 3, 1},	{"abc\n", "abc", 4, 1},
		{"<30>daemon\n", "daemon", 6, 3}, {"<x>odd\n", "<x>odd", 4, 1},
	};
	u64 seq = 0;
	for (const auto &r : rows) {
		t->context = r.text;
		size_t len = strlen(r.text);
		EXPECT_EQ(devkmsg_user_write(&user, ovtest_user(r.text), len), ssize_t(len));
		printk_info info;
		char text[64];
		ASSERT_TRUE(logtest::read_record(prb, seq, &info, text, sizeof text));
		EXPECT_EQ(info.seq, seq);
		EXPECT_STREQ(text, r.stored);
		EXPECT_EQ(unsigned(info.level), r.level);
		EXPECT_EQ(unsigned(info.facility), r.facility);
		seq++;
	}
	t->context = nullptr;

	static char big[994];
	memset(big, 'b', 993);
	EXPECT_EQ(devkmsg_user_write(&user, ovtest_user(big), 993), -EINVAL);

	// The rate limit: ten per interval, the rest dropped and counted.
	for (int i = 0; i < 10; i++)
		devkmsg_user_write(&user, ovtest_user("x\n"), 2);
	EXPECT_EQ(user.rs.missed, 5);
	devkmsg_user_release(&user);
	printk_info info;
	char text[96];
	ASSERT_TRUE(logtest::read_record(prb, prb_next_seq(prb) - 1, &info, text, sizeof text));
	EXPECT_EQ(memcmp(text, "printk: ", 8), 0);
	EXPECT_TRUE(strstr(text, ": 5 output lines suppressed due to ratelimiting") != nullptr);
	EXPECT_EQ(unsigned(info.level), 4u);
}

OVTEST(devkmsg, switched_off_refuses_open_and_drops_writes)
{
	logtest::isolated_log log(ring);
	ASSERT_EQ(devkmsg_user_open(&user, false), 0);
	char off[] = "off";
	EXPECT_EQ(__control_devkmsg(off), 3);
	EXPECT_EQ(devkmsg_user_open(&user, true), -EPERM);
	u64 before = prb_next_seq(prb);
	EXPECT_EQ(devkmsg_user_write(&user, ovtest_user("dropped\n"), 8), 8);
	EXPECT_EQ(prb_next_seq(prb), before);

	struct row {
		const char *text;
		int result;
		int log;
	};
	static const row rows[] = {
		{"on", 2, DEVKMSG_LOG_MASK_ON},
		{"ratelimit", 9, DEVKMSG_LOG_MASK_DEFAULT},
		{"off", 3, DEVKMSG_LOG_MASK_OFF},
		{"bogus", -EINVAL, DEVKMSG_LOG_MASK_OFF},
	};
	for (const auto &r : rows) {
		t->context = r.text;
		char buf[16];
		strscpy(buf, r.text, sizeof buf);
		EXPECT_EQ(__control_devkmsg(buf), r.result);
		EXPECT_EQ(devkmsg_log, r.log);
	}
	t->context = nullptr;

	// The sysctl: one trailing character at most, and nothing while locked.
	devkmsg_log = 0;
	strscpy(devkmsg_log_str, "ratelimit", sizeof devkmsg_log_str);
	static const struct {
		const char *text;
		int result;
		const char *stored;
	} writes[] = {
		{"on\n", 0, "on"},   {"offx\n", -EINVAL, "on"},	    {"off\n\n", -EINVAL, "on"},
		{"off\n", 0, "off"}, {"ratelimit", -EINVAL, "off"},
	};
	for (const auto &w : writes) {
		char buf[16];
		strscpy(buf, w.text, sizeof buf);
		size_t len = strlen(buf);
		loff_t pos = 0;
		struct ctl_table row = {.procname = "printk_devkmsg",
					.data = devkmsg_log_str,
					.maxlen = DEVKMSG_STR_MAX_SIZE,
					.mode = 0644,
					.proc_handler = devkmsg_sysctl_set_loglvl};
		EXPECT_EQ(devkmsg_sysctl_set_loglvl(&row, 1, buf, &len, &pos), w.result);
		EXPECT_STREQ(devkmsg_log_str, w.stored);
	}
	EXPECT_EQ(devkmsg_log, DEVKMSG_LOG_MASK_OFF);
	devkmsg_log |= DEVKMSG_LOG_MASK_LOCK;
	{
		char buf[] = "on\n";
		size_t len = 3;
		loff_t pos = 0;
		struct ctl_table row = {.procname = "printk_devkmsg",
					.data = devkmsg_log_str,
					.maxlen = DEVKMSG_STR_MAX_SIZE,
					.mode = 0644,
					.proc_handler = devkmsg_sysctl_set_loglvl};
		EXPECT_EQ(devkmsg_sysctl_set_loglvl(&row, 1, buf, &len, &pos), -EINVAL);
		EXPECT_STREQ(devkmsg_log_str, "off");
	}
	strscpy(devkmsg_log_str, "ratelimit", sizeof devkmsg_log_str);
}

namespace {

struct test_dumper {
	kmsg_dumper d;
	int calls;
	kmsg_dump_reason last;
	char lines[512];
	size_t used;
	bool got_buffer;
} dumper_a;

void collect(kmsg_dumper *d, kmsg_dump_reason reason)
{
	test_dumper *td = container_of(d, test_dumper, d);
	td->calls++;
	td->last = reason;
	size_t len;
	while (kmsg_dump_get_line(d, false, td->lines + td->used, sizeof td->lines - td->used, &len))
		td->used += len;
}

} // namespace

namespace {

bool read_devkmsg;
long nread;

// A blocking read by the current task, through syslog or /dev/kmsg.
void blocking_read()
{
	memset(out, 0, sizeof out);
	nread = read_devkmsg ? long(devkmsg_user_read(&user, ovtest_user(out), sizeof out, false))
			     : long(syslog(SYSLOG_ACTION_READ, out, sizeof out));
}

struct sleep_record {
	bool queued; // the reader was on log_wait, asleep
	bool woken;  // the writer's deferred wake-up woke it and took it off
};
sleep_record slept;

} // namespace

// A blocking read with nothing to read sleeps on log_wait until a record
// comes; a pending signal ends the wait with the wait's error instead.
OVTEST(log_readers, blocking_reads_sleep_on_the_log_wait_queue)
{
	static const struct {
		const char *name;
		bool devkmsg;
	} rows[] = {{"syslog", false}, {"/dev/kmsg", true}};
	const bool saved_ready = __printk_percpu_data_ready;
	__printk_percpu_data_ready = true;
	actors::scene s;
	for (const auto &row : rows) {
		t->context = row.name;
		logtest::isolated_log log(ring);
		ASSERT_EQ(devkmsg_user_open(&user, true), 0);
		read_devkmsg = row.devkmsg;

		slept = {};
		s.run(s.B, blocking_read);
		EXPECT_TRUE(s.B.busy());
		slept.queued = waitqueue_active(&log_wait) && s.B.state() == TASK_INTERRUPTIBLE;
		// The writer: a record, then the deferred work the next tick
		// runs, with interrupts masked as in the interrupt.
		s.run(s.A, [] {
			printk(KERN_INFO "late\n");
			unsigned long flags;
			local_irq_save(flags);
			irq_work_run();
			local_irq_restore(flags);
			slept.woken = task_is_running(actors::cast[1].task) && !waitqueue_active(&log_wait);
		});
		EXPECT_FALSE(s.B.busy());
		EXPECT_GT(nread, 0);
		EXPECT_TRUE(strstr(out, "late\n") != nullptr);
		EXPECT_EQ(s.B.sleeps(), 1ul);
		EXPECT_TRUE(slept.queued);
		EXPECT_TRUE(slept.woken);

		stub_set_signal(s.B, true, false);
		s.run(s.B, blocking_read);
		stub_set_signal(s.B, false, false);
		EXPECT_FALSE(s.B.busy());
		EXPECT_EQ(nread, long(-ERESTARTSYS));
		EXPECT_FALSE(waitqueue_active(&log_wait));
	}
	t->context = nullptr;
	__printk_percpu_data_ready = saved_ready;
}

OVTEST(kmsg_dump, reasons_reach_dumpers_by_their_limit)
{
	logtest::isolated_log log(ring);
	printk_time = false;
	memset(&dumper_a, 0, sizeof dumper_a);
	dumper_a.d.dump = collect;

	kmsg_dumper no_callback;
	memset(&no_callback, 0, sizeof no_callback);
	EXPECT_EQ(kmsg_dump_register(&no_callback), -EINVAL);
	EXPECT_EQ(kmsg_dump_register(&dumper_a.d), 0);
	EXPECT_EQ(kmsg_dump_register(&dumper_a.d), -EBUSY);

	struct row {
		kmsg_dump_reason reason;
		bool always;
		bool called;
	};
	static const row rows[] = {
		{KMSG_DUMP_PANIC, false, true},	    {KMSG_DUMP_OOPS, false, true},    {KMSG_DUMP_EMERG, false, false},
		{KMSG_DUMP_SHUTDOWN, false, false}, {KMSG_DUMP_SHUTDOWN, true, true}, {KMSG_DUMP_EMERG, true, true},
	};
	for (const auto &r : rows) {
		t->context = kmsg_dump_reason_str(r.reason);
		always_kmsg_dump = r.always;
		dumper_a.calls = 0;
		kmsg_dump(r.reason);
		EXPECT_EQ(dumper_a.calls, r.called ? 1 : 0);
		EXPECT_FALSE(dumper_a.d.active);
	}
	t->context = nullptr;
	always_kmsg_dump = false;

	EXPECT_STREQ(kmsg_dump_reason_str(KMSG_DUMP_UNDEF), "Unknown");
	EXPECT_EQ(kmsg_dump_unregister(&dumper_a.d), 0);
	EXPECT_EQ(kmsg_dump_unregister(&dumper_a.d), -EINVAL);

	// Getters outside a dump give nothing.
	size_t len = 99;
	EXPECT_FALSE(kmsg_dump_get_line(&dumper_a.d, false, out, sizeof out, &len));
	EXPECT_EQ(len, 0u);
}

OVTEST(kmsg_dump, lines_and_buffers_from_the_window)
{
	logtest::isolated_log log(ring);
	printk_time = false;
	memset(&dumper_a, 0, sizeof dumper_a);
	dumper_a.d.dump = collect;
	printk(KERN_ERR "one\n");
	printk(KERN_ERR "two\n");
	printk(KERN_ERR "three\n");

	ASSERT_EQ(kmsg_dump_register(&dumper_a.d), 0);
	kmsg_dump(KMSG_DUMP_PANIC);
	dumper_a.lines[dumper_a.used] = 0;
	EXPECT_STREQ(dumper_a.lines, "one\ntwo\nthree\n");
	kmsg_dump_unregister(&dumper_a.d);

	// The buffer getter: newest records first, older ones on later calls.
	kmsg_dumper &d = dumper_a.d;
	d.active = true;
	kmsg_dump_rewind(&d);
	size_t len;
	memset(out, 0, sizeof out);
	ASSERT_TRUE(kmsg_dump_get_buffer(&d, true, out, 20, &len));
	EXPECT_EQ(len, 16u); // all three are 23 bytes: the oldest stays out
	EXPECT_STREQ(out, "<3>two\n<3>three\n");
	memset(out, 0, sizeof out);
	ASSERT_TRUE(kmsg_dump_get_buffer(&d, true, out, 20, &len));
	EXPECT_EQ(len, 7u); // only len bytes count: the walk may read past them
	EXPECT_EQ(memcmp(out, "<3>one\n", 7), 0);
	EXPECT_FALSE(kmsg_dump_get_buffer(&d, true, out, 20, &len));

	// Without a line buffer the getter gives the size it would need.
	kmsg_dump_rewind(&d);
	ASSERT_TRUE(kmsg_dump_get_line(&d, true, nullptr, 0, &len));
	EXPECT_EQ(len, 7u);
	d.active = false;
}
