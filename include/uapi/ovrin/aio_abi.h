/* Asynchronous I/O: the control block a program submits (64 bytes), the
 * completion record the ring holds (32 bytes), the request kinds and the
 * flags.  A context is the user address of its ring. */
#pragma once

#include "types.h"

typedef unsigned long aio_context_t;

#define IOCB_CMD_PREAD 0
#define IOCB_CMD_PWRITE 1
#define IOCB_CMD_FSYNC 2
#define IOCB_CMD_FDSYNC 3
#define IOCB_CMD_POLL 5
#define IOCB_CMD_NOOP 6
#define IOCB_CMD_PREADV 7
#define IOCB_CMD_PWRITEV 8

/* aio_flags: signal the eventfd aio_resfd; use aio_reqprio. */
#define IOCB_FLAG_RESFD 0x1
#define IOCB_FLAG_IOPRIO 0x2

/* aio_rw_flags. */
#define RWF_HIPRI 0x1
#define RWF_DSYNC 0x2
#define RWF_SYNC 0x4
#define RWF_NOWAIT 0x8
#define RWF_APPEND 0x10

struct io_event {
	__u64 data;
	__u64 obj;
	__s64 res;
	__s64 res2;
};

struct iocb {
	__u64 aio_data;
	__u32 aio_key;
	__s32 aio_rw_flags;
	__u16 aio_lio_opcode;
	__s16 aio_reqprio;
	__u32 aio_fildes;
	__u64 aio_buf;
	__u64 aio_nbytes;
	__s64 aio_offset;
	__u64 aio_reserved2;
	__u32 aio_flags;
	__u32 aio_resfd;
};

/* io_pgetevents' signal mask argument. */
struct __aio_sigset {
	const void *sigmask;
	__kernel_size_t sigsetsize;
};

__uapi_check(sizeof(struct io_event) == 32, "io_event");
__uapi_check(sizeof(struct iocb) == 64, "iocb");
