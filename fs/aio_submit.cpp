// Asynchronous I/O requests: reads and writes (vectored too), syncs
// and polls, how each completes into its context's ring, and the
// submission of one control block.
#include <ovrin/aio.h>
#include <ovrin/ioprio.h>
#include <ovrin/completion.h>
#include <ovrin/cred.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/eventfd.h>
#include <ovrin/fcntl.h>
#include <ovrin/file.h>
#include <ovrin/fs.h>
#include <ovrin/fs_context.h>
#include <ovrin/highmem.h>
#include <ovrin/hrtimer.h>
#include <ovrin/init.h>
#include <ovrin/libfs.h>
#include <ovrin/mm.h>
#include <ovrin/mm_struct.h>
#include <ovrin/mman.h>
#include <ovrin/mmap.h>
#include <ovrin/mount.h>
#include <ovrin/pagemap.h>
#include <ovrin/percpu-refcount.h>
#include <ovrin/panic.h>
#include <ovrin/poll.h>
#include <ovrin/printk.h>
#include <ovrin/rcupdate.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/signal.h>
#include <ovrin/slab.h>
#include <ovrin/sysctl.h>
#include <ovrin/syscalls.h>
#include <ovrin/time.h>
#include <ovrin/timekeeping.h>
#include <ovrin/truncate.h>
#include <ovrin/uaccess.h>
#include <ovrin/uio.h>
#include <ovrin/vm_area.h>
#include <ovrin/workqueue.h>
#include <ovrin/writeback.h>
#include <uapi/ovrin/aio_abi.h>

#include <asm/cacheflush.h>
#include "aio_internal.h"

namespace {

void aio_remove_iocb(struct aio_kiocb *iocb)
{
	struct kioctx *ctx = iocb->ki_ctx;
	ovrin::spin_lock_irqsave_guard lock(ctx->ctx_lock);
	list_del_init(&iocb->ki_list);
}

void aio_complete_rw(struct kiocb *kiocb, long res, long res2)
{
	struct aio_kiocb *iocb = container_of(kiocb, struct aio_kiocb, rw);
	if (!list_empty_careful(&iocb->ki_list))
		aio_remove_iocb(iocb);
	if (kiocb->ki_flags & IOCB_WRITE_BIT) {
		struct inode *inode = file_inode(kiocb->ki_filp);
		if (S_ISREG(inode->i_mode))
			sb_end_write(inode->i_sb);
	}
	iocb->ki_res.res = res;
	iocb->ki_res.res2 = res2;
	iocb_put(iocb);
}

int aio_prep_rw(struct kiocb *req, const struct iocb *iocb)
{
	init_sync_kiocb(req, req->ki_filp);
	req->ki_complete = aio_complete_rw;
	req->private_ = nullptr;
	req->ki_pos = iocb->aio_offset;
	req->ki_flags |= IOCB_AIO_RW;
	if (iocb->aio_flags & IOCB_FLAG_RESFD)
		req->ki_flags |= IOCB_EVENTFD_BIT;
	req->ki_hint = u16(req->ki_filp->f_write_hint > 0xffff ? 0 : req->ki_filp->f_write_hint);
	if (iocb->aio_flags & IOCB_FLAG_IOPRIO) {
		int ret = ioprio_check_cap(iocb->aio_reqprio);
		if (ret) {
			pr_debug("%s: aio ioprio check cap error: %d\n", __func__, ret);
			return ret;
		}
		req->ki_ioprio = u16(iocb->aio_reqprio);
	} else {
		req->ki_ioprio = 0;
	}
	int flags = iocb->aio_rw_flags;
	if (flags & ~RWF_SUPPORTED)
		return -EOPNOTSUPP;
	if (flags & RWF_NOWAIT) {
		if (!(req->ki_filp->f_mode & FMODE_NOWAIT))
			return -EOPNOTSUPP;
		req->ki_flags |= IOCB_NOIO;
	}
	req->ki_flags |= flags;
	if (flags & RWF_SYNC)
		req->ki_flags |= IOCB_DSYNC;
	// Nobody polls for these completions.
	req->ki_flags &= ~IOCB_HIPRI;
	return 0;
}

ssize_t aio_setup_rw(int rw, const struct iocb *iocb, struct iovec **iovec, bool vectored, struct iov_iter *iter)
{
	user_ptr<void> buf{(unsigned long)iocb->aio_buf};
	size_t len = size_t(iocb->aio_nbytes);
	if (!vectored) {
		ssize_t ret = import_single_range(rw, buf, len, *iovec, iter);
		*iovec = nullptr;
		return ret;
	}
	return __import_iovec(rw, buf.cast<const struct iovec>(), unsigned(len), 8, iovec, iter, false);
}

void aio_rw_done(struct kiocb *req, ssize_t ret)
{
	switch (ret) {
	case -EIOCBQUEUED:
		break;
	case -ERESTARTSYS:
	case -ERESTARTNOINTR:
	case -ERESTARTNOHAND:
	case -ERESTART_RESTARTBLOCK:
		// Nothing restarts a request: it was interrupted.
		ret = -EINTR;
		[[fallthrough]];
	default:
		req->ki_complete(req, long(ret), 0);
	}
}

// What a read and a write check and set up before the transfer: the
// request, the file's mode and method, the vectors and the range.  On
// success *iovec is the caller's to free.
int aio_prep_transfer(struct kiocb *req, const struct iocb *iocb, int rw, bool vectored, struct iovec **iovec,
		      struct iov_iter *iter)
{
	int ret = aio_prep_rw(req, iocb);
	if (ret)
		return ret;
	struct file *file = req->ki_filp;
	if (unlikely(!(file->f_mode & (rw == READ ? FMODE_READ : FMODE_WRITE))))
		return -EBADF;
	if (unlikely(rw == READ ? !file->f_op->read_iter : !file->f_op->write_iter))
		return -EINVAL;
	ssize_t r = aio_setup_rw(rw, iocb, iovec, vectored, iter);
	if (r < 0)
		return int(r);
	ret = rw_verify_area(rw, file, &req->ki_pos, iov_iter_count(iter));
	if (ret)
		kfree(*iovec);
	return ret;
}

int aio_read(struct kiocb *req, const struct iocb *iocb, bool vectored)
{
	struct iovec inline_vecs[8], *iovec = inline_vecs;
	struct iov_iter iter;
	int ret = aio_prep_transfer(req, iocb, READ, vectored, &iovec, &iter);
	if (ret)
		return ret;
	aio_rw_done(req, req->ki_filp->f_op->read_iter(req, &iter));
	kfree(iovec);
	return 0;
}

int aio_write(struct kiocb *req, const struct iocb *iocb, bool vectored)
{
	struct iovec inline_vecs[8], *iovec = inline_vecs;
	struct iov_iter iter;
	int ret = aio_prep_transfer(req, iocb, WRITE, vectored, &iovec, &iter);
	if (ret)
		return ret;
	struct file *file = req->ki_filp;
	// Released by the completion.
	if (S_ISREG(file_inode(file)->i_mode))
		sb_start_write(file_inode(file)->i_sb);
	req->ki_flags |= IOCB_WRITE_BIT;
	aio_rw_done(req, file->f_op->write_iter(req, &iter));
	kfree(iovec);
	return 0;
}

void aio_fsync_work(struct work_struct *work)
{
	struct aio_kiocb *iocb = container_of(work, struct aio_kiocb, fsync.work);
	const struct cred *old_cred = override_creds(iocb->fsync.creds);
	iocb->ki_res.res = vfs_fsync_range(iocb->fsync.file, 0, LLONG_MAX, iocb->fsync.datasync);
	revert_creds(old_cred);
	put_cred(iocb->fsync.creds);
	iocb_put(iocb);
}

int aio_fsync(struct fsync_iocb *req, const struct iocb *iocb, bool datasync)
{
	if (unlikely(iocb->aio_buf || iocb->aio_offset || iocb->aio_nbytes || iocb->aio_rw_flags))
		return -EINVAL;
	if (unlikely(!req->file->f_op->fsync))
		return -EINVAL;
	req->creds = prepare_creds();
	if (!req->creds)
		return -ENOMEM;
	req->datasync = datasync;
	INIT_WORK(&req->work, aio_fsync_work);
	schedule_work(&req->work);
	return 0;
}

// -- poll --

struct aio_poll_table {
	struct poll_table_struct pt;
	struct aio_kiocb *iocb;
	bool queued;
	int error;
};

// Locks the queue the request waits on, if it still does.
bool poll_iocb_lock_wq(struct poll_iocb *req)
{
	rcu_read_lock();
	struct wait_queue_head *head = READ_ONCE(req->head);
	if (head) {
		spin_lock(&head->lock);
		if (!list_empty(&req->wait.entry))
			return true;
		spin_unlock(&head->lock);
	}
	rcu_read_unlock();
	return false;
}

void poll_iocb_unlock_wq(struct poll_iocb *req)
{
	spin_unlock(&req->head->lock);
	rcu_read_unlock();
}

void aio_poll_complete_work(struct work_struct *work)
{
	struct poll_iocb *req = container_of(work, struct poll_iocb, work);
	struct aio_kiocb *iocb = container_of(req, struct aio_kiocb, poll);
	struct kioctx *ctx = iocb->ki_ctx;
	__poll_t mask = 0;
	if (!READ_ONCE(req->cancelled)) {
		poll_table pt;
		init_poll_funcptr(&pt, nullptr);
		pt._key = req->events;
		mask = vfs_poll(req->file, &pt) & req->events;
	}
	{
		ovrin::spin_lock_irqsave_guard lock(ctx->ctx_lock);
		if (poll_iocb_lock_wq(req)) {
			if (!mask && !READ_ONCE(req->cancelled)) {
				// Nothing yet: keep waiting, or look again if a
				// wake-up came meanwhile.
				if (req->work_need_resched) {
					schedule_work(&req->work);
					req->work_need_resched = false;
				} else {
					req->work_scheduled = false;
				}
				poll_iocb_unlock_wq(req);
				return;
			}
			list_del_init(&req->wait.entry);
			poll_iocb_unlock_wq(req);
		}
		list_del_init(&iocb->ki_list);
		iocb->ki_res.res = (long)mask;
	}
	iocb_put(iocb);
}

void aio_poll_put_work(struct work_struct *work)
{
	struct poll_iocb *req = container_of(work, struct poll_iocb, work);
	iocb_put(container_of(req, struct aio_kiocb, poll));
}

int aio_poll_cancel(struct kiocb *iocb)
{
	struct aio_kiocb *aiocb = container_of(iocb, struct aio_kiocb, rw);
	struct poll_iocb *req = &aiocb->poll;
	if (poll_iocb_lock_wq(req)) {
		WRITE_ONCE(req->cancelled, true);
		if (!req->work_scheduled) {
			schedule_work(&aiocb->poll.work);
			req->work_scheduled = true;
		}
		poll_iocb_unlock_wq(req);
	}
	return 0;
}

int aio_poll_wake(struct wait_queue_entry *wait, unsigned mode, int sync, void *key)
{
	struct poll_iocb *req = container_of(wait, struct poll_iocb, wait);
	struct aio_kiocb *iocb = container_of(req, struct aio_kiocb, poll);
	__poll_t mask = __poll_t(reinterpret_cast<uintptr_t>(key));
	if (mask && !(mask & req->events))
		return 0;
	if (mask && !req->work_scheduled && spin_trylock(&iocb->ki_ctx->ctx_lock)) {
		// Done at once, here.
		list_del_init(&req->wait.entry);
		list_del_init(&iocb->ki_list);
		iocb->ki_res.res = (long)mask;
		spin_unlock(&iocb->ki_ctx->ctx_lock);
		// An eventfd being signalled right now cannot be signalled
		// again from inside: the put waits for the workqueue.
		if (iocb->ki_eventfd && !eventfd_signal_allowed()) {
			INIT_WORK(&req->work, aio_poll_put_work);
			schedule_work(&req->work);
		} else {
			iocb_put(iocb);
		}
		return 1;
	}
	if (!req->work_scheduled) {
		schedule_work(&req->work);
		req->work_scheduled = true;
	} else {
		req->work_need_resched = true;
	}
	// The queue is going away: stop waiting on it.
	if (mask & POLLMASK_FREE) {
		WRITE_ONCE(req->cancelled, true);
		list_del_init(&req->wait.entry);
		barrier();
		WRITE_ONCE(req->head, nullptr);
	}
	return 1;
}

void aio_poll_queue_proc(struct file *, struct wait_queue_head *head, struct poll_table_struct *p)
{
	struct aio_poll_table *pt = container_of(p, struct aio_poll_table, pt);
	// One queue per file.
	if (unlikely(pt->queued)) {
		pt->error = -EINVAL;
		return;
	}
	pt->queued = true;
	pt->error = 0;
	pt->iocb->poll.head = head;
	add_wait_queue(head, &pt->iocb->poll.wait);
}

int aio_poll(struct aio_kiocb *aiocb, const struct iocb *iocb)
{
	struct kioctx *ctx = aiocb->ki_ctx;
	struct poll_iocb *req = &aiocb->poll;
	if ((u16)iocb->aio_buf != iocb->aio_buf)
		return -EINVAL;
	if (iocb->aio_offset || iocb->aio_nbytes || iocb->aio_rw_flags)
		return -EINVAL;
	INIT_WORK(&req->work, aio_poll_complete_work);
	req->events = (__poll_t(iocb->aio_buf) & 0x27ffU) | POLLMASK_ERR | POLLMASK_HUP;
	req->head = nullptr;
	req->cancelled = false;
	req->work_scheduled = false;
	req->work_need_resched = false;

	struct aio_poll_table apt;
	apt.pt._qproc = aio_poll_queue_proc;
	apt.pt._key = req->events;
	apt.iocb = aiocb;
	apt.queued = false;
	apt.error = -EINVAL; // no queue offered

	init_waitqueue_func_entry(&req->wait, aio_poll_wake);
	__poll_t mask = vfs_poll(req->file, &apt.pt) & req->events;
	bool cancel = false;
	{
		ovrin::spin_lock_irqsave_guard lock(ctx->ctx_lock);
		if (likely(apt.queued)) {
			bool on_queue = poll_iocb_lock_wq(req);
			if (!on_queue || req->work_scheduled) {
				// The wake-up took over.
				if (apt.error)
					cancel = true;
				apt.error = 0;
				mask = 0;
			}
			if (mask || apt.error) {
				list_del_init(&req->wait.entry);
			} else if (cancel) {
				WRITE_ONCE(req->cancelled, true);
			} else if (on_queue) {
				list_add_tail(&aiocb->ki_list, &ctx->active_reqs);
				aiocb->ki_cancel = aio_poll_cancel;
			}
			if (on_queue)
				poll_iocb_unlock_wq(req);
		}
		if (mask) {
			aiocb->ki_res.res = (long)mask;
			apt.error = 0;
		}
	}
	if (mask)
		iocb_put(aiocb);
	return apt.error;
}

int __io_submit_one(struct kioctx *ctx, const struct iocb *iocb, user_ptr<struct iocb> user_iocb, struct aio_kiocb *req)
{
	req->ki_filp = fget(iocb->aio_fildes);
	if (unlikely(!req->ki_filp))
		return -EBADF;
	if (iocb->aio_flags & IOCB_FLAG_RESFD) {
		struct eventfd_ctx *eventfd = eventfd_ctx_fdget(int(iocb->aio_resfd));
		if (IS_ERR(eventfd))
			return int(PTR_ERR(eventfd));
		req->ki_eventfd = eventfd;
	}
	unsigned int zero = 0;
	if (unlikely(copy_to_user(user_ptr<unsigned int>(user_iocb.addr() + offsetof(struct iocb, aio_key)), &zero,
				  sizeof zero))) {
		pr_debug("%s: EFAULT: aio_key\n", __func__);
		return -EFAULT;
	}
	req->ki_res.obj = u64(user_iocb.addr());
	req->ki_res.data = iocb->aio_data;
	req->ki_res.res = 0;
	req->ki_res.res2 = 0;
	switch (iocb->aio_lio_opcode) {
	case IOCB_CMD_PREAD:
		return aio_read(&req->rw, iocb, false);
	case IOCB_CMD_PWRITE:
		return aio_write(&req->rw, iocb, false);
	case IOCB_CMD_PREADV:
		return aio_read(&req->rw, iocb, true);
	case IOCB_CMD_PWRITEV:
		return aio_write(&req->rw, iocb, true);
	case IOCB_CMD_FSYNC:
		return aio_fsync(&req->fsync, iocb, false);
	case IOCB_CMD_FDSYNC:
		return aio_fsync(&req->fsync, iocb, true);
	case IOCB_CMD_POLL:
		return aio_poll(req, iocb);
	default:
		pr_debug("%s: invalid aio operation %d\n", __func__, iocb->aio_lio_opcode);
		return -EINVAL;
	}
}

} // namespace

int io_submit_one(struct kioctx *ctx, user_ptr<struct iocb> user_iocb)
{
	struct iocb iocb;
	if (unlikely(copy_from_user(&iocb, user_iocb, sizeof(iocb))))
		return -EFAULT;
	if (unlikely(iocb.aio_reserved2)) {
		pr_debug("%s: EINVAL: reserve field set\n", __func__);
		return -EINVAL;
	}
	if (unlikely((iocb.aio_buf != (unsigned long)iocb.aio_buf) || (iocb.aio_nbytes != (size_t)iocb.aio_nbytes) ||
		     ((ssize_t)iocb.aio_nbytes < 0))) {
		pr_debug("%s: EINVAL: overflow check\n", __func__);
		return -EINVAL;
	}
	struct aio_kiocb *req = aio_get_req(ctx);
	if (unlikely(!req))
		return -EAGAIN;
	int err = __io_submit_one(ctx, &iocb, user_iocb, req);
	// The submitter's reference: a request already done is published.
	iocb_put(req);
	if (unlikely(err)) {
		// Nothing is published: the slot comes back.
		iocb_destroy(req);
		put_reqs_available(ctx, 1);
	}
	return err;
}
