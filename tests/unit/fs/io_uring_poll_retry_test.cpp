// io_uring's readiness polling for a request that would block: a file
// that keeps saying it is ready while a non-blocking attempt keeps
// failing is polled again a bounded number of times, then handed to a
// worker.  Its file waits on two queues, so that every arming makes the
// second entry again; the request must not keep the one the last arming
// freed, which its clean-up would free a second time.
#include "io_uring_settle.h"
#include "ovtest.h"

#include <ovrin/anon_inodes.h>
#include <ovrin/file.h>
#include <ovrin/io_uring.h>
#include <ovrin/poll.h>
#include <ovrin/sched_signal.h>
#include <ovrin/slab.h>
#include <ovrin/syscalls.h>
#include <ovrin/uio.h>
#include <ovrin/wait.h>
#include <uapi/ovrin/epoll.h>
#include <uapi/ovrin/io_uring.h>

#include "../../../fs/io_uring/io_uring_internal.h"

namespace {

bool start_io_uring()
{
	if (!anon_inode_inode && anon_inode_init())
		return false;
	return req_cachep || !io_uring_init();
}

struct {
	struct wait_queue_head in, out;
	struct io_kiocb *req;
	int tries;
} ready;

// Always ready, on two queues, as a terminal is.
__poll_t ready_poll(struct file *file, poll_table *pt)
{
	poll_wait(file, &ready.in, pt);
	poll_wait(file, &ready.out, pt);
	return EPOLLIN | EPOLLRDNORM;
}

// A non-blocking attempt always fails; a blocking one reads nothing.
ssize_t ready_read(struct kiocb *kiocb, struct iov_iter *)
{
	if (!(kiocb->ki_flags & IOCB_NOWAIT))
		return 0;
	ready.req = container_of(kiocb, struct io_kiocb, rw.kiocb);
	ready.tries++;
	return -EAGAIN;
}

const struct file_operations ready_fops = {
	.read_iter = ready_read,
	.poll = ready_poll,
};

} // namespace

OVTEST(io_uring_poll, a_request_polled_to_its_last_retry_keeps_no_freed_entry)
{
	ASSERT_TRUE(start_io_uring());
	init_waitqueue_head(&ready.in);
	init_waitqueue_head(&ready.out);
	ready.req = nullptr;
	ready.tries = 0;
	struct io_uring_params p = {};
	long fd = sys_io_uring_setup(4, ovtest_user(&p));
	ASSERT_TRUE(fd >= 0);
	int target = anon_inode_getfd("[ready]", &ready_fops, nullptr, O_RDWR);
	ASSERT_TRUE(target >= 0);
	struct file *file = fget(unsigned(target));
	ASSERT_TRUE(file != nullptr);
	file->f_mode |= FMODE_NOWAIT;
	fput(file);
	file = fget(unsigned(fd));
	ASSERT_TRUE(file != nullptr);
	auto *ctx = static_cast<struct io_ring_ctx *>(file->private_data);
	fput(file);

	static char buf[8];
	struct io_uring_sqe *sqe = &ctx->sq_sqes[0];
	*sqe = {};
	sqe->opcode = IORING_OP_READ;
	sqe->fd = target;
	sqe->addr = ovtest_user(buf).addr();
	sqe->len = sizeof buf;
	sqe->user_data = 5;
	ctx->sq_array[ctx->rings->sq.tail & (ctx->sq_entries - 1)] = 0;
	ctx->rings->sq.tail++;
	EXPECT_EQ(sys_io_uring_enter(unsigned(fd), 1, 0, 0, user_ptr<const void>(), 0), 1L);

	// The first attempt and one after each arming that found it ready:
	// the bound was reached, and the request went to a worker.
	EXPECT_TRUE(ready.tries > 100);
	ASSERT_TRUE(ready.req != nullptr);
	struct io_kiocb *req = ready.req;
	ASSERT_TRUE(req->flags & REQ_F_POLLED);
	EXPECT_TRUE(req->apoll->double_poll == nullptr);
	// Kept from a second free, so that a failure here harms no other case.
	req->apoll->double_poll = nullptr;

	sys_close(unsigned(target));
	sys_close(unsigned(fd));
	io_uring_test::settle_teardown();
	// The worker the request went to ends with the runner's pool, as at
	// an exit: later cases see a runner with no other thread.
	io_uring_task_cancel();
	EXPECT_FALSE(signal_pending(current));
	EXPECT_TRUE(current_is_single_threaded());
}
