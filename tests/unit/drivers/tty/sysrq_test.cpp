// Magic SysRq with a fake keyboard: Alt+SysRq+key runs the key's action
// under the enable mask (the help line for a key without one, capitals
// with Shift held at the start), an Alt+SysRq without a command reaches
// the system after all, releases of keys held before pass, the reset
// sequence reboots (and restarts when asked twice, and not when let go
// early), the mask at 0 takes the keyboard handler away, and the proc file
// runs any action with the mask bypassed.
#include "../input/input_fixture.h"

#include "../../fs/proc/proc_fixture.h"
#include "../../kernel/actors.h"

#include <ovrin/moduleparam.h>
#include <ovrin/string.h>
#include <ovrin/reboot.h>
#include <ovrin/sysrq.h>
#include <ovrin/workqueue.h>
#include <stubs/sysrq_services.h>

using inputtest::fake_device;
using inputtest::recorder;

namespace {

constexpr const char HELP[] = "sysrq: HELP : loglevel(0-9) reboot(b) crash(c) terminate-all-tasks(e) "
			      "memory-full-oom-kill(f) kill-all-tasks(i) thaw-filesystems(j) show-memory-usage(m) "
			      "nice-all-RT-tasks(n) show-registers(p) show-all-timers(q) sync(s) show-task-states(t) "
			      "unmount(u) show-blocked-tasks(w) dump-ftrace-buffer(z) \n";

// /proc/sysrq-trigger, and the keyboard handler at the default mask, for
// one case: the mask it found is put back and both go again, so that no
// other suite meets a keyboard handler it did not register.
struct sysrq_ready {
	int saved_mask = sysrq_mask();
	sysrq_ready()
	{
		inputtest::ready();
		BUG_ON(sysrq_init());
		sysrq_toggle_support(SYSRQ_DEFAULT_ENABLE);
	}
	~sysrq_ready()
	{
		sysrq_toggle_support(saved_mask);
		sysrq_exit();
	}
	sysrq_ready(const sysrq_ready &) = delete;
	sysrq_ready &operator=(const sysrq_ready &) = delete;
};

// The 'b' action, counted instead of resetting the board.
int restarts;
void count_restart(int)
{
	restarts++;
}
constexpr struct sysrq_key_op counted_reboot = {count_restart, "reboot(b)", "Resetting", SYSRQ_ENABLE_BOOT};

unsigned int orderly_reboots_run;

void count_orderly_reboot(struct work_struct *)
{
	orderly_reboots_run++;
}

// The restart key and the orderly reboot's work count instead of
// restarting the test image.
struct reboot_counted {
	const struct sysrq_key_op *real = __sysrq_get_key_op('b');
	work_func_t real_work = reboot_work.func;
	reboot_counted()
	{
		restarts = 0;
		BUG_ON(unregister_sysrq_key('b', real) || register_sysrq_key('b', &counted_reboot));
		reboot_work.func = count_orderly_reboot;
	}
	~reboot_counted()
	{
		flush_work(&reboot_work);
		reboot_work.func = real_work;
		unregister_sysrq_key('b', &counted_reboot);
		register_sysrq_key('b', real);
	}
	// Orderly reboots run so far.
	unsigned int orderly_reboots()
	{
		flush_work(&reboot_work);
		return orderly_reboots_run;
	}
};

// A write of the parameter, as sysfs or the boot line makes it.
int set_param(const char *name, const char *value)
{
	char text[32];
	strscpy(text, value, sizeof text);
	for (const struct kernel_param *kp = __start___param; kp < __stop___param; kp++) {
		if (strcmp(kp->name, name))
			continue;
		kernel_param_lock(kp->mod);
		int ret = kp->ops->set(text, kp);
		kernel_param_unlock(kp->mod);
		return ret;
	}
	return -ENOENT;
}

// Alt+SysRq+key, with every key let go again.
void command(fake_device &kbd, unsigned int key, bool shift = false)
{
	kbd.press(KEY_LEFTALT);
	if (shift)
		kbd.press(KEY_LEFTSHIFT);
	kbd.press(KEY_SYSRQ);
	kbd.press(key);
	kbd.release(key);
	kbd.release(KEY_SYSRQ);
	if (shift)
		kbd.release(KEY_LEFTSHIFT);
	kbd.release(KEY_LEFTALT);
	actors::settle();
}

OVTEST(sysrq, keyboard_commands_run_under_the_enable_mask)
{
	sysrq_ready ready;
	recorder r;
	fake_device kbd;
	ASSERT_TRUE(kbd.registered);

	struct {
		unsigned int key;
		bool shift;
		const char *logged;
	} const cases[] = {
		{KEY_H, false, HELP},					      // an empty slot
		{KEY_S, false, "sysrq: Emergency Sync\n"},		      // sync is on
		{KEY_T, false, "sysrq: This sysrq operation is disabled.\n"}, // dumps are off
		{KEY_S, true, HELP},					      // 'S' is empty
	};
	int synced = 0;
	for (const auto &c : cases) {
		t->context = c.logged;
		ovtest_capture_start();
		command(kbd, c.key, c.shift);
		ovtest_capture_stop();
		EXPECT_LOGGED(c.logged);
		synced += ovtest_captured_contains("Emergency Sync complete\n") ? 1 : 0;
	}
	t->context = nullptr;
	// The sync ran once, from the system workqueue.
	ovtest_capture_start();
	flush_scheduled_work();
	ovtest_capture_stop();
	synced += ovtest_captured_contains("Emergency Sync complete\n") ? 1 : 0;
	EXPECT_EQ(synced, 1);

	// The handler swallowed SysRq and the command; Alt reached the
	// system (a command ran: nothing is replayed).
	r.clear();
	command(kbd, KEY_H);
	EXPECT_STREQ(r.take(), "key56=1 syn0=0 | syn0=0 | syn0=0 | syn0=0 | key56=0 syn0=0");
}

OVTEST(sysrq, an_alt_sysrq_without_a_command_is_replayed)
{
	sysrq_ready ready;
	recorder r;
	fake_device kbd;
	ASSERT_TRUE(kbd.registered);
	// A key held before SysRq mode gets its release through.
	kbd.press(KEY_A);
	kbd.press(KEY_LEFTALT);
	kbd.press(KEY_SYSRQ);
	kbd.release(KEY_A);
	kbd.release(KEY_SYSRQ);
	r.clear();
	kbd.release(KEY_LEFTALT);
	actors::settle();
	EXPECT_STREQ(r.take(), "key56=0 syn0=0 | key56=1 key99=1 syn0=1 | key99=0 key56=0 syn0=1");
	EXPECT_FALSE(test_bit(KEY_SYSRQ, kbd.dev->key));
}

OVTEST(sysrq, the_reset_sequence_reboots_and_then_restarts)
{
	sysrq_ready ready;
	reboot_counted counted;
	EXPECT_EQ(set_param("sysrq.reset_seq", "768"), -EINVAL);
	ASSERT_EQ(set_param("sysrq.reset_seq", "1,0x2"), 0);
	ASSERT_EQ(set_param("sysrq.sysrq_downtime_ms", "0"), 0);

	{
		fake_device kbd;
		ASSERT_TRUE(kbd.registered);
		unsigned int reboots = counted.orderly_reboots();
		kbd.press(KEY_ESC);
		EXPECT_EQ(counted.orderly_reboots(), reboots);
		kbd.press(KEY_1);
		EXPECT_EQ(counted.orderly_reboots(), reboots + 1);
		EXPECT_EQ(restarts, 0);
		kbd.release(KEY_ESC);
		kbd.release(KEY_1);
		// Asked again before the system went down: restart at once.
		kbd.press(KEY_1);
		kbd.press(KEY_ESC);
		EXPECT_EQ(restarts, 1);
		kbd.release(KEY_ESC);
		kbd.release(KEY_1);
		// Another key in between cancels the sequence.
		kbd.press(KEY_ESC);
		kbd.press(KEY_A);
		kbd.press(KEY_1);
		EXPECT_EQ(restarts, 1);
		kbd.release(KEY_A);
		kbd.release(KEY_1);
		kbd.release(KEY_ESC);
	}

	// Held for 5 s, the sequence reboots; let go early, it does not.
	ASSERT_EQ(set_param("sysrq.sysrq_downtime_ms", "5000"), 0);
	fake_device kbd;
	ASSERT_TRUE(kbd.registered);
	unsigned int reboots = counted.orderly_reboots();
	actors::pass_ticks(1);
	kbd.press(KEY_ESC);
	kbd.press(KEY_1);
	actors::pass_ticks(1000);
	kbd.release(KEY_1);
	actors::pass_ticks(2000);
	EXPECT_EQ(counted.orderly_reboots(), reboots);
	kbd.press(KEY_1);
	actors::pass_ticks(1200);
	EXPECT_EQ(counted.orderly_reboots(), reboots);
	actors::pass_ticks(200);
	EXPECT_EQ(counted.orderly_reboots(), reboots + 1);
	kbd.release(KEY_1);
	kbd.release(KEY_ESC);
	EXPECT_EQ(restarts, 1);
	ASSERT_EQ(set_param("sysrq.reset_seq", "0"), 0);
	ASSERT_EQ(set_param("sysrq.sysrq_downtime_ms", "0"), 0);
}

bool has_sysrq_handle(struct input_dev *dev)
{
	struct input_handle *h;
	list_for_each_entry(h, &dev->h_list, d_node)
		if (!strcmp(h->name, "sysrq"))
			return true;
	return false;
}

OVTEST(sysrq, mask_zero_takes_the_keyboard_handler_away)
{
	sysrq_ready ready;
	fake_device kbd;
	ASSERT_TRUE(kbd.registered);
	EXPECT_TRUE(has_sysrq_handle(kbd.dev));
	EXPECT_EQ(sysrq_mask(), SYSRQ_DEFAULT_ENABLE);

	sysrq_toggle_support(0);
	EXPECT_FALSE(has_sysrq_handle(kbd.dev));
	EXPECT_EQ(sysrq_mask(), 0);
	ovtest_capture_start();
	command(kbd, KEY_H);
	handle_sysrq('h');
	ovtest_capture_stop();
	EXPECT_TRUE(strstr(ovtest_captured(), "sysrq:") == nullptr);

	// Back on, the keyboards that are there get it again.
	sysrq_toggle_support(1);
	EXPECT_TRUE(has_sysrq_handle(kbd.dev));
	ovtest_capture_start();
	command(kbd, KEY_T);
	ovtest_capture_stop();
	EXPECT_LOGGED("sysrq: Show State\n");
}

OVTEST(sysrq, the_proc_file_bypasses_the_mask)
{
	sysrq_ready ready;
	proctest::mount m;
	ASSERT_EQ(m.error, 0);
	struct {
		const char *text;
		long result;
		const char *logged;
	} const writes[] = {
		{"t", 1, "sysrq: Show State\n"},
		{"hx", 2, HELP},
		{"", 0, nullptr},
	};
	for (const auto &w : writes) {
		t->context = w.text;
		ovtest_capture_start();
		EXPECT_EQ(m.write("sysrq-trigger", w.text), w.result);
		ovtest_capture_stop();
		if (w.logged)
			EXPECT_LOGGED(w.logged);
		else
			EXPECT_STREQ(ovtest_captured(), "");
	}
	t->context = nullptr;
	struct kstat st;
	ASSERT_EQ(m.stat("sysrq-trigger", &st), 0);
	EXPECT_EQ(unsigned(st.mode & 0777), 0200u);
}

OVTEST(sysrq, key_slots_fill_and_empty)
{
	static constexpr struct sysrq_key_op extra = {count_restart, "extra(x)", "Extra", 0};
	const struct sysrq_key_op *b = __sysrq_get_key_op('b');
	struct {
		int (*call)(int, const struct sysrq_key_op *);
		int key;
		const struct sysrq_key_op *op;
		int result;
	} const steps[] = {
		{register_sysrq_key, 'x', &extra, 0},	{register_sysrq_key, 'x', &extra, -1},
		{register_sysrq_key, 'b', &extra, -1},	{unregister_sysrq_key, 'b', &extra, -1},
		{unregister_sysrq_key, 'x', &extra, 0}, {unregister_sysrq_key, 'x', &extra, -1},
		{register_sysrq_key, '#', &extra, 0},	{unregister_sysrq_key, '#', &extra, -1},
	};
	for (const auto &s : steps)
		EXPECT_EQ(s.call(s.key, s.op), s.result);
	EXPECT_TRUE(__sysrq_get_key_op('b') == b);
	EXPECT_TRUE(__sysrq_get_key_op('x') == nullptr);
}

} // namespace
