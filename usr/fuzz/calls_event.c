/* Event descriptors and waiting: epoll, eventfd, timerfd, signalfd,
 * inotify, fanotify, pidfd, poll and select, and AIO contexts. */
#include <ovrin/aio_abi.h>
#include <ovrin/epoll.h>
#include <ovrin/fanotify.h>
#include <ovrin/fcntl.h>
#include <ovrin/inotify.h>
#include <ovrin/poll.h>

#include "calls.h"

FZ_VALS_DEF(epoll_events, EPOLLIN, EPOLLPRI, EPOLLOUT, EPOLLERR, EPOLLHUP, EPOLLRDNORM, EPOLLRDBAND, EPOLLWRNORM,
	    EPOLLWRBAND, EPOLLMSG, EPOLLRDHUP, EPOLLEXCLUSIVE, EPOLLWAKEUP, EPOLLONESHOT, EPOLLET);
FZ_VALS_DEF(poll_events, POLLIN, POLLPRI, POLLOUT, POLLERR, POLLHUP, POLLRDNORM, POLLRDBAND, POLLWRNORM, POLLWRBAND,
	    POLLRDHUP);
FZ_VALS_DEF(in_mask, IN_ACCESS, IN_MODIFY, IN_ATTRIB, IN_CLOSE_WRITE, IN_CLOSE_NOWRITE, IN_OPEN, IN_MOVED_FROM,
	    IN_MOVED_TO, IN_CREATE, IN_DELETE, IN_DELETE_SELF, IN_MOVE_SELF, IN_ALL_EVENTS, IN_ONLYDIR, IN_DONT_FOLLOW,
	    IN_EXCL_UNLINK, IN_MASK_CREATE, IN_MASK_ADD, IN_ONESHOT);
FZ_VALS_DEF(fan_init, FAN_CLOEXEC, FAN_NONBLOCK, FAN_CLASS_NOTIF, FAN_CLASS_CONTENT, FAN_CLASS_PRE_CONTENT,
	    FAN_UNLIMITED_QUEUE, FAN_UNLIMITED_MARKS, FAN_ENABLE_AUDIT, FAN_REPORT_PIDFD, FAN_REPORT_TID,
	    FAN_REPORT_FID, FAN_REPORT_DIR_FID, FAN_REPORT_NAME, FAN_REPORT_TARGET_FID);
FZ_VALS_DEF(fan_mark, FAN_MARK_ADD, FAN_MARK_REMOVE, FAN_MARK_DONT_FOLLOW, FAN_MARK_ONLYDIR, FAN_MARK_MOUNT,
	    FAN_MARK_IGNORED_MASK, FAN_MARK_IGNORED_SURV_MODIFY, FAN_MARK_FLUSH, FAN_MARK_FILESYSTEM,
	    FAN_MARK_EVICTABLE, FAN_MARK_IGNORE);
FZ_VALS_DEF(fan_events, FAN_ACCESS, FAN_MODIFY, FAN_ATTRIB, FAN_CLOSE_WRITE, FAN_CLOSE_NOWRITE, FAN_OPEN,
	    FAN_MOVED_FROM, FAN_MOVED_TO, FAN_CREATE, FAN_DELETE, FAN_DELETE_SELF, FAN_MOVE_SELF, FAN_OPEN_EXEC,
	    FAN_Q_OVERFLOW, FAN_FS_ERROR, FAN_RENAME, FAN_ONDIR, FAN_EVENT_ON_CHILD);
FZ_VALS_DEF(nonblock_cloexec, O_NONBLOCK, O_CLOEXEC, 1);

static void b_epoll_ctl(struct fz_gen *g, struct fz_call *c)
{
	fz_arg_fd(g, c, 0, FZ_KM(FZ_K_EPOLL));
	fz_arg(c, 1, fz_chance(g, 95) ? 1 + fz_below(g, 3) : fz_word(g));
	fz_arg_fd(g, c, 2, KM_RW | FZ_KM(FZ_K_EPOLL) | FZ_KM(FZ_K_PIDFD));
	__u32 ev = fz_space(g, c, 16);
	fz_put32(c, ev, fz_flags(g, &epoll_events));
	fz_put32(c, ev + 4, 0);
	fz_put64(c, ev + 8, fz_rand(g));
	fz_arg(c, 3, fz_chance(g, 10) ? 0 : fz_ptr_or_bad(g, c, ev, 16));
}

static void b_epoll_wait(struct fz_gen *g, struct fz_call *c)
{
	fz_arg_fd(g, c, 0, FZ_KM(FZ_K_EPOLL));
	__u32 n = fz_int(g, 1, 64);
	fz_arg(c, 1, fz_ptr_or_bad(g, c, fz_space(g, c, 16 * 64), 16 * (n > 64 ? 64 : n)));
	fz_arg(c, 2, n);
	/* At once mostly; otherwise a few milliseconds, or until the alarm. */
	fz_arg(c, 3, fz_chance(g, 80) ? 0 : fz_chance(g, 70) ? fz_below(g, 10) : (__u32)-1);
	if (c->nr == __NR_epoll_pwait) {
		__u32 set = fz_space(g, c, 8);
		fz_put32(c, set, fz_rand(g) & ~((1u << 13) | (1u << 10) | (1u << 6)));
		fz_put32(c, set + 4, 0);
		fz_arg(c, 4, fz_chance(g, 50) ? 0 : set);
		fz_arg(c, 5, 8);
	}
}

static void b_timerfd_settime(struct fz_gen *g, struct fz_call *c)
{
	FZ_VALS_DEF(flags, TFD_TIMER_ABSTIME, TFD_TIMER_CANCEL_ON_SET);
	fz_arg_fd(g, c, 0, FZ_KM(FZ_K_TIMERFD));
	fz_arg(c, 1, fz_flags(g, &flags));
	fz_arg(c, 2, fz_time(g, c, 1));
	fz_arg(c, 3, fz_chance(g, 50) ? 0 : fz_ptr_or_bad(g, c, fz_space(g, c, 32), 32));
}

static void b_signalfd(struct fz_gen *g, struct fz_call *c)
{
	FZ_VALS_DEF(flags, O_NONBLOCK, O_CLOEXEC);
	int s = fz_slot_of(g, FZ_KM(FZ_K_SIGNALFD));
	fz_arg(c, 0, (__u32)-1);
	if (s >= 0 && fz_chance(g, 30))
		fz_arg_slot(c, 0, (unsigned int)s);
	__u32 set = fz_space(g, c, 8);
	fz_put32(c, set, fz_rand(g));
	fz_put32(c, set + 4, fz_rand(g));
	fz_arg(c, 1, fz_ptr_or_bad(g, c, set, 8));
	fz_arg(c, 2, fz_chance(g, 95) ? 8 : fz_word(g));
	fz_arg(c, 3, fz_flags(g, &flags));
	if (c->arg[0] == (__u32)-1 && !(c->refs & 1))
		fz_ret_new(g, c, FZ_K_SIGNALFD, 0);
}

static void b_inotify_add(struct fz_gen *g, struct fz_call *c)
{
	fz_arg_fd(g, c, 0, FZ_KM(FZ_K_INOTIFY));
	fz_arg(c, 1, fz_path(g, c, 0));
	fz_arg(c, 2, fz_flags(g, &in_mask));
}

static void b_fanotify_mark(struct fz_gen *g, struct fz_call *c)
{
	fz_arg_fd(g, c, 0, FZ_KM(FZ_K_FANOTIFY));
	fz_arg(c, 1, fz_flags(g, &fan_mark));
	/* The 64-bit mask in a register pair. */
	fz_arg(c, 2, fz_flags(g, &fan_events));
	fz_arg(c, 3, fz_chance(g, 95) ? 0 : fz_word(g));
	fz_arg_fd(g, c, 4, KM_DIR);
	fz_arg(c, 5, fz_chance(g, 20) ? 0 : fz_path(g, c, 0));
}

static void b_pidfd_open(struct fz_gen *g, struct fz_call *c)
{
	fz_arg_pid(g, c, 0);
	fz_arg(c, 1, fz_chance(g, 70) ? 0 : fz_chance(g, 50) ? O_NONBLOCK : fz_word(g));
	fz_ret_new(g, c, FZ_K_PIDFD, 0);
}

static void b_pidfd_send_signal(struct fz_gen *g, struct fz_call *c)
{
	fz_arg_fd(g, c, 0, FZ_KM(FZ_K_PIDFD));
	fz_arg(c, 1, fz_sig(g));
	__u32 info = fz_space(g, c, 128);
	fz_put_random(g, c, info, 128);
	fz_put32(c, info, c->arg[1]);
	fz_put32(c, info + 8, (__u32)-1);
	fz_arg(c, 2, fz_chance(g, 60) ? 0 : fz_ptr_or_bad(g, c, info, 128));
	fz_arg(c, 3, fz_chance(g, 95) ? 0 : fz_word(g));
}

static void b_pidfd_getfd(struct fz_gen *g, struct fz_call *c)
{
	fz_arg_fd(g, c, 0, FZ_KM(FZ_K_PIDFD));
	fz_arg(c, 1, fz_chance(g, 70) ? 3 + fz_below(g, 40) : fz_word(g));
	fz_arg(c, 2, fz_chance(g, 95) ? 0 : fz_word(g));
	fz_ret_new(g, c, FZ_K_FILE, 0);
}

/* A pollfd array over slots of the pool. */
static __u32 pollfds(struct fz_gen *g, struct fz_call *c, unsigned int n)
{
	__u32 at = fz_space(g, c, 8 * n);
	for (unsigned int i = 0; i < n; i++) {
		int s = fz_slot_of(g, KM_RW | FZ_KM(FZ_K_EPOLL) | FZ_KM(FZ_K_PIDFD));
		if (s >= 0 && fz_chance(g, 90))
			fz_fix_in(c, at + 8 * i, (unsigned int)s, FZ_FIX_IN);
		else
			fz_put32(c, at + 8 * i, fz_chance(g, 50) ? (__u32)-1 : fz_below(g, 64));
		fz_put32(c, at + 8 * i + 4, fz_flags(g, &poll_events) & 0xffff);
	}
	return at;
}

static void b_poll(struct fz_gen *g, struct fz_call *c)
{
	unsigned int n = fz_below(g, 9);
	fz_arg(c, 0, fz_ptr_or_bad(g, c, pollfds(g, c, n), 8 * n));
	fz_arg(c, 1, fz_chance(g, 95) ? n : fz_word(g));
	if (c->nr == __NR_ppoll || c->nr == __NR_ppoll_time32) {
		fz_arg(c, 2, fz_time(g, c, 0));
		__u32 set = fz_space(g, c, 8);
		fz_put32(c, set, fz_rand(g) & ~((1u << 13) | (1u << 10) | (1u << 6)));
		fz_put32(c, set + 4, 0);
		fz_arg(c, 3, fz_chance(g, 50) ? 0 : set);
		fz_arg(c, 4, 8);
	} else {
		fz_arg(c, 2, fz_chance(g, 80) ? 0 : fz_below(g, 10));
	}
}

static void b_select(struct fz_gen *g, struct fz_call *c)
{
	__u32 sets[3];
	for (int i = 0; i < 3; i++) {
		sets[i] = fz_space(g, c, 128);
		fz_put32(c, sets[i], fz_rand(g));
		fz_put32(c, sets[i] + 4, fz_chance(g, 80) ? 0 : fz_rand(g));
	}
	fz_arg(c, 0, fz_chance(g, 80) ? fz_below(g, 64) : fz_int(g, 0, 1024));
	for (int i = 0; i < 3; i++)
		fz_arg(c, 1 + i, fz_chance(g, 30) ? 0 : fz_ptr_or_bad(g, c, sets[i], 128));
	if (c->nr == __NR_pselect6 || c->nr == __NR_pselect6_time32) {
		fz_arg(c, 4, fz_time(g, c, 0));
		fz_arg(c, 5, 0);
	} else {
		__u32 tv = fz_space(g, c, 8);
		fz_put32(c, tv, 0);
		fz_put32(c, tv + 4, fz_chance(g, 70) ? 0 : fz_below(g, 20000));
		fz_arg(c, 4, fz_chance(g, 10) ? 0 : fz_ptr_or_bad(g, c, tv, 8));
	}
}

static void b_io_setup(struct fz_gen *g, struct fz_call *c)
{
	__u32 ctx = fz_space(g, c, 4);
	fz_put32(c, ctx, 0);
	fz_arg(c, 0, fz_int(g, 1, 128));
	fz_arg(c, 1, fz_ptr_or_bad(g, c, ctx, 4));
	fz_out_new(g, c, ctx, FZ_K_AIO, 0);
}

static void aio_ctx(struct fz_gen *g, struct fz_call *c, unsigned int i)
{
	int s = fz_slot_of(g, FZ_KM(FZ_K_AIO));
	if (s >= 0 && fz_chance(g, 90))
		fz_arg_slot(c, i, (unsigned int)s);
	else
		fz_arg(c, i, fz_word(g));
}

static void b_io_submit(struct fz_gen *g, struct fz_call *c)
{
	FZ_VALS_DEF(ops, IOCB_CMD_PREAD, IOCB_CMD_PWRITE, IOCB_CMD_FSYNC, IOCB_CMD_FDSYNC, IOCB_CMD_POLL, IOCB_CMD_NOOP,
		    IOCB_CMD_PREADV, IOCB_CMD_PWRITEV);
	aio_ctx(g, c, 0);
	unsigned int n = fz_below(g, 5);
	__u32 ptrs = fz_space(g, c, 4 * n);
	for (unsigned int i = 0; i < n; i++) {
		__u32 cb = fz_space(g, c, 64), buf = fz_space(g, c, 512);
		__u32 op = fz_pick(g, &ops);
		fz_put64(c, cb, fz_rand(g));
		fz_put32(c, cb + 8, 0);
		fz_put32(c, cb + 12, fz_chance(g, 80) ? 0 : fz_below(g, 32));
		fz_put32(c, cb + 16, (op & 0xffff) | (fz_chance(g, 90) ? 0 : fz_rand(g) << 16));
		int s = fz_slot_of(g, KM_RW);
		if (s >= 0)
			fz_fix_in(c, cb + 20, (unsigned int)s, FZ_FIX_IN);
		else
			fz_put32(c, cb + 20, fz_below(g, 64));
		if (op == IOCB_CMD_PREADV || op == IOCB_CMD_PWRITEV) {
			__u32 total;
			fz_put64(c, cb + 24, fz_iovec(g, c, 2, op == IOCB_CMD_PWRITEV, &total));
			fz_put64(c, cb + 32, 2);
		} else if (op == IOCB_CMD_POLL) {
			fz_put64(c, cb + 24, fz_flags(g, &poll_events));
			fz_put64(c, cb + 32, 0);
		} else {
			fz_put64(c, cb + 24, fz_ptr_or_bad(g, c, buf, 512));
			fz_put64(c, cb + 32, fz_len(g, 512));
		}
		fz_put64(c, cb + 40, fz_chance(g, 80) ? fz_below(g, 8192) : fz_word(g));
		fz_put64(c, cb + 48, 0);
		fz_put32(c, cb + 56, fz_chance(g, 80) ? 0 : IOCB_FLAG_RESFD);
		int e = fz_slot_of(g, FZ_KM(FZ_K_EVENTFD));
		if (e >= 0)
			fz_fix_in(c, cb + 60, (unsigned int)e, FZ_FIX_IN);
		fz_put32(c, ptrs + 4 * i, fz_ptr_or_bad(g, c, cb, 64));
	}
	fz_arg(c, 1, fz_chance(g, 95) ? n : fz_word(g));
	fz_arg(c, 2, fz_ptr_or_bad(g, c, ptrs, 4 * n));
}

static void b_io_getevents(struct fz_gen *g, struct fz_call *c)
{
	aio_ctx(g, c, 0);
	fz_arg(c, 1, fz_int(g, 0, 8));
	fz_arg(c, 2, fz_int(g, 0, 16));
	fz_arg(c, 3, fz_ptr_or_bad(g, c, fz_space(g, c, 32 * 16), 32 * 16));
	fz_arg(c, 4, fz_time(g, c, 0));
	fz_arg(c, 5, 0);
}

static void b_io_cancel(struct fz_gen *g, struct fz_call *c)
{
	aio_ctx(g, c, 0);
	fz_arg(c, 1, FZ_DATA + 64 * fz_below(g, 8));
	fz_arg(c, 2, fz_ptr_or_bad(g, c, fz_space(g, c, 32), 32));
}

static void b_io_destroy(struct fz_gen *g, struct fz_call *c)
{
	aio_ctx(g, c, 0);
}

FZ_TABLE(fz_event_table, "event", {SC(epoll_create1), .weight = 5, ARGS(A_FLAGS(nonblock_cloexec)), .ret = FZ_K_EPOLL},
	 {SC(epoll_create), .weight = 1, ARGS(A_INT(1, 1024)), .ret = FZ_K_EPOLL},
	 {SC(epoll_ctl), .weight = 12, .nargs = 4, .build = b_epoll_ctl},
	 {SC(epoll_wait), .weight = 5, .nargs = 4, .build = b_epoll_wait},
	 {SC(epoll_pwait), .weight = 3, .nargs = 6, .build = b_epoll_wait},
	 {SC(eventfd2), .weight = 4, ARGS(A_WORD, A_FLAGS(nonblock_cloexec)), .ret = FZ_K_EVENTFD},
	 {SC(eventfd), .weight = 1, ARGS(A_WORD), .ret = FZ_K_EVENTFD},
	 {SC(timerfd_create), .weight = 3, ARGS(A_INT(0, 11), A_FLAGS(nonblock_cloexec)), .ret = FZ_K_TIMERFD},
	 {SC(timerfd_settime), .weight = 4, .nargs = 4, .build = b_timerfd_settime},
	 {SC(timerfd_gettime), .weight = 1, ARGS(A_FD(FZ_KM(FZ_K_TIMERFD)), A_OUT(NOLEN, 32))},
	 {SC(timerfd_settime32), .weight = 1, .nargs = 4, .build = b_timerfd_settime},
	 {SC(timerfd_gettime32), .weight = 1, ARGS(A_FD(FZ_KM(FZ_K_TIMERFD)), A_OUT(NOLEN, 16))},
	 {SC(signalfd4), .weight = 4, .nargs = 4, .build = b_signalfd},
	 {SC(signalfd), .weight = 1, .nargs = 3, .build = b_signalfd},
	 {SC(inotify_init1), .weight = 3, ARGS(A_FLAGS(nonblock_cloexec)), .ret = FZ_K_INOTIFY},
	 {SC(inotify_init), .weight = 1, .ret = FZ_K_INOTIFY},
	 {SC(inotify_add_watch), .weight = 6, .nargs = 3, .build = b_inotify_add},
	 {SC(inotify_rm_watch), .weight = 2, ARGS(A_FD(FZ_KM(FZ_K_INOTIFY)), A_INT(1, 16))},
	 {SC(fanotify_init), .weight = 3, ARGS(A_FLAGS(fan_init), A_FLAGS(nonblock_cloexec)), .ret = FZ_K_FANOTIFY},
	 {SC(fanotify_mark), .weight = 5, .nargs = 6, .build = b_fanotify_mark},
	 {SC(pidfd_open), .weight = 4, .nargs = 2, .build = b_pidfd_open},
	 {SC(pidfd_send_signal), .weight = 3, .nargs = 4, .build = b_pidfd_send_signal},
	 {SC(pidfd_getfd), .weight = 2, .nargs = 3, .build = b_pidfd_getfd},
	 {SC(poll), .weight = 4, .nargs = 3, .build = b_poll}, {SC(ppoll), .weight = 3, .nargs = 5, .build = b_poll},
	 {SC(ppoll_time32), .weight = 1, .nargs = 5, .build = b_poll},
	 {SC(select), .weight = 2, .nargs = 5, .build = b_select},
	 {SC(pselect6), .weight = 2, .nargs = 6, .build = b_select},
	 {SC(pselect6_time32), .weight = 1, .nargs = 6, .build = b_select},
	 {SC(io_setup), .weight = 3, .nargs = 2, .build = b_io_setup},
	 {SC(io_submit), .weight = 6, .nargs = 3, .build = b_io_submit},
	 {SC(io_getevents_time32), .weight = 1, .nargs = 5, .build = b_io_getevents},
	 {SC(io_pgetevents), .weight = 3, .nargs = 6, .build = b_io_getevents},
	 {SC(io_pgetevents_time32), .weight = 1, .nargs = 6, .build = b_io_getevents},
	 {SC(io_cancel), .weight = 1, .nargs = 3, .build = b_io_cancel},
	 {SC(io_destroy), .weight = 1, .nargs = 1, .build = b_io_destroy}, );
