/* io_uring: instances set up with every flag, requests of every opcode
 * with linked, drained and async flags submitted through mapped rings,
 * registered files and buffers updated while requests run, and rings
 * closed with requests still in flight (a close of the slot). */
#include <ovrin/fcntl.h>
#include <ovrin/io_uring.h>
#include <ovrin/poll.h>

#include "calls.h"

FZ_VALS_DEF(setup_flags, IORING_SETUP_POLLED_IO, IORING_SETUP_SQ_THREAD, IORING_SETUP_SQ_THREAD_CPU,
	    IORING_SETUP_CQ_SIZE, IORING_SETUP_CLAMP_SIZES, IORING_SETUP_SHARE_BACKEND, IORING_SETUP_START_DISABLED);

static __u32 params(struct fz_gen *g, struct fz_call *c)
{
	__u32 at = fz_space(g, c, 120);
	__u32 flags = fz_chance(g, 50) ? 0 : fz_flags(g, &setup_flags);
	fz_put32(c, at, 0);
	fz_put32(c, at + 4, fz_chance(g, 80) ? 2 * (1 + fz_below(g, 32)) : fz_word(g));
	fz_put32(c, at + 8, flags);
	fz_put32(c, at + 12, fz_chance(g, 90) ? 0 : fz_word(g));
	fz_put32(c, at + 16, fz_chance(g, 80) ? fz_below(g, 20) : fz_word(g));
	fz_put32(c, at + 20, 0);
	if (flags & IORING_SETUP_SHARE_BACKEND) {
		int s = fz_slot_of(g, FZ_KM(FZ_K_URING));
		if (s >= 0)
			fz_fix_in(c, at + 24, (unsigned int)s, FZ_FIX_IN);
	}
	if (fz_chance(g, 3))
		fz_put_random(g, c, at + 28, 12);
	return at;
}

static void b_setup_op(struct fz_gen *g, struct fz_call *c)
{
	fz_arg(c, 0, fz_chance(g, 85) ? 1u << fz_below(g, 7) : fz_word(g));
	fz_arg(c, 1, params(g, c));
	int s = fz_ret_new(g, c, FZ_K_URING, 0);
	fz_arg(c, 2, (__u32)s);
}

static void b_setup(struct fz_gen *g, struct fz_call *c)
{
	fz_arg(c, 0, fz_chance(g, 80) ? 1u << fz_below(g, 12) : fz_word(g));
	fz_arg(c, 1, fz_ptr_or_bad(g, c, params(g, c), 120));
	fz_ret_new(g, c, FZ_K_URING, 0);
}

/* The descriptor of a request: a slot's (fixed up into the SQE), or an
 * index into the registered files. */
static void sqe_fd(struct fz_gen *g, struct fz_call *c, __u32 sqe, __u8 *flags, __u64 mask)
{
	if (fz_chance(g, 15)) {
		*flags |= IOSQE_FIXED_FILE;
		fz_put32(c, sqe + 4, fz_below(g, 8));
		return;
	}
	int s = fz_slot_of(g, mask);
	if (s >= 0)
		fz_fix_in(c, sqe + 4, (unsigned int)s, FZ_FIX_IN);
	else
		fz_put32(c, sqe + 4, fz_chance(g, 50) ? (__u32)-1 : fz_below(g, 64));
}

static void build_sqe(struct fz_gen *g, struct fz_call *c, __u32 sqe, int last)
{
	FZ_VALS_DEF(sqe_flags, IOSQE_IO_DRAIN, IOSQE_IO_LINK, IOSQE_IO_HARDLINK, IOSQE_ASYNC, IOSQE_BUFFER_SELECT);
	__u8 op = (__u8)(fz_chance(g, 97) ? fz_below(g, IORING_OP_LAST) : fz_rand(g));
	__u8 flags = (__u8)(fz_chance(g, 40) ? 0 : fz_flags(g, &sqe_flags));
	if (last && fz_chance(g, 70))
		flags &= (__u8) ~(IOSQE_IO_LINK | IOSQE_IO_HARDLINK);
	__u64 addr = 0, off = 0;
	__u32 len = 0, opflags = 0, buf = fz_space(g, c, 512);
	__u64 fdmask = KM_RW;
	switch (op) {
	case IORING_OP_READV:
	case IORING_OP_WRITEV: {
		__u32 total;
		len = 1 + fz_below(g, 3);
		addr = fz_iovec(g, c, len, op == IORING_OP_WRITEV, &total);
		off = fz_chance(g, 70) ? fz_below(g, 8192) : (__u64)-1;
		break;
	}
	case IORING_OP_READ_FIXED:
	case IORING_OP_WRITE_FIXED:
	case IORING_OP_READ:
	case IORING_OP_WRITE:
	case IORING_OP_SEND:
	case IORING_OP_RECV:
		addr = fz_ptr_or_bad(g, c, buf, 512);
		len = fz_len(g, 512);
		off = fz_chance(g, 70) ? fz_below(g, 8192) : (__u64)-1;
		if (op == IORING_OP_SEND || op == IORING_OP_RECV) {
			fdmask = KM_SOCK;
			opflags = fz_chance(g, 80) ? 0x40 /* MSG_DONTWAIT */ : fz_word(g);
		}
		break;
	case IORING_OP_POLL_ADD:
	case IORING_OP_POLL_REMOVE:
		opflags = fz_chance(g, 80) ? POLLIN | POLLOUT : fz_word(g) & 0xffff;
		len = fz_chance(g, 70) ? 0 : fz_below(g, 8);
		addr = fz_below(g, 16); /* the user data to remove */
		fdmask = KM_RW | FZ_KM(FZ_K_EPOLL);
		break;
	case IORING_OP_TIMEOUT:
	case IORING_OP_LINK_TIMEOUT:
	case IORING_OP_TIMEOUT_REMOVE:
		addr = fz_time(g, c, 0);
		len = fz_chance(g, 85) ? 1 : fz_word(g);
		off = fz_below(g, 4);
		opflags = fz_chance(g, 70) ? 0 : fz_below(g, 32);
		break;
	case IORING_OP_SENDMSG:
	case IORING_OP_RECVMSG: {
		__u32 m = fz_space(g, c, 28), total;
		fz_put32(c, m, 0);
		fz_put32(c, m + 4, 0);
		fz_put32(c, m + 8, fz_iovec(g, c, 1, op == IORING_OP_SENDMSG, &total));
		fz_put32(c, m + 12, 1);
		fz_put32(c, m + 16, 0);
		fz_put32(c, m + 20, 0);
		fz_put32(c, m + 24, 0);
		addr = m;
		fdmask = KM_SOCK;
		opflags = 0x40;
		break;
	}
	case IORING_OP_ACCEPT:
	case IORING_OP_CONNECT: {
		__u32 alen;
		addr = fz_sockaddr(g, c, FZ_SOCK_UNIX + fz_below(g, 2), &alen);
		off = op == IORING_OP_CONNECT ? alen : fz_space(g, c, 4);
		if (op == IORING_OP_ACCEPT)
			fz_put32(c, (__u32)off, 128);
		fdmask = KM_SOCK;
		opflags = fz_chance(g, 70) ? 0x800 /* SOCK_NONBLOCK */ : 0;
		break;
	}
	case IORING_OP_ASYNC_CANCEL:
		addr = fz_below(g, 16);
		break;
	case IORING_OP_OPENAT:
	case IORING_OP_OPENAT2:
	case IORING_OP_STATX:
	case IORING_OP_UNLINKAT:
	case IORING_OP_RENAMEAT:
		addr = fz_path(g, c, op != IORING_OP_STATX);
		fdmask = FZ_KM(FZ_K_DIR);
		if (op == IORING_OP_OPENAT2) {
			__u32 how = fz_space(g, c, 24);
			fz_put64(c, how, fz_chance(g, 70) ? O_RDWR | O_CREAT : fz_word(g));
			fz_put64(c, how + 8, 0644);
			fz_put64(c, how + 16, fz_chance(g, 80) ? 0 : fz_below(g, 64));
			off = how;
			len = 24;
		} else if (op == IORING_OP_STATX) {
			off = fz_space(g, c, 256);
			len = fz_word(g);
		} else if (op == IORING_OP_RENAMEAT) {
			off = fz_path(g, c, 1);
		} else {
			opflags = fz_chance(g, 70) ? O_RDWR | O_CREAT : fz_word(g);
			len = 0644;
		}
		break;
	case IORING_OP_CLOSE:
		fdmask = KM_ANY;
		break;
	case IORING_OP_FILES_UPDATE: {
		__u32 fds = fz_space(g, c, 16);
		for (unsigned int i = 0; i < 4; i++) {
			int s = fz_slot_of(g, KM_RW);
			if (s >= 0 && fz_chance(g, 70))
				fz_fix_in(c, fds + 4 * i, (unsigned int)s, FZ_FIX_IN);
			else
				fz_put32(c, fds + 4 * i, fz_chance(g, 50) ? (__u32)-1 : (__u32)IORING_FILE_INDEX_SKIP);
		}
		addr = fds;
		len = fz_int(g, 1, 4);
		off = fz_below(g, 8);
		break;
	}
	case IORING_OP_EPOLL_CTL: {
		__u32 ev = fz_space(g, c, 16);
		fz_put32(c, ev, POLLIN);
		addr = ev;
		len = 1 + fz_below(g, 3);
		int s = fz_slot_of(g, KM_RW);
		off = 0;
		if (s >= 0)
			fz_fix_in(c, sqe + 8, (unsigned int)s, FZ_FIX_IN);
		fdmask = FZ_KM(FZ_K_EPOLL);
		break;
	}
	case IORING_OP_SPLICE:
	case IORING_OP_TEE: {
		int s = fz_slot_of(g, KM_PIPE | KM_FILE);
		if (s >= 0)
			fz_fix_in(c, sqe + 44, (unsigned int)s, FZ_FIX_IN);
		len = fz_len(g, 8192);
		off = fz_chance(g, 50) ? (__u64)-1 : fz_below(g, 4096);
		addr = fz_chance(g, 50) ? (__u64)-1 : fz_below(g, 4096);
		opflags = fz_chance(g, 80) ? 0 : SPLICE_F_FD_IN_FIXED;
		fdmask = KM_PIPE | KM_FILE;
		break;
	}
	case IORING_OP_PROVIDE_BUFFERS:
	case IORING_OP_REMOVE_BUFFERS:
		addr = fz_play_addr(g);
		len = fz_int(g, 1, 4096);
		off = fz_below(g, 4);
		fz_put32(c, sqe + 4, fz_int(g, 1, 16));	     /* the number of buffers */
		fz_put32(c, sqe + 40, fz_below(g, 4) << 16); /* the group */
		fdmask = 0;
		break;
	case IORING_OP_FALLOCATE:
	case IORING_OP_FADVISE:
	case IORING_OP_SYNC_FILE_RANGE:
	case IORING_OP_FSYNC:
		len = fz_len(g, 0x10000);
		off = fz_below(g, 0x10000);
		addr = fz_below(g, 4);
		opflags = fz_below(g, 8);
		fdmask = KM_FILE;
		break;
	case IORING_OP_MADVISE:
		addr = fz_play_addr(g);
		len = fz_play_len(g);
		opflags = fz_below(g, 22);
		fdmask = 0;
		break;
	case IORING_OP_SHUTDOWN:
		len = fz_below(g, 3);
		fdmask = KM_SOCK;
		break;
	default:
		addr = fz_ptr_or_bad(g, c, buf, 512);
		len = fz_word(g);
		break;
	}
	if (fdmask)
		sqe_fd(g, c, sqe, &flags, fdmask);
	else if (op != IORING_OP_PROVIDE_BUFFERS && op != IORING_OP_REMOVE_BUFFERS)
		fz_put32(c, sqe + 4, (__u32)-1);
	__u8 head[4] = {op, flags, 0, 0};
	if (fz_chance(g, 5))
		head[2] = (__u8)fz_rand(g);
	fz_put(c, sqe, head, 4);
	if (op != IORING_OP_EPOLL_CTL)
		fz_put64(c, sqe + 8, off);
	fz_put64(c, sqe + 16, addr);
	fz_put32(c, sqe + 24, len);
	fz_put32(c, sqe + 28, opflags);
	fz_put64(c, sqe + 32, fz_below(g, 16));
	if (op != IORING_OP_PROVIDE_BUFFERS && op != IORING_OP_REMOVE_BUFFERS) {
		__u32 index = fz_below(g, 4);
		__u32 group = fz_below(g, 4);
		fz_put32(c, sqe + 40, fz_chance(g, 80) ? index | group << 16 : fz_rand(g));
	}
}

static void b_submit(struct fz_gen *g, struct fz_call *c)
{
	int s = fz_slot_of(g, FZ_KM(FZ_K_URING));
	fz_arg(c, 0, s >= 0 ? (__u32)s : 0);
	unsigned int n = 1 + fz_below(g, 6);
	__u32 sqes = fz_space(g, c, 64 * n);
	for (unsigned int i = 0; i < n; i++)
		build_sqe(g, c, sqes + 64 * i, i + 1 == n);
	fz_arg(c, 1, sqes);
	fz_arg(c, 2, n);
	FZ_VALS_DEF(enter, IORING_ENTER_WAIT_EVENTS, IORING_ENTER_WAKE_SQ_THREAD, IORING_ENTER_WAIT_SQ_SPACE);
	fz_arg(c, 3, fz_chance(g, 50) ? 0 : fz_flags(g, &enter));
	/* Waiting for completions only now and then: a request that never
	 * finishes holds the worker until its alarm. */
	fz_arg(c, 4, fz_chance(g, 80) ? 0 : fz_below(g, 3));
}

static void b_enter(struct fz_gen *g, struct fz_call *c)
{
	fz_arg_fd(g, c, 0, FZ_KM(FZ_K_URING));
	fz_arg(c, 1, fz_int(g, 0, 8));
	fz_arg(c, 2, fz_chance(g, 80) ? 0 : fz_below(g, 3));
	FZ_VALS_DEF(enter, IORING_ENTER_WAIT_EVENTS, IORING_ENTER_WAKE_SQ_THREAD, IORING_ENTER_WAIT_SQ_SPACE,
		    IORING_ENTER_EXTENDED_ARG);
	__u32 flags = fz_flags(g, &enter);
	fz_arg(c, 3, flags);
	if (flags & IORING_ENTER_EXTENDED_ARG) {
		__u32 arg = fz_space(g, c, 24);
		fz_put64(c, arg, 0);
		fz_put32(c, arg + 8, 8);
		fz_put64(c, arg + 16, fz_time(g, c, 0));
		fz_arg(c, 4, fz_ptr_or_bad(g, c, arg, 24));
		fz_arg(c, 5, fz_chance(g, 90) ? 24 : fz_word(g));
	} else {
		fz_arg(c, 4, 0);
		fz_arg(c, 5, 8);
	}
}

static __u32 fd_array(struct fz_gen *g, struct fz_call *c, unsigned int n)
{
	__u32 at = fz_space(g, c, 4 * n);
	for (unsigned int i = 0; i < n; i++) {
		int s = fz_slot_of(g, KM_RW | FZ_KM(FZ_K_URING));
		if (s >= 0 && fz_chance(g, 80))
			fz_fix_in(c, at + 4 * i, (unsigned int)s, FZ_FIX_IN);
		else
			fz_put32(c, at + 4 * i, fz_chance(g, 50) ? (__u32)-1 : (__u32)IORING_FILE_INDEX_SKIP);
	}
	return at;
}

static __u32 buf_iovecs(struct fz_gen *g, struct fz_call *c, unsigned int n)
{
	__u32 at = fz_space(g, c, 8 * n);
	for (unsigned int i = 0; i < n; i++) {
		/* The data area or the playground; now and then nothing. */
		__u32 base = fz_chance(g, 50) ? FZ_DATA + 0x4000 + 0x1000 * fz_below(g, 8) : fz_play_addr(g);
		fz_put32(c, at + 8 * i, fz_chance(g, 90) ? base : 0);
		fz_put32(c, at + 8 * i + 4, fz_chance(g, 80) ? 4096 : fz_len(g, 0x10000));
	}
	return at;
}

static void b_register(struct fz_gen *g, struct fz_call *c)
{
	static const __u32 ops[] = {
		IORING_REGISTER_BUFFERS,      IORING_UNREGISTER_BUFFERS,	IORING_REGISTER_FILES,
		IORING_UNREGISTER_FILES,      IORING_REGISTER_EVENTFD,		IORING_UNREGISTER_EVENTFD,
		IORING_REGISTER_FILES_UPDATE, IORING_REGISTER_EVENTFD_ASYNC,	IORING_REGISTER_PROBE,
		IORING_REGISTER_PERSONALITY,  IORING_UNREGISTER_PERSONALITY,	IORING_REGISTER_RESTRICTIONS,
		IORING_REGISTER_ENABLE_RINGS, IORING_REGISTER_FILES2,		IORING_REGISTER_FILES_UPDATE2,
		IORING_REGISTER_BUFFERS2,     IORING_REGISTER_BUFFERS_UPDATE,	IORING_REGISTER_IOWQ_AFF,
		IORING_UNREGISTER_IOWQ_AFF,   IORING_REGISTER_IOWQ_MAX_WORKERS, IORING_REGISTER_FILES,
		IORING_REGISTER_FILES_UPDATE, IORING_REGISTER_BUFFERS};
	__u32 op = fz_chance(g, 97) ? ops[fz_below(g, sizeof ops / sizeof ops[0])] : fz_word(g);
	fz_arg_fd(g, c, 0, FZ_KM(FZ_K_URING));
	fz_arg(c, 1, op);
	/* The entries built; the count the call is told may differ. */
	unsigned int n = 1 + fz_below(g, 8);
	__u32 arg = 0, nr = fz_chance(g, 90) ? n : fz_word(g);
	switch (op) {
	case IORING_REGISTER_BUFFERS:
		arg = buf_iovecs(g, c, n);
		break;
	case IORING_REGISTER_FILES:
		arg = fd_array(g, c, n);
		break;
	case IORING_REGISTER_EVENTFD:
	case IORING_REGISTER_EVENTFD_ASYNC: {
		arg = fz_space(g, c, 4);
		int s = fz_slot_of(g, FZ_KM(FZ_K_EVENTFD));
		if (s >= 0)
			fz_fix_in(c, arg, (unsigned int)s, FZ_FIX_IN);
		nr = 1;
		break;
	}
	case IORING_REGISTER_FILES_UPDATE: {
		arg = fz_space(g, c, 16);
		fz_put32(c, arg, fz_below(g, 8));
		fz_put32(c, arg + 4, 0);
		fz_put64(c, arg + 8, fd_array(g, c, n));
		break;
	}
	case IORING_REGISTER_PROBE:
		arg = fz_space(g, c, 16 + 8 * 64);
		nr = fz_int(g, 0, 64);
		break;
	case IORING_REGISTER_RESTRICTIONS: {
		arg = fz_space(g, c, 16 * n);
		for (unsigned int i = 0; i < n; i++) {
			fz_put16(c, arg + 16 * i, fz_below(g, 5));
			fz_put16(c, arg + 16 * i + 2, fz_below(g, IORING_OP_LAST + 2));
		}
		break;
	}
	case IORING_REGISTER_FILES2:
	case IORING_REGISTER_BUFFERS2: {
		arg = fz_space(g, c, 32);
		fz_put32(c, arg, n);
		fz_put64(c, arg + 16, op == IORING_REGISTER_FILES2 ? fd_array(g, c, n) : buf_iovecs(g, c, n));
		if (fz_chance(g, 50)) {
			__u32 tags = fz_space(g, c, 8 * n);
			fz_put_random(g, c, tags, 8 * n);
			fz_put64(c, arg + 24, tags);
		}
		nr = fz_chance(g, 90) ? 32 : fz_word(g);
		break;
	}
	case IORING_REGISTER_FILES_UPDATE2:
	case IORING_REGISTER_BUFFERS_UPDATE: {
		arg = fz_space(g, c, 32);
		fz_put32(c, arg, fz_below(g, 8));
		fz_put64(c, arg + 8, op == IORING_REGISTER_FILES_UPDATE2 ? fd_array(g, c, n) : buf_iovecs(g, c, n));
		fz_put32(c, arg + 24, n);
		nr = fz_chance(g, 90) ? 32 : fz_word(g);
		break;
	}
	case IORING_REGISTER_IOWQ_AFF:
		arg = fz_space(g, c, 4);
		fz_put32(c, arg, fz_chance(g, 70) ? 1 : fz_rand(g));
		nr = fz_chance(g, 80) ? 4 : fz_word(g);
		break;
	case IORING_REGISTER_IOWQ_MAX_WORKERS:
		arg = fz_space(g, c, 8);
		fz_put32(c, arg, fz_below(g, 8));
		fz_put32(c, arg + 4, fz_below(g, 8));
		nr = 2;
		break;
	case IORING_UNREGISTER_PERSONALITY:
		nr = fz_below(g, 4);
		break;
	default:
		nr = fz_chance(g, 50) ? 0 : fz_word(g);
		break;
	}
	fz_arg(c, 2, arg ? fz_ptr_or_bad(g, c, arg, 16) : 0);
	fz_arg(c, 3, nr);
}

FZ_TABLE(fz_uring_table, "io_uring",
	 {OP(FZ_OP_URING_SETUP, "uring_setup"), .weight = 10, .nargs = 3, .build = b_setup_op},
	 {SC(io_uring_setup), .weight = 3, .nargs = 2, .build = b_setup},
	 {OP(FZ_OP_URING_SUBMIT, "uring_submit"), .weight = 40, .nargs = 5, .build = b_submit},
	 {SC(io_uring_enter), .weight = 8, .nargs = 6, .build = b_enter},
	 {SC(io_uring_register), .weight = 16, .nargs = 4, .build = b_register}, );
