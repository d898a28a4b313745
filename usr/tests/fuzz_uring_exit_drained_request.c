/* A fault the system-call fuzzer found (seed 259, phase nobody, worker
 * 0), reduced to the calls that still show it: a receive forced to a
 * worker and drained requests behind it, on an instance of a process
 * that then leaves.  The end of the process's worker pool completes the
 * receive, which releases a drained request in the exit's last task
 * work, after the pool is gone: the request reached the hand-over to a
 * worker with none and the kernel warned, seen as
 *   WARNING: CPU: 0 PID: 2641 at fs/io_uring/async.cpp:55 io_queue_async_work+0x54/0xf4
 * uring_exit's a_request_released_as_the_pool_ends_is_cancelled shows
 * the same by hand. */
#include <user/test.h>

#include "../fuzz/runtime.h"

static void worker0(long *r)
{
	long ret;

	/* socketpair */
	fz_clear(0x20000000, 8);
	fz_close_old(r[61]);
	fz_close_old(r[45]);
	ret = syscall4(__NR_socketpair, 0x1, 0x802, 0x0, 0x20000000);
	r[61] = fz_out(ret, 0x20000000);
	r[45] = fz_out(ret, 0x20000004);
	/* uring_setup */
	fz_clear(0x20000000, 120);
	fz_copy(0x20000000, "\x00\x00\x00\x00", 4);
	fz_copy(0x20000004, "\x12\x00\x00\x00", 4);
	fz_copy(0x20000008, "\x00\x00\x00\x00", 4);
	fz_copy(0x2000000c, "\x00\x00\x00\x00", 4);
	fz_copy(0x20000010, "\x04\x00\x00\x00", 4);
	fz_copy(0x20000014, "\x00\x00\x00\x00", 4);
	fz_close_old(r[32]);
	r[32] = fz_op_uring_setup(0x10, 0x20000000, 0x20);
	/* uring_submit */
	fz_clear(0x20000000, 3240);
	fz_copy(0x20000280, "\x00\x00\x00\x00", 4);
	fz_copy(0x20000284, "\x00\x00\x00\x00", 4);
	fz_copy(0x200002a0, "\xa8\x02\x00\x20", 4);
	fz_copy(0x200002a4, "\x00\x08\x00\x00", 4);
	fz_copy(0x20000288, "\xa0\x02\x00\x20", 4);
	fz_copy(0x2000028c, "\x01\x00\x00\x00", 4);
	fz_copy(0x20000290, "\x00\x00\x00\x00", 4);
	fz_copy(0x20000294, "\x00\x00\x00\x00", 4);
	fz_copy(0x20000298, "\x00\x00\x00\x00", 4);
	fz_copy(0x20000000, "\x0a\x32\x00\x00", 4);
	fz_copy(0x20000008, "\x00\x00\x00\x00\x00\x00\x00\x00", 8);
	fz_copy(0x20000010, "\x80\x02\x00\x20\x00\x00\x00\x00", 8);
	fz_set(0x20000004, r[45]);
	fz_set(0x2000006c, r[30]);
	fz_set(0x20000044, r[58]);
	fz_op_uring_submit(0x20, 0x20000000, 0x2, 0x2, 0x0);
	/* uring_submit */
	fz_clear(0x20000000, 6504);
	fz_copy(0x20000000, "\x08\x00\x00\x00", 4);
	fz_copy(0x20000008, "\xe7\x79\x00\x00\x00\x00\x00\x00", 8);
	fz_copy(0x20000010, "\x01\x00\x00\x00\x00\x00\x00\x00", 8);
	fz_copy(0x20000018, "\xe1\xb4\x00\x00", 4);
	fz_copy(0x2000001c, "\x05\x00\x00\x00", 4);
	fz_copy(0x20000020, "\x0f\x00\x00\x00\x00\x00\x00\x00", 8);
	fz_copy(0x20000028, "\x02\x00\x03\x00", 4);
	fz_copy(0x20000040, "\x22\x12\x00\x00", 4);
	fz_copy(0x20000048, "\x00\x00\x00\x00\x00\x00\x00\x00", 8);
	fz_copy(0x20000050, "\x00\x00\x00\x00\x00\x00\x00\x00", 8);
	fz_copy(0x20000058, "\x00\x00\x00\x00", 4);
	fz_copy(0x2000005c, "\x00\x00\x00\x00", 4);
	fz_set(0x20000004, r[58]);
	fz_set(0x20000044, r[61]);
	fz_set(0x20000084, r[8]);
	fz_set(0x200000ec, r[62]);
	fz_set(0x20000104, r[33]);
	fz_set(0x20000144, r[30]);
	fz_op_uring_submit(0x20, 0x20000000, 0x6, 0x7, 0x0);
	/* uring_submit */
	fz_clear(0x20000000, 2320);
	fz_copy(0x20000000, "\x07\x00\x00\x00", 4);
	fz_copy(0x20000008, "\x00\x00\x00\x00\x00\x00\x00\x00", 8);
	fz_copy(0x20000010, "\x08\x00\x00\x00\x00\x00\x00\x00", 8);
	fz_copy(0x20000018, "\x00\x00\x00\x00", 4);
	fz_copy(0x2000001c, "\xd0\x02\x00\x00", 4);
	fz_copy(0x20000020, "\x0e\x00\x00\x00\x00\x00\x00\x00", 8);
	fz_copy(0x20000028, "\x00\x00\x02\x00", 4);
	fz_copy(0x20000040, "\x18\x10\x00\x00", 4);
	fz_copy(0x20000048, "\xb1\xb1\x00\x00\x00\x00\x00\x00", 8);
	fz_copy(0x20000050, "\x02\x00\x00\x00\x00\x00\x00\x00", 8);
	fz_copy(0x20000058, "\xff\xff\xff\xff", 4);
	fz_copy(0x2000005c, "\x01\x00\x00\x00", 4);
	fz_set(0x20000004, r[15]);
	fz_set(0x20000044, r[58]);
	fz_set(0x20000908, r[1]);
	fz_set(0x2000090c, r[54]);
	fz_set(0x200000c4, r[29]);
	fz_op_uring_submit(0x20, 0x20000000, 0x4, 0x6, 0x0);
	(void)ret;
}

UTEST(a_drained_request_released_at_exit_is_cancelled)
{
	fz_repro(FZ_PHASE_NOBODY, 0, worker0);
}
