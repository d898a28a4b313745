// Consoles: "console=" parsing, registration order and the preferred
// console, boot console hand-over, replay, level filtering, the output
// format, dropped-record notices, suspend, and extended consoles.
#include "ovtest.h"

#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/kmsg_dump.h>
#include <ovrin/moduleparam.h>
#include <ovrin/string.h>

#include "log_fixture.h"

namespace {

logtest::ring_storage<12, 7> ring;
logtest::recording_console a, b, c;

tty_driver *fake_device(console *, int *index)
{
	*index = 0;
	return reinterpret_cast<tty_driver *>(0x1000);
}

int setup_calls;
const char *setup_options;
int failing_setup(console *, char *)
{
	return -EIO;
}
int counting_setup(console *, char *options)
{
	setup_calls++;
	setup_options = options;
	return 0;
}

int list_position(console *con)
{
	int i = 0;
	console *p;
	for_each_console(p) {
		if (p == con)
			return i;
		i++;
	}
	return -1;
}

} // namespace

OVTEST(console, cmdline_option_table)
{
	struct row {
		const char *value;
		const char *name;
		int index;
		const char *options;
	};
	static const row rows[] = {
		{"ttyS0,115200n8", "ttyS", 0, "115200n8"},
		{"1", "ttyS", 1, nullptr},
		{"null", "ttynull", 0, nullptr},
		{"", "ttynull", 0, nullptr},
		{"ttyS1", "ttyS", 1, nullptr},
		{"tty", "tty", 0, nullptr},
		{"ttyUSB12,9600", "ttyUSB", 12, "9600"},
		{"2,38400", "ttyS", 2, "38400"},
		{"averyveryverylongname7", "averyveryverylo", 0, nullptr}, // 19 bytes kept, no digit, 15-byte name
	};
	for (const auto &r : rows) {
		t->context = r.value;
		logtest::isolated_log log(ring);
		char buf[32];
		strscpy(buf, r.value, sizeof buf);
		EXPECT_EQ(console_setup(buf), 1);
		EXPECT_STREQ(console_cmdline[0].name, r.name);
		EXPECT_EQ(console_cmdline[0].index, r.index);
		EXPECT_TRUE(console_cmdline[0].user_specified);
		if (r.options)
			EXPECT_STREQ(console_cmdline[0].options, r.options);
		else
			EXPECT_TRUE(console_cmdline[0].options == nullptr);
		EXPECT_EQ(preferred_console, 0);
	}
}

OVTEST(console, cmdline_table_holds_8_and_repeats_select_the_preferred)
{
	logtest::isolated_log log(ring);
	char names[9][8] = {"ttyS0", "ttyS1", "ttyS2", "ttyS3", "ttyS4", "ttyS5", "ttyS6", "ttyS7", "ttyS8"};
	for (int i = 0; i < 8; i++)
		console_setup(names[i]);
	EXPECT_EQ(preferred_console, 7);
	console_setup(names[8]);
	EXPECT_EQ(console_cmdline[7].index, 7); // the ninth was refused
	EXPECT_EQ(preferred_console, 7);

	char again[] = "ttyS2";
	console_setup(again);
	EXPECT_EQ(preferred_console, 2);

	char plat[] = "ttyS";
	EXPECT_EQ(add_preferred_console(plat, 9, nullptr), -E2BIG);
	EXPECT_EQ(add_preferred_console(plat, 3, nullptr), 0);
	EXPECT_EQ(preferred_console, 3);
	EXPECT_TRUE(console_cmdline[3].user_specified); // stays a user entry
}

OVTEST(console, first_console_with_a_device_becomes_preferred)
{
	logtest::isolated_log log(ring);
	logtest::make_console(&a, "plain", -1, 0);
	logtest::make_console(&b, "tty", -1, 0);
	b.con.device = fake_device;
	logtest::make_console(&c, "other", -1, 0);

	register_console(&a.con);
	EXPECT_EQ(a.con.index, 0);
	EXPECT_TRUE(a.con.flags & CONS_ENABLED);
	register_console(&b.con);
	EXPECT_TRUE(b.con.flags & CONS_PREFERRED);
	EXPECT_FALSE(a.con.flags & CONS_PREFERRED);
	EXPECT_EQ(list_position(&b.con), 0);
	EXPECT_EQ(list_position(&a.con), 1);

	// With a preferred console, a later one without a table entry is
	// not listed at all.
	register_console(&c.con);
	EXPECT_FALSE(c.con.flags & CONS_ENABLED);
	EXPECT_EQ(list_position(&c.con), -1);

	int index = -1;
	EXPECT_TRUE(console_device(&index) == reinterpret_cast<tty_driver *>(0x1000));

	a.clear();
	b.clear();
	c.clear();
	printk("to all\n");
	EXPECT_TRUE(a.saw("to all\n"));
	EXPECT_TRUE(b.saw("to all\n"));
	EXPECT_EQ(c.writes, 0u);

	// Unregistering the head hands the preferred mark to the new head.
	EXPECT_EQ(unregister_console(&b.con), 0);
	EXPECT_TRUE(console_drivers->flags & CONS_PREFERRED);
	EXPECT_EQ(unregister_console(&b.con), -ENODEV);
	unregister_console(&a.con);
	EXPECT_TRUE(console_drivers == nullptr);
}

OVTEST(console, cmdline_entry_selects_and_sets_up_the_console)
{
	logtest::isolated_log log(ring);
	char opt[] = "ttyS1,9600";
	console_setup(opt);

	logtest::make_console(&a, "ttyS", -1, 0);
	a.con.setup = counting_setup;
	logtest::make_console(&b, "ttyS", 0, 0);
	setup_calls = 0;

	register_console(&b.con); // index 0: no entry for it
	EXPECT_FALSE(b.con.flags & CONS_ENABLED);
	register_console(&a.con); // any index: takes the entry's
	EXPECT_EQ(a.con.index, 1);
	EXPECT_EQ(setup_calls, 1);
	EXPECT_STREQ(setup_options, "9600");
	EXPECT_EQ(a.con.flags & (CONS_ENABLED | CONS_PREFERRED), CONS_ENABLED | CONS_PREFERRED);
	EXPECT_EQ(list_position(&a.con), 0);
	unregister_console(&a.con);
	unregister_console(&b.con);

	// A failing setup keeps the console out of the list.
	logtest::make_console(&c, "ttyS", -1, 0);
	c.con.setup = failing_setup;
	register_console(&c.con);
	EXPECT_EQ(list_position(&c.con), -1);
}

OVTEST(console, boot_console_hands_over_to_the_real_one)
{
	logtest::isolated_log log(ring);
	logtest::make_console(&a, "early", -1, CONS_BOOT | CONS_REPLAY);
	logtest::make_console(&b, "ttyS", -1, CONS_REPLAY);
	b.con.device = fake_device;

	printk("before any console\n");
	register_console(&a.con);
	EXPECT_TRUE(a.saw("] before any console\n")); // replayed
	EXPECT_TRUE(a.saw("printk: bootconsole [early0] enabled\n"));

	a.clear();
	register_console(&b.con);
	// The real console does not replay what the boot console showed...
	EXPECT_FALSE(b.saw("before any console"));
	// ...its enabled line reaches both, then the boot console leaves.
	EXPECT_TRUE(a.saw("printk: console [ttyS0] enabled\n"));
	EXPECT_TRUE(b.saw("printk: console [ttyS0] enabled\n"));
	EXPECT_TRUE(b.saw("printk: bootconsole [early0] disabled\n"));
	EXPECT_EQ(list_position(&a.con), -1);
	EXPECT_FALSE(a.con.flags & CONS_ENABLED);

	// Too late for another boot console.
	logtest::make_console(&c, "late", -1, CONS_BOOT);
	b.clear();
	register_console(&c.con);
	EXPECT_EQ(list_position(&c.con), -1);
	EXPECT_TRUE(b.saw("printk: Too late to register bootconsole late-1\n"));

	unregister_console(&b.con);
}

OVTEST(console, keep_bootcon_keeps_the_boot_console)
{
	logtest::isolated_log log(ring);
	keep_bootcon = 1;
	logtest::make_console(&a, "early", -1, CONS_BOOT);
	logtest::make_console(&b, "ttyS", -1, 0);
	b.con.device = fake_device;
	register_console(&a.con);
	register_console(&b.con);
	EXPECT_EQ(list_position(&a.con), 1);
	unregister_console(&b.con);
	unregister_console(&a.con);
}

OVTEST(console, replaying_console_catches_up_alone)
{
	logtest::isolated_log log(ring);
	logtest::make_console(&a, "first", -1, 0);
	register_console(&a.con);
	printk("one\n");
	printk("two\n");

	logtest::make_console(&b, "second", -1, CONS_REPLAY);
	a.clear();
	register_console(&b.con);
	EXPECT_TRUE(b.saw("] one\n"));
	EXPECT_TRUE(b.saw("] two\n"));
	EXPECT_FALSE(a.saw("one")); // the others did not get the replay
	EXPECT_TRUE(exclusive_console == nullptr || exclusive_console == &b.con);

	a.clear();
	b.clear();
	printk("three\n");
	EXPECT_TRUE(a.saw("] three\n"));
	EXPECT_TRUE(b.saw("] three\n"));
	EXPECT_TRUE(exclusive_console == nullptr);
	unregister_console(&b.con);
	unregister_console(&a.con);
}

OVTEST(console, level_filter_format_and_dropped_notice)
{
	logtest::isolated_log log(ring);
	logtest::make_console(&a, "rec", -1, 0);
	register_console(&a.con);

	struct row {
		const char *name;
		int console_level;
		bool ignore;
		bool time;
		int msg_format;
		const char *msg;
		const char *out; // nullptr: not printed
	};
	static const row rows[] = {
		{"below the level", 7, false, true, 0, KERN_INFO "info\n", "] info\n"},
		{"at the level", 6, false, true, 0, KERN_INFO "info\n", nullptr},
		{"ignore_loglevel", 1, true, true, 0, KERN_DEBUG "debug\n", "] debug\n"},
		{"no time stamps", 7, false, false, 0, KERN_ERR "bare\n", "bare\n"},
		{"syslog format", 7, false, false, 1, KERN_ERR "sys\n", "<3>sys\n"},
		{"multi-line", 7, false, false, 1, KERN_ERR "x\ny\n", "<3>x\n<3>y\n"},
	};
	for (const auto &r : rows) {
		t->context = r.name;
		console_loglevel = r.console_level;
		ignore_loglevel = r.ignore;
		printk_time = r.time;
		console_msg_format = r.msg_format;
		a.clear();
		u64 before = console_seq;
		printk("%s", r.msg);
		if (r.out) {
			EXPECT_TRUE(a.saw(r.out));
			if (!r.time)
				EXPECT_STREQ(a.out, r.out);
			else
				EXPECT_EQ(a.out[0], '[');
		} else {
			EXPECT_EQ(a.writes, 0u);
		}
		// Skipped or printed, the record is behind the console now.
		EXPECT_EQ(console_seq, before + 1);
	}
	t->context = nullptr;
	console_loglevel = 7;
	ignore_loglevel = false;
	printk_time = true;
	console_msg_format = 0;

	// Records overwritten before printing are announced once.
	console_lock();
	for (int i = 0; i < 400; i++)
		printk("flood %d\n", i);
	a.clear();
	console_unlock();
	EXPECT_TRUE(a.saw("** "));
	EXPECT_TRUE(a.saw(" printk messages dropped **\n"));
	EXPECT_EQ(console_dropped, 0ul);
	EXPECT_TRUE(a.saw("] flood 399\n"));
	unregister_console(&a.con);
}

OVTEST(console, suspended_output_waits_for_resume)
{
	logtest::isolated_log log(ring);
	logtest::make_console(&a, "rec", -1, 0);
	register_console(&a.con);

	suspend_console();
	a.clear();
	printk("while asleep\n");
	EXPECT_EQ(a.writes, 0u);
	resume_console();
	EXPECT_TRUE(a.saw("] while asleep\n"));

	// A stopped console misses output; a started one gets it again.
	console_stop(&a.con);
	a.clear();
	printk("stopped\n");
	EXPECT_EQ(a.writes, 0u);
	console_start(&a.con);
	printk("started\n");
	EXPECT_TRUE(a.saw("] started\n"));
	unregister_console(&a.con);
}

OVTEST(console, extended_console_gets_the_kmsg_format)
{
	logtest::isolated_log log(ring);
	logtest::make_console(&a, "plain", -1, 0);
	logtest::make_console(&b, "ext", -1, CONS_EXTENDED);
	register_console(&a.con);
	char entry[] = "ext";
	add_preferred_console(entry, 0, nullptr);
	register_console(&b.con);
	EXPECT_TRUE(b.con.flags & CONS_ENABLED);
	EXPECT_EQ(nr_ext_console_drivers, 1);

	a.clear();
	b.clear();
	printk(KERN_ERR "tab\there\n");
	EXPECT_TRUE(a.saw("] tab\there\n"));
	EXPECT_TRUE(b.saw(",-;tab\\x09here\n"));
	EXPECT_EQ(b.out[0], '3');

	unregister_console(&b.con);
	EXPECT_EQ(nr_ext_console_drivers, 0);
	unregister_console(&a.con);
}

OVTEST(console, panic_flush_replays_everything)
{
	logtest::isolated_log log(ring);
	logtest::make_console(&a, "rec", -1, 0);
	register_console(&a.con);
	printk("old news\n");
	a.clear();
	console_flush_on_panic(CONSOLE_REPLAY_ALL);
	EXPECT_TRUE(a.saw("] old news\n"));
	a.clear();
	console_flush_on_panic(CONSOLE_FLUSH_PENDING);
	EXPECT_EQ(a.writes, 0u);
	unregister_console(&a.con);
}

OVTEST(console, log_options_are_in_the_option_table)
{
	struct row {
		const char *str;
		int early;
	};
	static const row rows[] = {
		{"console=", 0},    {"no_console_suspend", 0}, {"keep_bootcon", 1}, {"console_msg_format=", 0},
		{"log_buf_len", 1}, {"ignore_loglevel", 1},    {"boot_delay", 1},   {"printk.devkmsg=", 0},
		{"earlyprintk", 1},
	};
	for (const auto &r : rows) {
		t->context = r.str;
		const obs_kernel_param *found = nullptr;
		for (const obs_kernel_param *p = __setup_start; p < __setup_end; p++)
			if (!strcmp(p->str, r.str))
				found = p;
		ASSERT_TRUE(found != nullptr);
		EXPECT_EQ(found->early, r.early);
	}
}

OVTEST(console, log_settings_are_kernel_parameters)
{
	struct row {
		const char *name;
		const void *var;
	};
	const row rows[] = {
		{"printk.time", &printk_time},
		{"printk.ignore_loglevel", &ignore_loglevel},
		{"printk.console_suspend", &console_suspend_enabled},
		{"printk.always_kmsg_dump", &always_kmsg_dump},
	};
	for (const auto &r : rows) {
		t->context = r.name;
		const kernel_param *found = nullptr;
		for (const kernel_param *p = __start___param; p < __stop___param; p++)
			if (!strcmp(p->name, r.name))
				found = p;
		ASSERT_TRUE(found != nullptr);
		EXPECT_EQ(found->perm, 0644u);
		EXPECT_TRUE(found->arg == r.var);
		EXPECT_TRUE(found->ops == &param_ops_bool);
	}
}

OVTEST(console, msg_format_and_suspend_options)
{
	logtest::isolated_log log(ring);
	int (*fmt)(char *) = nullptr, (*nosusp)(char *) = nullptr;
	for (const obs_kernel_param *p = __setup_start; p < __setup_end; p++) {
		if (!strcmp(p->str, "console_msg_format="))
			fmt = p->setup_func;
		if (!strcmp(p->str, "no_console_suspend"))
			nosusp = p->setup_func;
	}
	ASSERT_TRUE(fmt != nullptr);
	char syslog[] = "syslog", other[] = "other", def[] = "default";
	fmt(syslog);
	EXPECT_EQ(console_msg_format, 1);
	fmt(other);
	EXPECT_EQ(console_msg_format, 1);
	fmt(def);
	EXPECT_EQ(console_msg_format, 0);

	ASSERT_TRUE(nosusp != nullptr);
	nosusp(nullptr);
	EXPECT_FALSE(console_suspend_enabled);
	suspend_console(); // does nothing now
	EXPECT_EQ(console_trylock(), 1);
	console_unlock();
	console_suspend_enabled = true;
}
