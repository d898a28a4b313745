// Event counters: eventfd and eventfd2, the counter file's read, write and
// poll, and the calls through which the system signals completions into a
// counter (asynchronous I/O).  The counter is changed only under its wait
// queue's lock with interrupts off, so a signal may come from an interrupt.
//
// A read takes what it returns before copying it out; a copy that faults
// gives the value back rather than lose it.
#include <ovrin/anon_inodes.h>
#include <ovrin/bug.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/eventfd.h>
#include <ovrin/fcntl.h>
#include <ovrin/file.h>
#include <ovrin/fs.h>
#include <ovrin/idr.h>
#include <ovrin/kref.h>
#include <ovrin/poll.h>
#include <ovrin/sched.h>
#include <ovrin/seq_file.h>
#include <ovrin/slab.h>
#include <ovrin/syscalls.h>
#include <ovrin/uaccess.h>
#include <ovrin/uio.h>
#include <ovrin/wait.h>

struct eventfd_ctx {
	struct kref kref;
	wait_queue_head_t wqh;
	u64 count;
	unsigned int flags;
	int id;
};

extern "C" {
constinit int eventfd_wake_count = 0;
}

namespace {

constinit DEFINE_IDA(eventfd_ida);

void eventfd_free(struct kref *kref)
{
	struct eventfd_ctx *ctx = container_of(kref, struct eventfd_ctx, kref);
	if (ctx->id >= 0)
		ida_free(&eventfd_ida, unsigned(ctx->id));
	kfree(ctx);
}

void wake_locked(struct eventfd_ctx *ctx, __poll_t key)
{
	if (waitqueue_active(&ctx->wqh))
		__wake_up_locked_key(&ctx->wqh, TASK_NORMAL, reinterpret_cast<void *>(uintptr_t(key)));
}

int eventfd_release(struct inode *, struct file *file)
{
	struct eventfd_ctx *ctx = static_cast<struct eventfd_ctx *>(file->private_data);
	__wake_up(&ctx->wqh, TASK_NORMAL, 0, reinterpret_cast<void *>(uintptr_t(POLLMASK_HUP)));
	eventfd_ctx_put(ctx);
	return 0;
}

__poll_t eventfd_poll(struct file *file, poll_table *wait)
{
	struct eventfd_ctx *ctx = static_cast<struct eventfd_ctx *>(file->private_data);
	poll_wait(file, &ctx->wqh, wait);
	// One read of the counter: a writer racing with it only makes the
	// answer one wake-up old, and that wake-up follows.
	u64 count = READ_ONCE(ctx->count);
	__poll_t events = 0;
	if (count > 0)
		events |= POLLMASK_IN;
	if (count == EFD_COUNT_MAX)
		events |= POLLMASK_ERR;
	if (EFD_COUNT_MAX - 1 > count)
		events |= POLLMASK_OUT;
	return events;
}

ssize_t eventfd_read(struct kiocb *iocb, struct iov_iter *to)
{
	struct file *file = iocb->ki_filp;
	struct eventfd_ctx *ctx = static_cast<struct eventfd_ctx *>(file->private_data);
	if (iov_iter_count(to) < sizeof(u64))
		return -EINVAL;
	// The destination is made writable before anything is taken.
	if (iter_is_iovec(to)) {
		size_t seg = to->iov->iov_len - to->iov_offset;
		unsigned long base = to->iov->iov_base.addr() + to->iov_offset;
		if (fault_in_user_range(user_ptr<void>(base), seg < sizeof(u64) ? seg : sizeof(u64)))
			return -EFAULT;
	}

	u64 ucnt;
	spin_lock_irq(&ctx->wqh.lock);
	if (!ctx->count) {
		if ((file->f_flags & O_NONBLOCK) || (iocb->ki_flags & IOCB_NOWAIT)) {
			spin_unlock_irq(&ctx->wqh.lock);
			return -EAGAIN;
		}
		int res = ovrin::wait_event_interruptible_locked_irq(ctx->wqh, [ctx] { return ctx->count != 0; });
		if (res) {
			spin_unlock_irq(&ctx->wqh.lock);
			return res;
		}
	}
	eventfd_ctx_do_read(ctx, &ucnt);
	wake_locked(ctx, POLLMASK_OUT);
	spin_unlock_irq(&ctx->wqh.lock);

	if (unlikely(copy_to_iter(&ucnt, sizeof ucnt, to) != sizeof ucnt)) {
		// Given back: the next read finds it (saturating, as a signal
		// would, should writers have filled the counter meanwhile).
		spin_lock_irq(&ctx->wqh.lock);
		ctx->count = ucnt > EFD_COUNT_MAX - ctx->count ? EFD_COUNT_MAX : ctx->count + ucnt;
		wake_locked(ctx, POLLMASK_IN);
		spin_unlock_irq(&ctx->wqh.lock);
		return -EFAULT;
	}
	return sizeof ucnt;
}

ssize_t eventfd_write(struct file *file, user_ptr<const char> buf, size_t count, loff_t *)
{
	struct eventfd_ctx *ctx = static_cast<struct eventfd_ctx *>(file->private_data);
	if (count < sizeof(u64))
		return -EINVAL;
	u64 ucnt;
	if (copy_from_user(&ucnt, buf, sizeof ucnt))
		return -EFAULT;
	if (ucnt == EFD_COUNT_MAX)
		return -EINVAL;

	ovrin::spin_lock_irqsave_guard lock(ctx->wqh.lock);
	auto fits = [ctx, ucnt] { return EFD_COUNT_MAX - ctx->count > ucnt; };
	if (!fits()) {
		if (file->f_flags & O_NONBLOCK)
			return -EAGAIN;
		int res = ovrin::wait_event_interruptible_locked_irq(ctx->wqh, fits);
		if (res)
			return res;
	}
	ctx->count += ucnt;
	wake_locked(ctx, POLLMASK_IN);
	return sizeof ucnt;
}

__cold void eventfd_show_fdinfo(struct seq_file *m, struct file *f)
{
	struct eventfd_ctx *ctx = static_cast<struct eventfd_ctx *>(f->private_data);
	u64 count;
	{
		ovrin::spin_lock_irqsave_guard lock(ctx->wqh.lock);
		count = ctx->count;
	}
	seq_printf(m, "eventfd-count: %16llx\n", static_cast<unsigned long long>(count));
	seq_printf(m, "eventfd-id: %d\n", ctx->id);
}

constinit const struct file_operations eventfd_fops = {
	.llseek = noop_llseek,
	.write = eventfd_write,
	.read_iter = eventfd_read,
	.poll = eventfd_poll,
	.release = eventfd_release,
	.show_fdinfo = eventfd_show_fdinfo,
};

long do_eventfd(unsigned int count, int flags)
{
	if (flags & ~EFD_FLAGS_ALL)
		return -EINVAL;
	struct eventfd_ctx *ctx = static_cast<struct eventfd_ctx *>(kmalloc(sizeof *ctx, GFP_KERNEL));
	if (!ctx)
		return -ENOMEM;
	kref_init(&ctx->kref);
	init_waitqueue_head(&ctx->wqh);
	ctx->count = count;
	ctx->flags = unsigned(flags);
	ctx->id = ida_alloc(&eventfd_ida, GFP_KERNEL);

	int open_flags = O_RDWR | (flags & (EFD_FLAG_NONBLOCK | EFD_FLAG_CLOEXEC));
	int fd = get_unused_fd_flags(unsigned(open_flags));
	if (fd < 0) {
		eventfd_free(&ctx->kref);
		return fd;
	}
	struct file *file = anon_inode_getfile("[eventfd]", &eventfd_fops, ctx, open_flags);
	if (IS_ERR(file)) {
		put_unused_fd(unsigned(fd));
		eventfd_free(&ctx->kref);
		return PTR_ERR(file);
	}
	file->f_mode |= FMODE_NOWAIT;
	fd_install(unsigned(fd), file);
	return fd;
}

} // namespace

extern "C" u64 eventfd_signal_mask(struct eventfd_ctx *ctx, u64 n, unsigned int mask)
{
	// Reached again through a wake-up callback of this very signal: a
	// loop, refused.
	if (WARN_ON_ONCE(eventfd_wake_count))
		return 0;
	ovrin::spin_lock_irqsave_guard lock(ctx->wqh.lock);
	eventfd_wake_count++;
	if (EFD_COUNT_MAX - ctx->count < n)
		n = EFD_COUNT_MAX - ctx->count;
	ctx->count += n;
	wake_locked(ctx, POLLMASK_IN | mask);
	eventfd_wake_count--;
	return n;
}

extern "C" u64 eventfd_signal(struct eventfd_ctx *ctx, u64 n)
{
	return eventfd_signal_mask(ctx, n, 0);
}

extern "C" void eventfd_ctx_do_read(struct eventfd_ctx *ctx, u64 *cnt)
{
	*cnt = (ctx->flags & EFD_FLAG_SEMAPHORE) && ctx->count ? 1 : ctx->count;
	ctx->count -= *cnt;
}

extern "C" __cold int eventfd_ctx_remove_wait_queue(struct eventfd_ctx *ctx, struct wait_queue_entry *wait, u64 *cnt)
{
	ovrin::spin_lock_irqsave_guard lock(ctx->wqh.lock);
	eventfd_ctx_do_read(ctx, cnt);
	__remove_wait_queue(&ctx->wqh, wait);
	if (*cnt)
		wake_locked(ctx, POLLMASK_OUT);
	return *cnt ? 0 : -EAGAIN;
}

extern "C" void eventfd_ctx_put(struct eventfd_ctx *ctx)
{
	kref_put(&ctx->kref, eventfd_free);
}

extern "C" struct eventfd_ctx *eventfd_ctx_fileget(struct file *file)
{
	if (file->f_op != &eventfd_fops)
		return static_cast<struct eventfd_ctx *>(ERR_PTR(-EINVAL));
	struct eventfd_ctx *ctx = static_cast<struct eventfd_ctx *>(file->private_data);
	kref_get(&ctx->kref);
	return ctx;
}

extern "C" struct eventfd_ctx *eventfd_ctx_fdget(int fd)
{
	struct fd f = fdget(unsigned(fd));
	if (!f.file)
		return static_cast<struct eventfd_ctx *>(ERR_PTR(-EBADF));
	struct eventfd_ctx *ctx = eventfd_ctx_fileget(f.file);
	fdput(f);
	return ctx;
}

extern "C" struct file *eventfd_fget(int fd)
{
	struct file *file = fget(unsigned(fd));
	if (!file)
		return static_cast<struct file *>(ERR_PTR(-EBADF));
	if (file->f_op != &eventfd_fops) {
		fput(file);
		return static_cast<struct file *>(ERR_PTR(-EINVAL));
	}
	return file;
}

extern "C" long sys_eventfd2(unsigned int count, int flags)
{
	return do_eventfd(count, flags);
}

extern "C" long sys_eventfd(unsigned int count)
{
	return do_eventfd(count, 0);
}
