// The syslog reader: its own position in the log, the read, read-all and
// clear actions, console level control and the permission check shared
// with /dev/kmsg.  The system call and /proc/kmsg call do_syslog.
#include <asm/uaccess.h>
#include <ovrin/cred.h>
#include <ovrin/errno.h>
#include <ovrin/gfp.h>
#include <ovrin/printk.h>
#include <ovrin/sched.h>
#include <ovrin/security.h>
#include <ovrin/slab.h>

#include "internal.h"
#include <ovrin/syscalls.h>
#include <ovrin/syslog.h>

extern "C" {
u64 syslog_seq;
size_t syslog_partial;
bool syslog_time;
u64 clear_seq;

int dmesg_restrict = 1;
// The console level saved by "console off", -1 when none is saved.
int saved_console_loglevel = LOGLEVEL_DEFAULT;
}

namespace {

bool syslog_action_restricted(int type)
{
	if (dmesg_restrict)
		return true;
	// Unless restricted, anyone may read the whole log and ask its size.
	return type != SYSLOG_ACTION_READ_ALL && type != SYSLOG_ACTION_SIZE_BUFFER;
}

int syslog_print(user_ptr<char> buf, int size)
{
	struct printk_info info;
	struct printk_record r;
	int len = 0;

	char *text = static_cast<char *>(kmalloc(CONSOLE_LOG_MAX, GFP_KERNEL));
	if (!text)
		return -ENOMEM;
	prb_rec_init_rd(&r, &info, text, CONSOLE_LOG_MAX);

	while (size > 0) {
		size_t n, skip;
		{
			ovrin::irq_save_guard g;
			if (!prb_read_valid(prb, syslog_seq, &r))
				break;
			if (r.info->seq != syslog_seq) {
				// Records were lost: go on with the oldest one left.
				syslog_seq = r.info->seq;
				syslog_partial = 0;
			}
			// The time setting must not change within one record.
			if (!syslog_partial)
				syslog_time = printk_time;

			skip = syslog_partial;
			n = record_print_text(&r, true, syslog_time);
			if (n - syslog_partial <= size_t(size)) {
				n -= syslog_partial;
				syslog_partial = 0;
				syslog_seq++;
			} else if (!len) {
				// Too big for the whole call: the first part now,
				// the rest next time.
				n = size;
				syslog_partial += n;
			} else {
				n = 0;
			}
		}
		if (!n)
			break;
		if (copy_to_user(buf, text + skip, n)) {
			if (!len)
				len = -EFAULT;
			break;
		}
		len += n;
		size -= n;
		buf += long(n);
	}

	kfree(text);
	return len;
}

int syslog_print_all(user_ptr<char> buf, int size, bool clear)
{
	struct printk_info info;
	unsigned int line_count;
	struct printk_record r;
	int len = 0;
	u64 seq;

	char *text = static_cast<char *>(kmalloc(CONSOLE_LOG_MAX, GFP_KERNEL));
	if (!text)
		return -ENOMEM;

	bool time = printk_time;
	unsigned long flags;
	local_irq_save(flags);

	// The newest records that fit: sum them all, then drop from the front.
	size_t total = 0;
	for (seq = clear_seq; prb_read_valid_info(prb, seq, &info, &line_count); seq = info.seq + 1)
		total += get_record_print_text_size(&info, line_count, true, time);
	for (seq = clear_seq; prb_read_valid_info(prb, seq, &info, &line_count); seq = info.seq + 1) {
		if (total <= size_t(size))
			break;
		total -= get_record_print_text_size(&info, line_count, true, time);
	}

	prb_rec_init_rd(&r, &info, text, CONSOLE_LOG_MAX);
	for (; prb_read_valid(prb, seq, &r); seq = r.info->seq + 1) {
		int textlen = int(record_print_text(&r, true, time));
		// Newer records arrived since the sum: this one stays unread
		// (and uncleared).
		if (len + textlen > size)
			break;

		local_irq_restore(flags);
		if (copy_to_user(buf + len, text, textlen))
			len = -EFAULT;
		else
			len += textlen;
		local_irq_save(flags);
		if (len < 0)
			break;
	}

	if (clear)
		clear_seq = seq;
	local_irq_restore(flags);

	kfree(text);
	return len;
}

void syslog_clear()
{
	ovrin::irq_save_guard g;
	clear_seq = prb_next_seq(prb);
}

int check_read_args(user_ptr<const char> buf, int len)
{
	if (!buf || len < 0)
		return -EINVAL;
	if (!len)
		return 0;
	if (!access_ok(buf, len))
		return -EFAULT;
	return 1;
}

int syslog_size_unread(int source)
{
	struct printk_info info;
	unsigned int line_count;
	ovrin::irq_save_guard g;

	if (!prb_read_valid_info(prb, syslog_seq, &info, nullptr))
		return 0;
	if (info.seq != syslog_seq) {
		syslog_seq = info.seq;
		syslog_partial = 0;
	}
	if (source == SYSLOG_FROM_PROC)
		return int(prb_next_seq(prb) - syslog_seq);

	// What a read would return: the record being read with the time
	// setting it was started with, the others with today's.
	bool time = syslog_partial ? syslog_time : printk_time;
	size_t n = 0;
	for (u64 seq = syslog_seq; prb_read_valid_info(prb, seq, &info, &line_count); seq = info.seq + 1) {
		n += get_record_print_text_size(&info, line_count, true, time);
		time = printk_time;
	}
	return int(n - syslog_partial);
}

} // namespace

extern "C" int check_syslog_permissions(int type, int source)
{
	if (source == SYSLOG_FROM_PROC && type != SYSLOG_ACTION_OPEN)
		return security_syslog(type);

	if (syslog_action_restricted(type)) {
		if (capable(CAP_SYSLOG))
			return security_syslog(type);
		if (capable(CAP_SYS_ADMIN)) {
			char comm[16];
			pr_warn_once("printk: %s (%d): Attempt to access syslog with CAP_SYS_ADMIN but no CAP_SYSLOG "
				     "(deprecated).\n",
				     __get_task_comm(comm, sizeof comm, current), task_pid_nr(current));
			return security_syslog(type);
		}
		return -EPERM;
	}
	return security_syslog(type);
}

extern "C" int do_syslog(int type, user_ptr<char> buf, int len, int source)
{
	bool clear = false;
	int error = check_syslog_permissions(type, source);
	if (error)
		return error;

	switch (type) {
	case SYSLOG_ACTION_CLOSE:
	case SYSLOG_ACTION_OPEN:
		break;
	case SYSLOG_ACTION_READ:
		error = check_read_args(buf, len);
		if (error <= 0)
			return error;
		error = int(wait_event_interruptible(log_wait, prb_read_valid(prb, syslog_seq, nullptr)));
		if (error)
			return error;
		error = syslog_print(buf, len);
		break;
	case SYSLOG_ACTION_READ_CLEAR:
		clear = true;
		[[fallthrough]];
	case SYSLOG_ACTION_READ_ALL:
		error = check_read_args(buf, len);
		if (error <= 0)
			return error;
		error = syslog_print_all(buf, len, clear);
		break;
	case SYSLOG_ACTION_CLEAR:
		syslog_clear();
		break;
	case SYSLOG_ACTION_CONSOLE_OFF:
		if (saved_console_loglevel == LOGLEVEL_DEFAULT)
			saved_console_loglevel = console_loglevel;
		console_loglevel = minimum_console_loglevel;
		break;
	case SYSLOG_ACTION_CONSOLE_ON:
		if (saved_console_loglevel != LOGLEVEL_DEFAULT) {
			console_loglevel = saved_console_loglevel;
			saved_console_loglevel = LOGLEVEL_DEFAULT;
		}
		break;
	case SYSLOG_ACTION_CONSOLE_LEVEL:
		if (len < 1 || len > 8)
			return -EINVAL;
		if (len < minimum_console_loglevel)
			len = minimum_console_loglevel;
		console_loglevel = len;
		saved_console_loglevel = LOGLEVEL_DEFAULT;
		break;
	case SYSLOG_ACTION_SIZE_UNREAD:
		error = syslog_size_unread(source);
		break;
	case SYSLOG_ACTION_SIZE_BUFFER:
		error = int(log_buf_len);
		break;
	default:
		error = -EINVAL;
		break;
	}
	return error;
}

// The system call: syslog(type, buffer, length) from a reader.
extern "C" long sys_syslog(int type, user_ptr<char> buf, int len)
{
	return do_syslog(type, buf, len, SYSLOG_FROM_READER);
}
