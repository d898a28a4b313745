// /proc/kmsg: the kernel log read destructively by one log daemon, through
// the log's own reader interface (as the syslog call with the file's
// source).
#include "internal.h"

#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/init.h>
#include <ovrin/poll.h>
#include <ovrin/syslog.h>

#include <uapi/ovrin/fcntl.h>

namespace {

int kmsg_open(struct inode *, struct file *)
{
	return do_syslog(SYSLOG_ACTION_OPEN, user_ptr<char>(), 0, SYSLOG_FROM_PROC);
}

int kmsg_release(struct inode *, struct file *)
{
	do_syslog(SYSLOG_ACTION_CLOSE, user_ptr<char>(), 0, SYSLOG_FROM_PROC);
	return 0;
}

ssize_t kmsg_read(struct file *file, user_ptr<char> buf, size_t count, loff_t *)
{
	if ((file->f_flags & O_NONBLOCK) &&
	    !do_syslog(SYSLOG_ACTION_SIZE_UNREAD, user_ptr<char>(), 0, SYSLOG_FROM_PROC))
		return -EAGAIN;
	return do_syslog(SYSLOG_ACTION_READ, buf, int(count), SYSLOG_FROM_PROC);
}

__poll_t kmsg_poll(struct file *file, struct poll_table_struct *wait)
{
	poll_wait(file, &log_wait, wait);
	if (do_syslog(SYSLOG_ACTION_SIZE_UNREAD, user_ptr<char>(), 0, SYSLOG_FROM_PROC))
		return POLLMASK_IN | POLLMASK_RDNORM;
	return 0;
}

constinit const struct proc_ops kmsg_proc_ops = {
	.proc_flags = PROC_ENTRY_PERMANENT,
	.proc_open = kmsg_open,
	.proc_read = kmsg_read,
	.proc_lseek = generic_file_llseek,
	.proc_release = kmsg_release,
	.proc_poll = kmsg_poll,
};

} // namespace

extern "C" int __init proc_kmsg_init(void)
{
	proc_create("kmsg", S_IRUSR, nullptr, &kmsg_proc_ops);
	return 0;
}

fs_initcall(proc_kmsg_init);
