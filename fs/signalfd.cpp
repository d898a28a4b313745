// Signal descriptors: signalfd and signalfd4, and the file from which a
// task reads its own pending signals as 128-byte records.  The file holds
// only a mask (stored complemented: a set bit is a signal the file does
// not take); the signals, the queue and the lock are the reading task's,
// so a descriptor passed to another process reports that process's
// signals.
//
// A read makes each record's place writable before it takes a signal, and
// a signal whose record still cannot be copied goes back to the task.
#include <ovrin/anon_inodes.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/file.h>
#include <ovrin/fs.h>
#include <ovrin/poll.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/seq_file.h>
#include <ovrin/signal.h>
#include <ovrin/signalfd.h>
#include <ovrin/slab.h>
#include <ovrin/syscalls.h>
#include <ovrin/uaccess.h>
#include <uapi/ovrin/signalfd.h>

namespace {

struct signalfd_ctx {
	sigset_t sigmask;
};

void signotset(sigset_t *set)
{
	set->sig[0] = ~set->sig[0];
	set->sig[1] = ~set->sig[1];
}

// A 32-bit value as the record's 64-bit fields carry it.
u64 sext(unsigned long v)
{
	return u64(s64(long(v)));
}

int signalfd_release(struct inode *, struct file *file)
{
	kfree(file->private_data);
	return 0;
}

// Always about the task that polls, whoever made the file.
__poll_t signalfd_poll(struct file *file, poll_table *wait)
{
	struct signalfd_ctx *ctx = static_cast<struct signalfd_ctx *>(file->private_data);
	poll_wait(file, &current->sighand->signalfd_wqh, wait);
	ovrin::spin_lock_irqsave_guard lock(current->sighand->siglock);
	if (next_signal(&current->pending, &ctx->sigmask) ||
	    next_signal(&current->signal->shared_pending, &ctx->sigmask))
		return POLLMASK_IN;
	return 0;
}

void fill_record(struct signalfd_siginfo *new_info, const kernel_siginfo_t *kinfo)
{
	*new_info = {};
	new_info->ssi_signo = u32(kinfo->si_signo);
	new_info->ssi_errno = kinfo->si_errno;
	new_info->ssi_code = kinfo->si_code;
	const int *raw = kinfo->_sifields._pad;
	switch (siginfo_layout(unsigned(kinfo->si_signo), kinfo->si_code)) {
	case SIL_KILL:
		new_info->ssi_pid = u32(kinfo->si_pid);
		new_info->ssi_uid = kinfo->si_uid;
		break;
	case SIL_TIMER:
		new_info->ssi_tid = u32(kinfo->si_tid);
		new_info->ssi_overrun = u32(kinfo->si_overrun);
		new_info->ssi_ptr = sext((kinfo->si_value.sival_ptr).addr());
		new_info->ssi_int = kinfo->si_value.sival_int;
		break;
	case SIL_POLL:
		// The band word, then the descriptor.
		new_info->ssi_band = u32(raw[0]);
		new_info->ssi_fd = raw[1];
		break;
	case SIL_FAULT_MCEERR:
		// The address's least significant bit, a short after it.
		new_info->ssi_addr_lsb = u16(raw[1]);
		new_info->ssi_addr = sext((kinfo->si_addr).addr());
		break;
	case SIL_FAULT:
	case SIL_FAULT_BNDERR:
	case SIL_FAULT_PKUERR:
		new_info->ssi_addr = sext((kinfo->si_addr).addr());
		break;
	case SIL_CHLD:
		new_info->ssi_pid = u32(kinfo->si_pid);
		new_info->ssi_uid = kinfo->si_uid;
		new_info->ssi_status = kinfo->si_status;
		new_info->ssi_utime = sext(static_cast<unsigned long>(kinfo->_sifields._sigchld._utime));
		new_info->ssi_stime = sext(static_cast<unsigned long>(kinfo->_sifields._sigchld._stime));
		break;
	case SIL_RT:
		new_info->ssi_pid = u32(kinfo->si_pid);
		new_info->ssi_uid = kinfo->si_uid;
		new_info->ssi_ptr = sext((kinfo->si_value.sival_ptr).addr());
		new_info->ssi_int = kinfo->si_value.sival_int;
		break;
	case SIL_SYS:
		new_info->ssi_call_addr = sext((kinfo->si_call_addr).addr());
		new_info->ssi_syscall = kinfo->si_syscall;
		new_info->ssi_arch = kinfo->si_arch;
		break;
	}
}

// Takes one signal the file takes, into info: its number, 0 when none is
// pending and the read may not wait, -EAGAIN for a non-blocking read with
// none, -ERESTARTSYS on a signal the file does not take.  *shared says
// which set it came from.
int signalfd_dequeue(struct signalfd_ctx *ctx, kernel_siginfo_t *info, bool nonblock, bool *shared)
{
	struct sighand_struct *sighand = current->sighand;
	spin_lock_irq(&sighand->siglock);
	*shared = !next_signal(&current->pending, &ctx->sigmask);
	int ret = dequeue_signal(current, &ctx->sigmask, info);
	if (ret || nonblock) {
		spin_unlock_irq(&sighand->siglock);
		return ret ? ret : -EAGAIN;
	}

	struct wait_queue_entry wait;
	init_waitqueue_entry(&wait, current);
	add_wait_queue(&sighand->signalfd_wqh, &wait);
	for (;;) {
		set_current_state(TASK_INTERRUPTIBLE);
		*shared = !next_signal(&current->pending, &ctx->sigmask);
		ret = dequeue_signal(current, &ctx->sigmask, info);
		if (ret)
			break;
		if (signal_pending(current)) {
			ret = -ERESTARTSYS;
			break;
		}
		spin_unlock_irq(&sighand->siglock);
		schedule();
		spin_lock_irq(&sighand->siglock);
	}
	spin_unlock_irq(&sighand->siglock);
	remove_wait_queue(&sighand->signalfd_wqh, &wait);
	__set_current_state(TASK_RUNNING);
	return ret;
}

// Puts a signal whose record could not be delivered back where it was.
void signalfd_requeue(int sig, kernel_siginfo_t *info, bool shared)
{
	ovrin::spin_lock_irqsave_guard lock(current->sighand->siglock);
	send_signal(sig, info, current, shared ? PIDTYPE_TGID : PIDTYPE_PID);
}

ssize_t signalfd_read(struct file *file, user_ptr<char> buf, size_t count, loff_t *)
{
	struct signalfd_ctx *ctx = static_cast<struct signalfd_ctx *>(file->private_data);
	count /= sizeof(struct signalfd_siginfo);
	if (!count)
		return -EINVAL;
	bool nonblock = file->f_flags & O_NONBLOCK;
	user_ptr<struct signalfd_siginfo> siginfo = buf.cast<struct signalfd_siginfo>();
	ssize_t total = 0;
	int ret;
	do {
		if (fault_in_user_range(siginfo, sizeof(struct signalfd_siginfo))) {
			ret = -EFAULT;
			break;
		}
		kernel_siginfo_t info;
		bool shared;
		ret = signalfd_dequeue(ctx, &info, nonblock, &shared);
		if (ret <= 0)
			break;
		struct signalfd_siginfo record;
		fill_record(&record, &info);
		if (copy_to_user(siginfo, &record, sizeof record)) {
			signalfd_requeue(ret, &info, shared);
			ret = -EFAULT;
			break;
		}
		siginfo++;
		total += ssize_t(sizeof record);
		// Only the first record is waited for.
		nonblock = true;
	} while (--count);
	return total ? total : ret;
}

void signalfd_show_fdinfo(struct seq_file *m, struct file *f)
{
	struct signalfd_ctx *ctx = static_cast<struct signalfd_ctx *>(f->private_data);
	sigset_t sigmask;
	{
		ovrin::spin_lock_irqsave_guard lock(current->sighand->siglock);
		sigmask = ctx->sigmask;
	}
	signotset(&sigmask);
	// Sixteen digits, signals 64 down to 1, four to a digit.
	seq_puts(m, "sigmask:\t");
	for (int i = _NSIG; i > 0; i -= 4) {
		unsigned int x = 0;
		for (int j = 0; j < 4; j++)
			if (sigismember(&sigmask, i - j))
				x |= 8U >> j;
		seq_putc(m, "0123456789abcdef"[x]);
	}
	seq_putc(m, '\n');
}

constinit const struct file_operations signalfd_fops = {
	.llseek = noop_llseek,
	.read = signalfd_read,
	.poll = signalfd_poll,
	.release = signalfd_release,
	.show_fdinfo = signalfd_show_fdinfo,
};

long do_signalfd4(int ufd, sigset_t *mask, int flags)
{
	if (flags & ~(O_CLOEXEC | O_NONBLOCK))
		return -EINVAL;
	sigdelsetmask(mask, sigmask(SIGKILL) | sigmask(SIGSTOP));
	signotset(mask);

	if (ufd == -1) {
		struct signalfd_ctx *ctx = static_cast<struct signalfd_ctx *>(kmalloc(sizeof *ctx, GFP_KERNEL));
		if (!ctx)
			return -ENOMEM;
		ctx->sigmask = *mask;
		int fd = anon_inode_getfd("[signalfd]", &signalfd_fops, ctx,
					  O_RDWR | (flags & (O_CLOEXEC | O_NONBLOCK)));
		if (fd < 0)
			kfree(ctx);
		return fd;
	}

	struct fd f = fdget(unsigned(ufd));
	if (!f.file)
		return -EBADF;
	if (f.file->f_op != &signalfd_fops) {
		fdput(f);
		return -EINVAL;
	}
	struct signalfd_ctx *ctx = static_cast<struct signalfd_ctx *>(f.file->private_data);
	{
		ovrin::spin_lock_irqsave_guard lock(current->sighand->siglock);
		ctx->sigmask = *mask;
	}
	// Sleeping readers look again with the new mask.
	wake_up(&current->sighand->signalfd_wqh);
	fdput(f);
	return ufd;
}

long signalfd_call(int ufd, user_ptr<const sigset_t> user_mask, size_t sizemask, int flags)
{
	if (sizemask != sizeof(sigset_t))
		return -EINVAL;
	sigset_t mask;
	if (copy_from_user(&mask, user_mask, sizeof mask))
		return -EFAULT;
	return do_signalfd4(ufd, &mask, flags);
}

} // namespace

extern "C" void signalfd_cleanup(struct sighand_struct *sighand)
{
	if (waitqueue_active(&sighand->signalfd_wqh))
		__wake_up_pollfree(&sighand->signalfd_wqh);
}

extern "C" long sys_signalfd4(int ufd, user_ptr<const sigset_t> user_mask, size_t sizemask, int flags)
{
	return signalfd_call(ufd, user_mask, sizemask, flags);
}

extern "C" long sys_signalfd(int ufd, user_ptr<const sigset_t> user_mask, size_t sizemask)
{
	return signalfd_call(ufd, user_mask, sizemask, 0);
}
