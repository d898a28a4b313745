// The console lock and console output: every pending log record goes to
// every enabled console when the lock is released; suspend and resume,
// unblanking and the panic-time flush.
#define MODULE_PARAM_PREFIX "printk."

#include <ovrin/bug.h>
#include <ovrin/console.h>
#include <ovrin/init.h>
#include <ovrin/moduleparam.h>
#include <ovrin/printk.h>
#include <ovrin/sched.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/trace_printk_console.h>

#include "internal.h"

extern "C" {
struct console *console_drivers;

// The console lock: a semaphore of count 1.
int console_sem = 1;
int console_locked;
int console_suspended;
int console_may_schedule;

u64 console_seq;
unsigned long console_dropped;
struct console *exclusive_console;
u64 exclusive_console_stop_seq;
int nr_ext_console_drivers;

struct task_struct *console_owner;
bool console_waiter;

bool console_suspend_enabled = true;

int console_msg_format; // 1: every line gets the "<%u>" syslog prefix
}

namespace {

constexpr int MSG_FORMAT_SYSLOG = 1;

// Print buffers, used under the console lock only.
char text[CONSOLE_LOG_MAX];
char ext_text[CONSOLE_EXT_LOG_MAX];
char dropped_text[DROPPED_TEXT_MAX];

template <class T>
T load(const T &v)
{
	return *static_cast<const volatile T *>(&v);
}

template <class T>
void store(T &v, T x)
{
	*static_cast<volatile T *>(&v) = x;
}

bool down_trylock_console_sem()
{
	ovrin::irq_save_guard g;
	if (console_sem <= 0)
		return false;
	console_sem--;
	return true;
}

void down_console_sem()
{
	while (!down_trylock_console_sem())
		schedule();
}

void up_console_sem()
{
	ovrin::irq_save_guard g;
	console_sem++;
}

bool suppress_message_printing(int level)
{
	return level >= console_loglevel && !ignore_loglevel;
}

void console_lock_spinning_enable()
{
	store(console_owner, current);
}

// True when a waiter took the lock over: the caller must then return
// without releasing it.
bool console_lock_spinning_disable_and_check()
{
	bool waiter = load(console_waiter);
	store(console_owner, static_cast<struct task_struct *>(nullptr));
	if (!waiter)
		return false;
	store(console_waiter, false);
	return true;
}

void call_console_drivers(const char *ext, size_t ext_len, const char *txt, size_t len)
{
	size_t dropped_len = 0;

	trace_console(txt, len);
	if (!console_drivers)
		return;

	if (console_dropped) {
		dropped_len = snprintf(dropped_text, sizeof dropped_text, "** %lu printk messages dropped **\n",
				       console_dropped);
		console_dropped = 0;
	}

	struct console *con;
	for_each_console(con) {
		if (exclusive_console && con != exclusive_console)
			continue;
		if (!(con->flags & CONS_ENABLED) || !con->write)
			continue;
		if (con->flags & CONS_EXTENDED) {
			con->write(con, ext, unsigned(ext_len));
		} else {
			if (dropped_len)
				con->write(con, dropped_text, unsigned(dropped_len));
			con->write(con, txt, unsigned(len));
		}
	}
}

} // namespace

extern "C" void console_lock(void)
{
	cond_resched();
	down_console_sem();
	if (console_suspended)
		return;
	console_locked = 1;
	console_may_schedule = 1;
}

extern "C" int console_trylock(void)
{
	{
		ovrin::printk_safe_guard g;
		if (!down_trylock_console_sem())
			return 0;
	}
	if (console_suspended) {
		up_console_sem();
		return 0;
	}
	console_locked = 1;
	console_may_schedule = 0;
	return 1;
}

extern "C" int is_console_locked(void)
{
	return console_locked;
}

// Used by printk: when another task is printing, wait for it to hand the
// lock over instead of leaving it all of the output.
extern "C" int console_trylock_spinning(void)
{
	if (console_trylock())
		return 1;

	bool spin = false;
	{
		ovrin::printk_safe_guard g;
		struct task_struct *owner = load(console_owner);
		if (!load(console_waiter) && owner && owner != current) {
			store(console_waiter, true);
			spin = true;
		}
	}
	if (!spin)
		return 0;
	while (load(console_waiter))
		barrier();
	return 1;
}

extern "C" void console_unlock(void)
{
	static struct printk_info info;
	struct printk_record r;

	if (console_suspended) {
		up_console_sem();
		return;
	}

	prb_rec_init_rd(&r, &info, text, sizeof text);

	bool do_cond_resched = console_may_schedule;
	unsigned long flags;
	bool retry;

again:
	console_may_schedule = 0;
	for (;;) {
		size_t ext_len = 0;

		local_irq_save(flags);
		__printk_safe_enter();

		for (;;) {
			if (!prb_read_valid(prb, console_seq, &r))
				goto done;
			if (console_seq != r.info->seq) {
				console_dropped += (unsigned long)(r.info->seq - console_seq);
				console_seq = r.info->seq;
			}
			if (!suppress_message_printing(r.info->level))
				break;
			// Below the console level: counted as printed.
			console_seq++;
		}

		if (exclusive_console && console_seq >= exclusive_console_stop_seq)
			exclusive_console = nullptr;

		// The extended text first: the plain one is built in place over
		// the record's text.
		if (nr_ext_console_drivers) {
			ext_len = info_print_ext_header(ext_text, sizeof ext_text, r.info);
			ext_len += msg_print_ext_body(ext_text + ext_len, sizeof ext_text - ext_len, r.text_buf,
						      r.info->text_len, &r.info->dev_info);
		}
		size_t len = record_print_text(&r, console_msg_format & MSG_FORMAT_SYSLOG, printk_time);
		console_seq++;

		console_lock_spinning_enable();
		call_console_drivers(ext_text, ext_len, text, len);
		if (console_lock_spinning_disable_and_check()) {
			__printk_safe_exit();
			local_irq_restore(flags);
			return;
		}

		__printk_safe_exit();
		local_irq_restore(flags);
		if (do_cond_resched)
			cond_resched();
	}

done:
	console_locked = 0;
	up_console_sem();

	// A record stored between the last read and the release would wait
	// for the next printk: check once more.
	retry = prb_read_valid(prb, console_seq, nullptr);
	__printk_safe_exit();
	local_irq_restore(flags);
	if (retry && console_trylock())
		goto again;
}

extern "C" void console_conditional_schedule(void)
{
	if (console_may_schedule)
		cond_resched();
}

extern "C" void console_stop(struct console *con)
{
	console_lock();
	con->flags &= ~CONS_ENABLED;
	console_unlock();
}

extern "C" void console_start(struct console *con)
{
	console_lock();
	con->flags |= CONS_ENABLED;
	console_unlock();
}

extern "C" void suspend_console(void)
{
	if (!console_suspend_enabled)
		return;
	pr_info("printk: Suspending console(s) (use no_console_suspend to debug)\n");
	console_lock();
	console_suspended = 1;
	up_console_sem();
}

extern "C" void resume_console(void)
{
	if (!console_suspend_enabled)
		return;
	down_console_sem();
	console_suspended = 0;
	console_unlock();
}

extern "C" void console_unblank(void)
{
	// During an oops the lock holder may be the one that crashed: only try.
	if (oops_in_progress) {
		if (!down_trylock_console_sem())
			return;
	} else {
		console_lock();
	}
	console_locked = 1;
	console_may_schedule = 0;

	struct console *c;
	for_each_console(c)
		if ((c->flags & CONS_ENABLED) && c->unblank)
			c->unblank();
	console_unlock();
}

extern "C" void console_flush_on_panic(enum con_flush_mode mode)
{
	// Printed even when someone else holds the lock: the system is dying.
	console_trylock();
	console_may_schedule = 0;

	if (mode == CONSOLE_REPLAY_ALL) {
		ovrin::printk_safe_guard g;
		console_seq = prb_first_valid_seq(prb);
	}
	console_unlock();
}

extern "C" struct tty_driver *console_device(int *index)
{
	struct tty_driver *driver = nullptr;
	struct console *c;

	console_lock();
	for_each_console(c) {
		if (!c->device)
			continue;
		driver = c->device(c, index);
		if (driver)
			break;
	}
	console_unlock();
	return driver;
}

namespace {

int __init console_suspend_disable(char *)
{
	console_suspend_enabled = false;
	return 1;
}
__setup("no_console_suspend", console_suspend_disable);

int __init console_msg_format_setup(char *str)
{
	if (!strcmp(str, "syslog"))
		console_msg_format = MSG_FORMAT_SYSLOG;
	if (!strcmp(str, "default"))
		console_msg_format = 0;
	return 1;
}
__setup("console_msg_format=", console_msg_format_setup);

} // namespace

// printk.console_suspend
module_param_named(console_suspend, console_suspend_enabled, bool, 0644);
