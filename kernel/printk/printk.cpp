// The kernel log writer: printk and its variants format a message, take its
// level and flags from the prefixes, store one record in the ring and then
// hand pending records to the consoles.  Also the log buffer's size, the
// deferred output work and the rate-limit and delay helpers.
#define MODULE_PARAM_PREFIX "printk."

#include <ovrin/export.h>
#include <asm/cmpxchg.h>
#include <asm/delay.h>
#include <ovrin/cmdline.h>
#include <ovrin/console.h>
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/irq_work.h>
#include <ovrin/jiffies.h>
#include <ovrin/moduleparam.h>
#include <ovrin/preempt.h>
#include <ovrin/printk.h>
#include <ovrin/ratelimit.h>
#include <ovrin/sched.h>
#include <ovrin/sched_clock.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>

#include "internal.h"

extern "C" {
constinit int console_printk[4] = {
	7, // console level: records below it reach the consoles
	4, // default message level
	1, // minimum console level
	7, // default console level
};

bool printk_time = true;
bool ignore_loglevel;
int suppress_printk;
int printk_delay_msec;
int boot_delay;
u64 loops_per_msec;

char *log_buf = __log_buf;
u32 log_buf_len = 1U << 17;
unsigned long new_log_buf_len;

int printk_pending;
bool __printk_percpu_data_ready;
}

namespace {

// Ends a message that had to be shortened to fit the ring.
constexpr char trunc_msg[] = "<truncated>";
constexpr unsigned TRUNC_MSG_LEN = sizeof trunc_msg - 1;

// The formatting buffer: one message at a time, under the IRQ-off section.
char textbuf[LOG_LINE_MAX];

constexpr int PRINTK_PENDING_WAKEUP = 0x01;
constexpr int PRINTK_PENDING_OUTPUT = 0x02;

// Hard interrupt, NMI or serving a softirq: not a task's message.
constexpr unsigned long NOT_TASK_CONTEXT = 0xff0100;

u32 printk_caller_id()
{
	if (preempt_count() & NOT_TASK_CONTEXT)
		return 0x80000000 + 0; // CPU 0, the only one
	return u32(task_pid_nr(current));
}

// Cuts a text that did not fit to a quarter of the buffer and makes room
// for the marker; texts shorter than the marker keep all they have.
unsigned truncate_msg(unsigned *text_len)
{
	unsigned max = log_buf_len / 4;
	if (*text_len > max)
		*text_len = max;
	if (*text_len >= TRUNC_MSG_LEN) {
		*text_len -= TRUNC_MSG_LEN;
		return TRUNC_MSG_LEN;
	}
	return 0;
}

bool suppress_message_printing(int level)
{
	return level >= console_loglevel && !ignore_loglevel;
}

void boot_delay_msec(int level)
{
	// Only while booting; nothing marks the end of booting yet, so the
	// option applies for as long as it is set.
	if (boot_delay == 0 || suppress_message_printing(level))
		return;

	unsigned long long k = loops_per_msec * u64(boot_delay);
	unsigned long timeout = jiffies + (unsigned long)boot_delay * HZ / 1000 + 1;
	while (k--) {
		__asm__ volatile("" ::: "memory");
		if (time_after(jiffies, timeout))
			break;
	}
}

void printk_delay()
{
	for (int m = printk_delay_msec; m > 0; m--)
		udelay(1000);
}

} // namespace

extern "C" int vprintk_store(int facility, int level, const struct dev_printk_info *dev_info, const char *fmt,
			     va_list args)
{
	u32 caller_id = printk_caller_id();
	prb_reserved_entry e;
	printk_record r;
	unsigned lflags = 0;

	// Formatted whole: everything past the line limit is cut.
	int n = vsnprintf(textbuf, sizeof textbuf, fmt, args);
	unsigned text_len = n < 0 ? 0 : n >= int(sizeof textbuf) ? sizeof textbuf - 1 : unsigned(n);
	char *text = textbuf;

	if (text_len && text[text_len - 1] == '\n') {
		text_len--;
		lflags |= LOG_NEWLINE;
	}

	// User-space messages (non-zero facility) keep their text as given.
	if (facility == 0) {
		while (int kern_level = printk_get_level(text)) {
			if (kern_level == 'c')
				lflags |= LOG_CONT;
			else if (level == LOGLEVEL_DEFAULT)
				level = kern_level - '0';
			text_len -= 2;
			text += 2;
		}
	}

	if (level == LOGLEVEL_DEFAULT)
		level = default_message_loglevel;
	if (dev_info)
		lflags |= LOG_NEWLINE;

	if (lflags & LOG_CONT) {
		prb_rec_init_wr(&r, text_len);
		if (prb_reserve_in_last(&e, prb, &r, caller_id, LOG_LINE_MAX)) {
			memcpy(&r.text_buf[r.info->text_len], text, text_len);
			r.info->text_len += text_len;
			if (lflags & LOG_NEWLINE) {
				r.info->flags = r.info->flags | LOG_NEWLINE;
				prb_final_commit(&e);
			} else {
				prb_commit(&e);
			}
			return int(text_len);
		}
	}

	unsigned trunc_len = 0;
	prb_rec_init_wr(&r, text_len);
	if (!prb_reserve(&e, prb, &r)) {
		trunc_len = truncate_msg(&text_len);
		prb_rec_init_wr(&r, text_len + trunc_len);
		if (!prb_reserve(&e, prb, &r))
			return 0;
	}

	memcpy(r.text_buf, text, text_len);
	if (trunc_len)
		memcpy(&r.text_buf[text_len], trunc_msg, trunc_len);
	r.info->text_len = u16(text_len + trunc_len);
	r.info->facility = u8(facility);
	r.info->level = level & 7;
	r.info->flags = lflags & 0x1f;
	r.info->ts_nsec = local_clock();
	r.info->caller_id = caller_id;
	if (dev_info)
		memcpy(&r.info->dev_info, dev_info, sizeof r.info->dev_info);

	if (lflags & LOG_NEWLINE)
		prb_final_commit(&e);
	else
		prb_commit(&e); // the same caller may still extend it

	return int(text_len + trunc_len);
}

extern "C" int vprintk_emit(int facility, int level, const struct dev_printk_info *dev_info, const char *fmt,
			    va_list args)
{
	bool in_sched = false;

	if (unlikely(suppress_printk))
		return 0;

	if (level == LOGLEVEL_SCHED) {
		level = LOGLEVEL_DEFAULT;
		in_sched = true;
	}

	boot_delay_msec(level);
	printk_delay();

	int printed_len;
	{
		ovrin::printk_safe_guard g;
		printed_len = vprintk_store(facility, level, dev_info, fmt, args);
	}

	// The scheduler's own messages must not enter console drivers.
	if (!in_sched && console_trylock_spinning())
		console_unlock();

	wake_up_klogd();
	return printed_len;
}

extern "C" int vprintk_default(const char *fmt, va_list args)
{
	return vprintk_emit(0, LOGLEVEL_DEFAULT, nullptr, fmt, args);
}

extern "C" int vprintk(const char *fmt, va_list args)
{
	return vprintk_func(fmt, args);
}

extern "C" int printk(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int r = vprintk_func(fmt, ap);
	va_end(ap);
	return r;
}

extern "C" int vprintk_deferred(const char *fmt, va_list args)
{
	int r = vprintk_emit(0, LOGLEVEL_SCHED, nullptr, fmt, args);
	defer_console_output();
	return r;
}

extern "C" int printk_deferred(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int r = vprintk_deferred(fmt, ap);
	va_end(ap);
	return r;
}

extern "C" int devkmsg_emit(int facility, int level, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int r = vprintk_emit(facility, level, nullptr, fmt, ap);
	va_end(ap);
	return r;
}

// The early console's direct path: no ring, no console lock.
extern "C" {
struct console *early_console;
}

extern "C" void early_printk(const char *fmt, ...)
{
	char buf[512];

	if (!early_console)
		return;
	va_list ap;
	va_start(ap, fmt);
	int n = vscnprintf(buf, sizeof buf, fmt, ap);
	va_end(ap);
	early_console->write(early_console, buf, unsigned(n));
}

// Deferred output and reader wake-ups.

extern "C" void wake_up_klogd_work_func(struct irq_work *)
{
	int pending = xchg(&printk_pending, 0);

	if ((pending & PRINTK_PENDING_OUTPUT) && console_trylock())
		console_unlock();
	if (pending & PRINTK_PENDING_WAKEUP)
		wake_up_interruptible(&log_wait);
}

extern "C" {
constinit struct irq_work wake_up_klogd_work = IRQ_WORK_INIT_LAZY(wake_up_klogd_work_func);
constinit DECLARE_WAIT_QUEUE_HEAD(log_wait);
}

extern "C" void wake_up_klogd(void)
{
	if (!printk_percpu_data_ready() || !waitqueue_active(&log_wait))
		return;
	{
		ovrin::irq_save_guard g;
		printk_pending |= PRINTK_PENDING_WAKEUP;
	}
	irq_work_queue(&wake_up_klogd_work);
}

extern "C" void defer_console_output(void)
{
	if (!printk_percpu_data_ready())
		return;
	{
		ovrin::irq_save_guard g;
		printk_pending |= PRINTK_PENDING_OUTPUT;
	}
	irq_work_queue(&wake_up_klogd_work);
}

extern "C" bool printk_percpu_data_ready(void)
{
	return __printk_percpu_data_ready;
}

// Oops output: everything reaches the consoles (unless they were silenced
// completely).
extern "C" void console_verbose(void)
{
	if (console_loglevel)
		console_loglevel = CONSOLE_LOGLEVEL_MOTORMOUTH;
}

extern "C" char *log_buf_addr_get(void)
{
	return log_buf;
}

extern "C" u32 log_buf_len_get(void)
{
	return log_buf_len;
}

// Rate limiting shared by every printk_ratelimit() user: 10 messages per
// 5 seconds.
extern "C" {
constinit DEFINE_RATELIMIT_STATE(printk_ratelimit_state, 5 * HZ, 10);
}

extern "C" bool __printk_ratelimit(const char *func)
{
	return ___ratelimit(&printk_ratelimit_state, func);
}

extern "C" bool printk_timed_ratelimit(unsigned long *caller_jiffies, unsigned int interval_msecs)
{
	unsigned long elapsed = jiffies - *caller_jiffies;
	unsigned long interval = (interval_msecs * HZ + 999) / 1000;

	if (*caller_jiffies && elapsed <= interval)
		return false;
	*caller_jiffies = jiffies;
	return true;
}

// Boot options of the writer.

namespace {

int __init log_buf_len_setup(char *str)
{
	if (!str)
		return -EINVAL;
	unsigned long long size = memparse(str, &str);
	if (size > (1ULL << 31)) {
		pr_err("printk: log_buf over 2G is not supported.\n");
		size = 1ULL << 31;
	}
	if (size) {
		unsigned long long p = 1;
		while (p < size)
			p <<= 1;
		size = p;
	}
	if (size > log_buf_len)
		new_log_buf_len = (unsigned long)size;
	return 0;
}
early_param("log_buf_len", log_buf_len_setup);

int __init boot_delay_setup(char *str)
{
	// No "lpj=" option exists yet, so there is never a preset value.
	constexpr long preset_lpj = 0;
	unsigned long lpj = preset_lpj ? preset_lpj : 1000000;
	loops_per_msec = u64(lpj) / 1000 * HZ;
	if (get_option(&str, &boot_delay) && boot_delay > 10 * 1000)
		boot_delay = 0;
	pr_debug("printk: boot_delay: %u, preset_lpj: %ld, lpj: %lu, HZ: %d, loops_per_msec: %llu\n", boot_delay,
		 preset_lpj, lpj, HZ, loops_per_msec);
	return 0;
}
early_param("boot_delay", boot_delay_setup);

int __init ignore_loglevel_setup(char *)
{
	ignore_loglevel = true;
	pr_info("printk: debug: ignoring loglevel setting.\n");
	return 0;
}
early_param("ignore_loglevel", ignore_loglevel_setup);

} // namespace

// printk.time, printk.ignore_loglevel
module_param_named(time, printk_time, bool, 0644);
module_param(ignore_loglevel, bool, 0644);

// Exported to modules.
EXPORT_SYMBOL(printk);
