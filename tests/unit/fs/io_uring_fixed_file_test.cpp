// io_uring's registered files: an index names a slot only below the
// table's size, for every opcode that takes a file.  The word past the
// table is not the ring's to read; here it holds a live file, so that an
// index one too far would find something.
#include "io_uring_settle.h"
#include "ovtest.h"

#include <ovrin/anon_inodes.h>
#include <ovrin/file.h>
#include <ovrin/sched.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/syscalls.h>
#include <uapi/ovrin/io_uring.h>

#include "../../../fs/io_uring/io_uring_internal.h"

namespace {

bool start_io_uring()
{
	if (!anon_inode_inode && anon_inode_init())
		return false;
	return req_cachep || !io_uring_init();
}

// One SQE through the ring; its completion's result, or 1 when none came.
s32 submit_one(unsigned int fd, struct io_ring_ctx *ctx, const struct io_uring_sqe &sqe)
{
	struct io_rings *r = ctx->rings;
	u32 tail = r->sq.tail;
	ctx->sq_sqes[0] = sqe;
	ctx->sq_array[tail & r->sq_ring_mask] = 0;
	WRITE_ONCE(r->sq.tail, tail + 1);
	sys_io_uring_enter(fd, 1, 0, 0, user_ptr<const void>(), 0);
	u32 head = r->cq.head;
	if (head == READ_ONCE(r->cq.tail))
		return 1;
	s32 res = r->cqes[head & r->cq_ring_mask].res;
	WRITE_ONCE(r->cq.head, head + 1);
	return res;
}

} // namespace

OVTEST(io_uring_fixed_files, an_index_at_the_tables_size_is_refused_by_every_opcode)
{
	ASSERT_TRUE(start_io_uring());
	struct io_uring_params p = {};
	long ring = sys_io_uring_setup(4, ovtest_user(&p));
	ASSERT_TRUE(ring >= 0);
	static const struct file_operations plain_fops = {};
	int fds[2] = {anon_inode_getfd("[plain]", &plain_fops, nullptr, O_RDWR),
		      anon_inode_getfd("[plain]", &plain_fops, nullptr, O_RDWR)};
	ASSERT_TRUE(fds[0] >= 0 && fds[1] >= 0);
	ASSERT_EQ(sys_io_uring_register(unsigned(ring), IORING_REGISTER_FILES, ovtest_user(fds), 2), 0L);
	struct file *rf = fget(unsigned(ring));
	ASSERT_TRUE(rf != nullptr);
	auto *ctx = static_cast<struct io_ring_ctx *>(rf->private_data);
	// A table of one, with a file in the word past it.
	ASSERT_EQ(ctx->nr_user_files, 2U);
	ctx->nr_user_files = 1;

	static char buf[8];
	unsigned int tried = 0;
	for (unsigned int op = 0; op < IORING_OP_LAST; op++) {
		if (!io_op_defs[op].needs_file)
			continue;
		struct io_uring_sqe sqe = {};
		sqe.opcode = u8(op);
		sqe.flags = IOSQE_FIXED_FILE;
		sqe.fd = 1;
		sqe.addr = reinterpret_cast<unsigned long>(buf);
		sqe.len = 1;
		sqe.user_data = op;
		char name[24];
		snprintf(name, sizeof name, "opcode %u", op);
		t->context = name;
		EXPECT_EQ(submit_one(unsigned(ring), ctx, sqe), -EBADF);
		tried++;
	}
	EXPECT_GE(tried, 20U);
	t->context = nullptr;

	ctx->nr_user_files = 2;
	fput(rf);
	EXPECT_EQ(sys_close(unsigned(ring)), 0L);
	sys_close(unsigned(fds[0]));
	sys_close(unsigned(fds[1]));
	io_uring_test::settle_teardown();
	EXPECT_FALSE(signal_pending(current));
}
