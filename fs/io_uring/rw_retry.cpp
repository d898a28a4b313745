// Second attempts of reads and writes: a transfer the device ended with
// -EAGAIN while it was being submitted is issued again where it may
// wait, and a buffered read that would wait for a page under read-in
// queues an entry on that page, whose wake-up issues the read again
// from the submitting task, without a worker.
#include <ovrin/fs.h>
#include <ovrin/pagemap.h>
#include <ovrin/percpu-refcount.h>
#include <ovrin/preempt.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>

#include "io_uring_internal.h"

extern "C" {

// Only files and disks are issued again (a pipe or a socket that said
// -EAGAIN meant it), never against an explicit no-wait, and only by the
// submitter's own tasks: a worker of an instance without polling
// already blocked for its answer, an interrupt cannot issue anything,
// and a dying instance takes nothing new.
bool io_rw_should_reissue(struct io_kiocb *req)
{
	umode_t mode = file_inode(req->file)->i_mode;
	struct io_ring_ctx *ctx = req->ctx;
	if (!S_ISREG(mode) && !S_ISBLK(mode))
		return false;
	if (req->flags & REQ_F_NOWAIT)
		return false;
	if ((current->flags & PF_IO_WORKER) && !(ctx->flags & IORING_SETUP_POLLED_IO))
		return false;
	if (percpu_ref_is_dying(&ctx->refs))
		return false;
	return !in_interrupt() && same_thread_group(req->task, current);
}

void io_rw_reissue(struct io_kiocb *req)
{
	// Vectors are taken from the program now, while the call that
	// submitted them may still be running.
	int ret = io_req_prep_async(req);
	if (ret) {
		io_req_complete_failed(req, ret);
		return;
	}
	req->io_task_work.func = io_queue_async_work;
	io_req_task_work_add(req);
}

// The file's reads can queue on a page instead of sleeping on it, and
// the request may wait: not a no-wait one, not a direct or polled
// transfer, and not a file that tells readiness itself (that one is
// polled for).
bool io_rw_page_wait_possible(struct io_kiocb *req)
{
	struct file *file = req->file;
	if (req->flags & REQ_F_NOWAIT)
		return false;
	if (req->rw.kiocb.ki_flags & (IOCB_DIRECT | IOCB_HIPRI))
		return false;
	return file->f_op->poll == nullptr && (file->f_mode & FMODE_BUF_RASYNC);
}

void io_rw_arm_page_wait(struct io_kiocb *req)
{
	struct kiocb *kiocb = &req->rw.kiocb;
	struct wait_page_queue *wpq = &req->rw.wpq;
	wpq->page = nullptr;
	wpq->bit_nr = 0;
	wpq->wait.flags = 0;
	wpq->wait.private_ = req;
	wpq->wait.func = io_async_buf_func;
	INIT_LIST_HEAD(&wpq->wait.entry);
	kiocb->ki_waitq = wpq;
	kiocb->ki_flags |= IOCB_WAITQ;
	kiocb->ki_flags &= ~IOCB_NOWAIT;
}

void io_rw_disarm_page_wait(struct io_kiocb *req)
{
	req->rw.kiocb.ki_flags &= ~IOCB_WAITQ;
	req->rw.kiocb.ki_waitq = nullptr;
}

// The page's wake-up walk (interrupts off, the queue's lock held): only
// the page and bit this entry waits on wake it; the read is then issued
// again as task work of its submitter.
int io_async_buf_func(struct wait_queue_entry *wait, unsigned, int, void *arg)
{
	auto *key = static_cast<struct wait_page_key *>(arg);
	struct wait_page_queue *wpq = container_of(wait, struct wait_page_queue, wait);
	if (wpq->page != key->page)
		return 0;
	key->page_match = 1;
	if (wpq->bit_nr != key->bit_nr)
		return 0;
	auto *req = static_cast<struct io_kiocb *>(wait->private_);
	io_rw_disarm_page_wait(req);
	list_del_init(&wait->entry);
	req->io_task_work.func = io_req_task_submit;
	io_req_task_work_add(req);
	return 1;
}

} // extern "C"
