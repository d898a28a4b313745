/* A fault the system-call fuzzer found (seed 3, phase root, worker 2),
 * reduced to the calls that still show it: a program registered with
 * more than eight io_uring instances, one of its oldest holding a
 * request on an instance's own file, never finished its exit (the exit
 * looked only at the first eight instances for the requests it had to
 * cancel, and waited for good).  The hang was seen as
 *   INFO: task kworker/u2:0:5 blocked for more than 10 seconds.
 * uring_exit's an_exit_cancels_on_every_instance shows the same by
 * hand. */
#include <user/test.h>

#include "../fuzz/runtime.h"

static void worker2(long *r)
{
	long ret;

	/* uring_setup */
	fz_clear(0x20000000, 120);
	fz_copy(0x20000000, "\x00\x00\x00\x00", 4);
	fz_copy(0x20000004, "\x24\x00\x00\x00", 4);
	fz_copy(0x20000008, "\x00\x00\x00\x00", 4);
	fz_copy(0x2000000c, "\x00\x00\x00\x00", 4);
	fz_copy(0x20000010, "\x00\x00\x00\x00", 4);
	fz_copy(0x20000014, "\x00\x00\x00\x00", 4);
	fz_close_old(r[63]);
	r[63] = fz_op_uring_setup(0x2, 0x20000000, 0x3f);
	/* uring_setup */
	fz_clear(0x20000000, 120);
	fz_copy(0x20000000, "\x00\x00\x00\x00", 4);
	fz_copy(0x20000004, "\x0a\x00\x00\x00", 4);
	fz_copy(0x20000008, "\x20\x00\x00\x00", 4);
	fz_copy(0x2000000c, "\x00\x00\x00\x00", 4);
	fz_copy(0x20000010, "\x06\x00\x00\x00", 4);
	fz_copy(0x20000014, "\x00\x00\x00\x00", 4);
	fz_set(0x20000018, r[63]);
	fz_close_old(r[47]);
	r[47] = fz_op_uring_setup(0x2, 0x20000000, 0x2f);
	/* uring_submit */
	fz_clear(0x20000000, 2864);
	fz_copy(0x20000280, "\x00\x00\x00\x00\x00\x00\x00\x00", 8);
	fz_copy(0x20000288, "\xd8\xbd\xc6\x00\x00\x00\x00\x00", 8);
	fz_copy(0x20000000, "\x0b\x00\x00\x00", 4);
	fz_copy(0x20000008, "\x01\x00\x00\x00\x00\x00\x00\x00", 8);
	fz_copy(0x20000010, "\x80\x02\x00\x20\x00\x00\x00\x00", 8);
	fz_copy(0x20000018, "\x01\x00\x00\x00", 4);
	fz_copy(0x2000001c, "\x09\x00\x00\x00", 4);
	fz_copy(0x20000020, "\x02\x00\x00\x00\x00\x00\x00\x00", 8);
	fz_copy(0x20000028, "\x03\x00\x02\x00", 4);
	fz_copy(0x20000490, "\x98\x04\x00\x20", 4);
	fz_copy(0x20000494, "\x96\x06\x00\x00", 4);
	fz_copy(0x20000040, "\x01\x00\x00\x00", 4);
	fz_set(0x20000004, r[1]);
	fz_set(0x20000044, r[47]);
	fz_op_uring_submit(0x2f, 0x20000000, 0x2, 0x6, 0x0);
	/* uring_submit */
	fz_clear(0x20000000, 1168);
	fz_copy(0x20000280, "\x00\x00\x00\x00\x00\x00\x00\x00", 8);
	fz_copy(0x20000288, "\x1c\xc1\x29\x01\x00\x00\x00\x00", 8);
	fz_copy(0x20000000, "\x0f\x0c\x00\x00", 4);
	fz_copy(0x20000008, "\x03\x00\x00\x00\x00\x00\x00\x00", 8);
	fz_copy(0x20000010, "\x80\x02\x00\x20\x00\x00\x00\x00", 8);
	fz_copy(0x20000018, "\x01\x00\x00\x00", 4);
	fz_copy(0x2000001c, "\x00\x00\x00\x00", 4);
	fz_copy(0x20000020, "\x0b\x00\x00\x00\x00\x00\x00\x00", 8);
	fz_copy(0x20000028, "\x03\x00\x03\x00", 4);
	fz_copy(0x20000040, "\x11\x00\x00\x00", 4);
	fz_copy(0x20000048, "\xbd\xe4\x00\x00\x00\x00\x00\x00", 8);
	fz_copy(0x20000050, "\x01\x00\x00\x00\x00\x00\x00\x00", 8);
	fz_set(0x20000004, r[41]);
	fz_set(0x20000044, r[51]);
	fz_op_uring_submit(0x2f, 0x20000000, 0x2, 0x0, 0x1);
	/* uring_setup */
	fz_clear(0x20000000, 120);
	fz_copy(0x20000000, "\x00\x00\x00\x00", 4);
	fz_copy(0x20000004, "\x18\x00\x00\x00", 4);
	fz_copy(0x20000008, "\x60\x00\x00\x00", 4);
	fz_copy(0x2000000c, "\x00\x00\x00\x00", 4);
	fz_copy(0x20000010, "\x10\x00\x00\x00", 4);
	fz_copy(0x20000014, "\x00\x00\x00\x00", 4);
	fz_set(0x20000018, r[47]);
	fz_close_old(r[50]);
	r[50] = fz_op_uring_setup(0x2, 0x20000000, 0x32);
	/* uring_setup */
	fz_clear(0x20000000, 120);
	fz_copy(0x20000000, "\x00\x00\x00\x00", 4);
	fz_copy(0x20000004, "\x36\x00\x00\x00", 4);
	fz_copy(0x20000008, "\x01\x00\x00\x00", 4);
	fz_copy(0x2000000c, "\x00\x00\x00\x00", 4);
	fz_copy(0x20000010, "\x67\xf8\xff\xff", 4);
	fz_copy(0x20000014, "\x00\x00\x00\x00", 4);
	fz_close_old(r[53]);
	r[53] = fz_op_uring_setup(0x2, 0x20000000, 0x35);
	/* uring_setup */
	fz_clear(0x20000000, 120);
	fz_copy(0x20000000, "\x00\x00\x00\x00", 4);
	fz_copy(0x20000004, "\x2c\x00\x00\x00", 4);
	fz_copy(0x20000008, "\x00\x00\x00\x00", 4);
	fz_copy(0x2000000c, "\x00\x00\x00\x00", 4);
	fz_copy(0x20000010, "\x12\x00\x00\x00", 4);
	fz_copy(0x20000014, "\x00\x00\x00\x00", 4);
	fz_close_old(r[12]);
	r[12] = fz_op_uring_setup(0x2, 0x20000000, 0xc);
	/* uring_setup */
	fz_clear(0x20000000, 120);
	fz_copy(0x20000000, "\x00\x00\x00\x00", 4);
	fz_copy(0x20000004, "\x1c\x00\x00\x00", 4);
	fz_copy(0x20000008, "\x00\x00\x00\x00", 4);
	fz_copy(0x2000000c, "\x00\x00\x00\x00", 4);
	fz_copy(0x20000010, "\x0c\x00\x00\x00", 4);
	fz_copy(0x20000014, "\x00\x00\x00\x00", 4);
	fz_close_old(r[1]);
	r[1] = fz_op_uring_setup(0x4, 0x20000000, 0x1);
	/* uring_setup */
	fz_clear(0x20000000, 120);
	fz_copy(0x20000000, "\x00\x00\x00\x00", 4);
	fz_copy(0x20000004, "\x0a\x00\x00\x00", 4);
	fz_copy(0x20000008, "\x00\x00\x00\x00", 4);
	fz_copy(0x2000000c, "\xff\x01\x00\x00", 4);
	fz_copy(0x20000010, "\x04\x00\x00\x00", 4);
	fz_copy(0x20000014, "\x00\x00\x00\x00", 4);
	fz_close_old(r[15]);
	r[15] = fz_op_uring_setup(0x1, 0x20000000, 0xf);
	/* uring_setup */
	fz_clear(0x20000000, 120);
	fz_copy(0x20000000, "\x00\x00\x00\x00", 4);
	fz_copy(0x20000004, "\x04\x00\x00\x00", 4);
	fz_copy(0x20000008, "\x00\x00\x00\x00", 4);
	fz_copy(0x2000000c, "\x00\x00\x00\x00", 4);
	fz_copy(0x20000010, "\x08\x00\x00\x00", 4);
	fz_copy(0x20000014, "\x00\x00\x00\x00", 4);
	fz_close_old(r[57]);
	r[57] = fz_op_uring_setup(0x10, 0x20000000, 0x39);
	/* io_uring_setup */
	fz_clear(0x20000000, 120);
	fz_copy(0x20000000, "\x00\x00\x00\x00", 4);
	fz_copy(0x20000004, "\x28\x00\x00\x00", 4);
	fz_copy(0x20000008, "\x00\x00\x00\x00", 4);
	fz_copy(0x2000000c, "\x00\x00\x00\x00", 4);
	fz_copy(0x20000010, "\x0a\x00\x00\x00", 4);
	fz_copy(0x20000014, "\x00\x00\x00\x00", 4);
	fz_close_old(r[30]);
	r[30] = syscall2(__NR_io_uring_setup, 0x20, 0x20000000);
	/* io_uring_setup */
	fz_clear(0x20000000, 120);
	fz_copy(0x20000000, "\x00\x00\x00\x00", 4);
	fz_copy(0x20000004, "\x08\x00\x00\x00", 4);
	fz_copy(0x20000008, "\x00\x00\x00\x00", 4);
	fz_copy(0x2000000c, "\x00\x00\x00\x00", 4);
	fz_copy(0x20000010, "\x01\x00\x00\x00", 4);
	fz_copy(0x20000014, "\x00\x00\x00\x00", 4);
	fz_close_old(r[55]);
	r[55] = syscall2(__NR_io_uring_setup, 0x10, 0x20000000);
	(void)ret;
}

UTEST(exit_ends_with_a_request_on_an_old_instance)
{
	fz_repro(FZ_PHASE_ROOT, 2, worker2);
}
