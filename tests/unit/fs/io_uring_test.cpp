// io_uring set-up: the ring sizes an instance settles on, where the SQ
// index array starts, and the parameters it refuses before making
// anything.
#include "../kernel/deferred.h"
#include "../kernel/time/pass_time.h"
#include "io_uring_settle.h"
#include "ovtest.h"

#include <ovrin/anon_inodes.h>
#include <ovrin/file.h>
#include <ovrin/sched.h>
#include <ovrin/slab.h>
#include <ovrin/syscalls.h>
#include <ovrin/uio.h>
#include <ovrin/workqueue.h>
#include <uapi/ovrin/io_uring.h>

#include "../../../fs/io_uring/io_uring_internal.h"

namespace {

// The test image runs no initcalls.
bool start_io_uring()
{
	if (!anon_inode_inode && anon_inode_init())
		return false;
	return req_cachep || !io_uring_init();
}

// What the release of a replaced registered file saw of its table.
struct {
	int calls;
	bool table_there;
} released;

void note_release(struct io_ring_ctx *ctx, struct io_rsrc_put *prsrc)
{
	released.calls++;
	released.table_there = ctx->file_data != nullptr;
	fput(static_cast<struct file *>(prsrc->rsrc));
}

// A file whose writes note whether a block plug was open around them.
struct {
	int writes;
	int plugged;
} plug_seen;

ssize_t note_plug_write(struct kiocb *, struct iov_iter *from)
{
	plug_seen.writes++;
	if (current->plug)
		plug_seen.plugged++;
	size_t n = iov_iter_count(from);
	iov_iter_advance(from, n);
	return ssize_t(n);
}

const struct file_operations plug_fops = {
	.write_iter = note_plug_write,
};

} // namespace

OVTEST(io_uring, rings_are_sized_and_laid_out)
{
	ASSERT_TRUE(start_io_uring());
	const struct {
		u32 entries;
		u32 flags;
		u32 cq_entries;
		long expect; // 0, or the error
		u32 sq, cq;
	} cases[] = {
		{1, 0, 0, 0, 1, 2},
		{3, 0, 0, 0, 4, 8},
		{100, 0, 0, 0, 128, 256},
		// Clamped sizes are the user program's (usr/tests/uring.c): its
		// image has room for rings of 4 MiB.
		{40000, 0, 0, -EINVAL, 0, 0},
		{8, IORING_SETUP_CQ_SIZE, 4, -EINVAL, 0, 0},
		{8, IORING_SETUP_CQ_SIZE, 100, 0, 8, 128},
		{8, IORING_SETUP_CQ_SIZE, 0, -EINVAL, 0, 0},
		{8, IORING_SETUP_CQ_SIZE, 70000, -EINVAL, 0, 0},
		{0, 0, 0, -EINVAL, 0, 0},
	};
	for (const auto &c : cases) {
		struct io_uring_params p = {};
		p.flags = c.flags;
		p.cq_entries = c.cq_entries;
		p.sq_entries = 77; // ignored: the argument counts
		long fd = sys_io_uring_setup(c.entries, ovtest_user(&p));
		if (c.expect) {
			EXPECT_EQ(fd, c.expect);
			continue;
		}
		ASSERT_TRUE(fd >= 0);
		EXPECT_EQ(p.sq_entries, c.sq);
		EXPECT_EQ(p.cq_entries, c.cq);
		EXPECT_EQ(p.features, 0x7ffU);
		EXPECT_EQ(p.sq_off.array, 48 + 16 * c.cq);
		EXPECT_EQ(p.sq_off.tail, 4U);
		EXPECT_EQ(p.sq_off.dropped, 32U);
		EXPECT_EQ(p.cq_off.cqes, 48U);
		EXPECT_EQ(p.cq_off.overflow, 44U);
		// The kernel's view of the ring header agrees.
		struct file *file = fget(unsigned(fd));
		ASSERT_TRUE(file != nullptr);
		auto *ctx = static_cast<struct io_ring_ctx *>(file->private_data);
		EXPECT_EQ(ctx->rings->sq_ring_mask, c.sq - 1);
		EXPECT_EQ(ctx->rings->cq_ring_entries, c.cq);
		EXPECT_EQ(reinterpret_cast<char *>(ctx->sq_array) - reinterpret_cast<char *>(ctx->rings),
			  long(48 + 16 * c.cq));
		EXPECT_TRUE(file->f_mode & FMODE_WRITE);
		fput(file);
		EXPECT_EQ(sys_close(unsigned(fd)), 0);
	}
}

OVTEST(io_uring, bad_parameters_are_refused_before_anything_is_made)
{
	ASSERT_TRUE(start_io_uring());
	struct io_uring_params p = {};
	const struct {
		u32 resv1;
		u32 flags;
		long expect;
	} cases[] = {
		{1, 0, -EINVAL},
		{0, 0x80, -EINVAL},
		// CPU pinning needs a polling thread.
		{0, IORING_SETUP_SQ_THREAD_CPU, -EINVAL},
	};
	for (const auto &c : cases) {
		p = {};
		p.resv[1] = c.resv1;
		p.flags = c.flags;
		EXPECT_EQ(sys_io_uring_setup(4, ovtest_user(&p)), c.expect);
	}
	// A shared back end names an instance: nothing open, or another file.
	p = {};
	p.flags = IORING_SETUP_SHARE_BACKEND;
	p.wq_fd = 900;
	EXPECT_EQ(sys_io_uring_setup(4, ovtest_user(&p)), -ENXIO);
	static const struct file_operations other_fops = {};
	int other = anon_inode_getfd("[other]", &other_fops, nullptr, O_RDWR);
	ASSERT_TRUE(other >= 0);
	p.wq_fd = u32(other);
	EXPECT_EQ(sys_io_uring_setup(4, ovtest_user(&p)), -EINVAL);
	sys_close(unsigned(other));
}

// Ownership of a polled request: the first reference owns it, later
// ones only count; past 128 references a wake-up asks the owner to look
// again instead; the cancel bit leaves ownership as it is.
OVTEST(io_uring, poll_ownership_counts_retries_and_cancels)
{
	static struct io_kiocb req;
	constexpr int CANCEL = int(1U << 31), RETRY = 1 << 30;
	const struct {
		int before;
		bool owns;
		int after;
	} cases[] = {
		{0, true, 1},
		{1, false, 2},
		{127, false, 128},
		// Past the bias: no new reference, the retry bit instead.
		{128, false, 128 | RETRY},
		{RETRY | 5, false, RETRY | 5},
		// A retry bit with nobody owning: the caller takes it.
		{RETRY, true, RETRY | 1},
		// Cancelled: ownership still goes to the first.
		{CANCEL, true, CANCEL | 1},
		{CANCEL | 1, false, CANCEL | 2},
	};
	for (const auto &c : cases) {
		atomic_set(&req.poll_refs, c.before);
		EXPECT_EQ(io_poll_get_ownership(&req), c.owns);
		EXPECT_EQ(atomic_read(&req.poll_refs), c.after);
	}
}

// An instance closed while a replaced file still waits for its release:
// teardown runs that release (through the table's do_put) before the
// table goes, never after.
OVTEST(io_uring, a_release_due_at_teardown_runs_before_its_table_goes)
{
	ASSERT_TRUE(start_io_uring());
	struct io_uring_params p = {};
	long fd = sys_io_uring_setup(4, ovtest_user(&p));
	ASSERT_TRUE(fd >= 0);
	static const struct file_operations other_fops = {};
	int other = anon_inode_getfd("[other]", &other_fops, nullptr, O_RDWR);
	ASSERT_TRUE(other >= 0);
	s32 fds[1] = {other};
	ASSERT_EQ(sys_io_uring_register(unsigned(fd), IORING_REGISTER_FILES, ovtest_user(fds).cast<void>(), 1), 0L);
	struct file *file = fget(unsigned(fd));
	ASSERT_TRUE(file != nullptr);
	auto *ctx = static_cast<struct io_ring_ctx *>(file->private_data);
	fput(file);
	released = {};
	ctx->file_data->do_put = note_release;
	s32 none = -1;
	struct io_uring_rsrc_update2 up = {};
	up.data = ovtest_user(&none).addr();
	up.nr = 1;
	EXPECT_EQ(sys_io_uring_register(unsigned(fd), IORING_REGISTER_FILES_UPDATE2, ovtest_user(&up).cast<void>(),
					sizeof(up)),
		  1L);
	EXPECT_EQ(sys_close(unsigned(other)), 0);
	EXPECT_EQ(sys_close(unsigned(fd)), 0);
	// Two seconds: the killed counts are confirmed, the teardown's
	// rounds and the release work (due a second after the update) run.
	for (int i = 0; i < 40; i++) {
		rcu_test::grace_period();
		rcu_test::run_workers();
		time_test::pass_jiffies(HZ / 20);
		rcu_test::run_workers();
	}
	EXPECT_EQ(released.calls, 1);
	EXPECT_TRUE(released.table_there);
}

// One call submitting several pluggable requests opens a block plug for
// them (and closes it before returning); a lone request gets none.
OVTEST(io_uring, a_batch_of_transfers_runs_under_one_block_plug)
{
	ASSERT_TRUE(start_io_uring());
	struct io_uring_params p = {};
	long fd = sys_io_uring_setup(4, ovtest_user(&p));
	ASSERT_TRUE(fd >= 0);
	int target = anon_inode_getfd("[plugged]", &plug_fops, nullptr, O_RDWR);
	ASSERT_TRUE(target >= 0);
	struct file *file = fget(unsigned(target));
	ASSERT_TRUE(file != nullptr);
	// Written inline, in the submitting call.
	file->f_mode |= FMODE_NOWAIT;
	fput(file);
	file = fget(unsigned(fd));
	ASSERT_TRUE(file != nullptr);
	auto *ctx = static_cast<struct io_ring_ctx *>(file->private_data);
	fput(file);
	static char data[4] = "abc";
	const struct {
		u32 n;
		int plugged;
	} cases[] = {
		{3, 3},
		{1, 0},
	};
	for (const auto &c : cases) {
		plug_seen = {};
		u32 tail = ctx->rings->sq.tail;
		for (u32 i = 0; i < c.n; i++) {
			struct io_uring_sqe *sqe = &ctx->sq_sqes[i];
			*sqe = {};
			sqe->opcode = IORING_OP_WRITE;
			sqe->fd = target;
			sqe->addr = ovtest_user(data).addr();
			sqe->len = 3;
			sqe->user_data = i;
			ctx->sq_array[(tail + i) & (ctx->sq_entries - 1)] = i;
		}
		ctx->rings->sq.tail = tail + c.n;
		EXPECT_EQ(sys_io_uring_enter(unsigned(fd), c.n, 0, 0, user_ptr<const void>(), 0), long(c.n));
		EXPECT_EQ(plug_seen.writes, int(c.n));
		EXPECT_EQ(plug_seen.plugged, c.plugged);
		EXPECT_TRUE(current->plug == nullptr);
		ctx->rings->cq.head = ctx->rings->cq.tail;
	}
	sys_close(unsigned(target));
	sys_close(unsigned(fd));
	io_uring_test::settle_teardown();
	EXPECT_FALSE(signal_pending(current));
}

// A request that failed at submission (here: its personality was
// unknown, so it has no file and no preparation) never reaches its issue
// operation, even handed to a worker: it ends with its own error.
OVTEST(io_uring, a_failed_request_in_a_worker_is_not_issued)
{
	ASSERT_TRUE(start_io_uring());
	struct io_uring_params p = {};
	long fd = sys_io_uring_setup(4, ovtest_user(&p));
	ASSERT_TRUE(fd >= 0);
	struct file *file = fget(unsigned(fd));
	ASSERT_TRUE(file != nullptr);
	auto *ctx = static_cast<struct io_ring_ctx *>(file->private_data);
	fput(file);
	// A NOP registers the runner with the instance, as a program's
	// first submission does.
	ctx->sq_sqes[0] = {};
	ctx->sq_sqes[0].opcode = IORING_OP_NOP;
	ctx->sq_array[ctx->rings->sq.tail & (ctx->sq_entries - 1)] = 0;
	ctx->rings->sq.tail++;
	ASSERT_EQ(sys_io_uring_enter(unsigned(fd), 1, 0, 0, user_ptr<const void>(), 0), 1L);
	ctx->rings->cq.head = ctx->rings->cq.tail;
	auto *req = static_cast<struct io_kiocb *>(kmem_cache_zalloc(req_cachep, GFP_KERNEL));
	ASSERT_TRUE(req != nullptr);
	// What a submitted request holds: the instance, the task and its
	// count in flight.
	req->ctx = ctx;
	req->task = current;
	req->opcode = IORING_OP_FADVISE;
	req->user_data = 77;
	req->flags = REQ_F_FAIL;
	req->result = u32(-EINVAL);
	percpu_ref_get(&ctx->refs);
	get_task_struct(current);
	atomic_long_inc(&current->io_uring->inflight);
	io_wq_submit_work(&req->work);
	EXPECT_TRUE(io_wq_free_work(&req->work) == nullptr);
	ASSERT_EQ(ctx->rings->cq.tail - ctx->rings->cq.head, 1U);
	const struct io_uring_cqe *cqe = &ctx->rings->cqes[ctx->rings->cq.head & (ctx->cq_entries - 1)];
	EXPECT_EQ(cqe->user_data, 77ULL);
	EXPECT_EQ(cqe->res, -EINVAL);
	sys_close(unsigned(fd));
	io_uring_test::settle_teardown();
	EXPECT_FALSE(signal_pending(current));
}
