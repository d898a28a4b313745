// The /dev/kmsg reader core: one structured record per read, writes of
// user messages into the log, seeking and polling, on a per-file state.
// The character device's file operations wrap these once files exist.
#include <asm/uaccess.h>
#include <ovrin/ctype.h>
#include <ovrin/devkmsg.h>
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/jiffies.h>
#include <ovrin/printk.h>
#include <ovrin/sched.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/syslog.h>
#include <ovrin/sysctl.h>

#include "internal.h"

extern "C" {
int devkmsg_log = DEVKMSG_LOG_MASK_DEFAULT;
char devkmsg_log_str[DEVKMSG_STR_MAX_SIZE] = "ratelimit";
}

namespace {

constexpr int SEEK_SET = 0;
constexpr int SEEK_END = 2;
constexpr int SEEK_DATA = 3;

constexpr unsigned EPOLLIN = 0x001;
constexpr unsigned EPOLLPRI = 0x002;
constexpr unsigned EPOLLERR = 0x008;
constexpr unsigned EPOLLNVAL = 0x020;
constexpr unsigned EPOLLRDNORM = 0x040;

constexpr unsigned long DEVKMSG_RATELIMIT_INTERVAL = 5 * HZ;
constexpr int DEVKMSG_RATELIMIT_BURST = 10;

// A write is let through while fewer than burst writes were made in the
// current interval.
bool ratelimit_ok(struct devkmsg_ratelimit *rs)
{
	if (!rs->begin)
		rs->begin = jiffies;
	if (time_after_eq(jiffies, rs->begin + rs->interval)) {
		rs->begin = jiffies;
		rs->printed = 0;
	}
	if (rs->printed < rs->burst) {
		rs->printed++;
		return true;
	}
	rs->missed++;
	return false;
}

} // namespace

extern "C" int devkmsg_user_open(struct devkmsg_user *user, bool reading)
{
	// Writes switched off: no opening at all.
	if (devkmsg_log & DEVKMSG_LOG_MASK_OFF)
		return -EPERM;

	if (reading) {
		int err = check_syslog_permissions(SYSLOG_ACTION_READ_ALL, SYSLOG_FROM_READER);
		if (err)
			return err;
	}

	memset(&user->rs, 0, sizeof user->rs);
	user->rs.interval = DEVKMSG_RATELIMIT_INTERVAL;
	user->rs.burst = DEVKMSG_RATELIMIT_BURST;
	prb_rec_init_rd(&user->record, &user->info, user->text_buf, sizeof user->text_buf);
	user->seq = prb_first_valid_seq(prb);
	return 0;
}

extern "C" ssize_t devkmsg_user_read(struct devkmsg_user *user, user_ptr<char> buf, size_t count, bool nonblock)
{
	struct printk_record *r = &user->record;

	if (!user)
		return -EBADF;

	if (!prb_read_valid(prb, user->seq, r)) {
		if (nonblock)
			return -EAGAIN;
		long ret = wait_event_interruptible(log_wait, prb_read_valid(prb, user->seq, r));
		if (ret)
			return ret;
	}

	if (r->info->seq != user->seq) {
		// Records were lost: say so once, then go on from the oldest.
		user->seq = r->info->seq;
		return -EPIPE;
	}

	size_t len = info_print_ext_header(user->buf, sizeof user->buf, r->info);
	len += msg_print_ext_body(user->buf + len, sizeof user->buf - len, r->text_buf, r->info->text_len,
				  &r->info->dev_info);
	user->seq = r->info->seq + 1;

	// Too small for the record: the record is gone all the same.
	if (len > count)
		return -EINVAL;
	if (copy_to_user(buf, user->buf, len))
		return -EFAULT;
	return ssize_t(len);
}

extern "C" ssize_t devkmsg_user_write(struct devkmsg_user *user, user_ptr<const char> buf, size_t len)
{
	char line[LOG_LINE_MAX + 1];
	int level = default_message_loglevel;
	int facility = 1; // user

	if (!user || len > LOG_LINE_MAX)
		return -EINVAL;

	// Writes switched off: accepted and dropped.
	if (devkmsg_log & DEVKMSG_LOG_MASK_OFF)
		return ssize_t(len);

	if (!(devkmsg_log & DEVKMSG_LOG_MASK_ON) && !ratelimit_ok(&user->rs))
		return ssize_t(len);

	if (copy_from_user(line, buf, len))
		return -EFAULT;
	line[len] = 0;

	// "<N>": level in the low 3 bits, facility in the 8 bits above.
	char *text = line;
	if (line[0] == '<') {
		char *endp = nullptr;
		unsigned int u = unsigned(simple_strtoul(line + 1, &endp, 10));
		if (endp && endp != line + 1 && endp[0] == '>') {
			level = int(u & 7);
			if ((u >> 3) & 0xff)
				facility = int((u >> 3) & 0xff);
			text = endp + 1;
		}
	}

	devkmsg_emit(facility, level, "%s", text);
	return ssize_t(len);
}

extern "C" loff_t devkmsg_user_llseek(struct devkmsg_user *user, loff_t offset, int whence)
{
	if (!user)
		return -EBADF;
	if (offset)
		return -ESPIPE;

	switch (whence) {
	case SEEK_SET:
		user->seq = prb_first_valid_seq(prb);
		return 0;
	case SEEK_DATA:
		// Where the last clear left the syslog readers.
		user->seq = clear_seq;
		return 0;
	case SEEK_END:
		user->seq = prb_next_seq(prb);
		return 0;
	default:
		return -EINVAL;
	}
}

extern "C" unsigned int devkmsg_user_poll(struct devkmsg_user *user)
{
	struct printk_info info;

	if (!user)
		return EPOLLERR | EPOLLNVAL;

	if (!prb_read_valid_info(prb, user->seq, &info, nullptr))
		return 0;
	unsigned int ret = EPOLLIN | EPOLLRDNORM;
	if (info.seq != user->seq)
		ret |= EPOLLERR | EPOLLPRI; // records were lost
	return ret;
}

extern "C" void devkmsg_user_release(struct devkmsg_user *user)
{
	if (!user || !user->rs.missed)
		return;
	char comm[16];
	pr_warn("printk: %s: %d output lines suppressed due to ratelimiting\n",
		__get_task_comm(comm, sizeof comm, current), user->rs.missed);
	user->rs.missed = 0;
}

// "on", "off" or "ratelimit": the length matched, or -EINVAL.
extern "C" int __control_devkmsg(char *str)
{
	if (!str)
		return -EINVAL;

	if (!strncmp(str, "on", 2)) {
		devkmsg_log = DEVKMSG_LOG_MASK_ON;
		return 2;
	}
	if (!strncmp(str, "off", 3)) {
		devkmsg_log = DEVKMSG_LOG_MASK_OFF;
		return 3;
	}
	if (!strncmp(str, "ratelimit", 9)) {
		devkmsg_log = DEVKMSG_LOG_MASK_DEFAULT;
		return 9;
	}
	return -EINVAL;
}

extern "C" int control_devkmsg(char *str)
{
	if (__control_devkmsg(str) < 0) {
		pr_warn("printk: printk.devkmsg: bad option string '%s'\n", str);
		return 1;
	}

	// The setting was given at boot: the text follows it, and it is locked.
	if (devkmsg_log == DEVKMSG_LOG_MASK_ON)
		strcpy(devkmsg_log_str, "on");
	else if (devkmsg_log == DEVKMSG_LOG_MASK_OFF)
		strcpy(devkmsg_log_str, "off");
	devkmsg_log |= DEVKMSG_LOG_MASK_LOCK;
	return 1;
}
__setup("printk.devkmsg=", control_devkmsg);

// kernel.printk_devkmsg: the text is stored like any string setting, then
// taken only when it is a known value followed by exactly one character
// (its newline); otherwise, or while the boot option locked the setting,
// the old one stays.
extern "C" int devkmsg_sysctl_set_loglvl(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	if (!write)
		return proc_dostring(table, write, buffer, lenp, ppos);
	if (devkmsg_log & DEVKMSG_LOG_MASK_LOCK)
		return -EINVAL;
	int old = devkmsg_log;
	char old_str[DEVKMSG_STR_MAX_SIZE];
	strscpy(old_str, devkmsg_log_str, sizeof old_str);
	int err = proc_dostring(table, write, buffer, lenp, ppos);
	if (err)
		return err;
	int matched = __control_devkmsg(devkmsg_log_str);
	if (matched < 0 || size_t(matched) + 1 != *lenp) {
		devkmsg_log = old;
		strscpy(devkmsg_log_str, old_str, sizeof devkmsg_log_str);
		return -EINVAL;
	}
	return 0;
}
