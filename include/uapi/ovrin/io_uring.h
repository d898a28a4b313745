/* io_uring: the records a program shares with the kernel through an
 * instance's rings, the set-up parameters and the flags and opcodes.
 *
 * The ring memory (mapped at IORING_MAP_SQ_RING, and again at
 * IORING_MAP_CQ_RING) is one block: the header words below, the CQE array
 * at 48, then the SQ index array right after the CQEs.  The SQE array is
 * a block of its own (IORING_MAP_SQES). */
#pragma once

#include "types.h"

struct io_uring_sqe {
	__u8 opcode;
	__u8 flags;
	__u16 ioprio;
	__s32 fd;
	union {
		__u64 off;
		__u64 addr2;
	};
	union {
		__u64 addr;
		__u64 splice_off_in;
	};
	__u32 len;
	union {
		__u32 rw_flags;
		__u32 fsync_flags;
		__u16 poll_events;
		__u32 poll32_events;
		__u32 sync_range_flags;
		__u32 msg_flags;
		__u32 timeout_flags;
		__u32 accept_flags;
		__u32 cancel_flags;
		__u32 open_flags;
		__u32 statx_flags;
		__u32 fadvise_advice;
		__u32 splice_flags;
		__u32 rename_flags;
		__u32 unlink_flags;
		__u32 hardlink_flags;
	};
	__u64 user_data;
	union {
		__u16 buf_index;
		__u16 buf_group;
	} __attribute__((packed));
	__u16 personality;
	union {
		__s32 splice_fd_in;
		__u32 file_index;
	};
	__u64 __pad2[2];
};

struct io_uring_cqe {
	__u64 user_data;
	__s32 res;
	__u32 flags;
};

struct io_sqring_offsets {
	__u32 head;
	__u32 tail;
	__u32 ring_mask;
	__u32 ring_entries;
	__u32 flags;
	__u32 dropped;
	__u32 array;
	__u32 resv1;
	__u64 resv2;
};

struct io_cqring_offsets {
	__u32 head;
	__u32 tail;
	__u32 ring_mask;
	__u32 ring_entries;
	__u32 overflow;
	__u32 cqes;
	__u32 flags;
	__u32 resv1;
	__u64 resv2;
};

struct io_uring_params {
	__u32 sq_entries;
	__u32 cq_entries;
	__u32 flags;
	__u32 sq_thread_cpu;
	__u32 sq_thread_idle;
	__u32 features;
	__u32 wq_fd;
	__u32 resv[3];
	struct io_sqring_offsets sq_off;
	struct io_cqring_offsets cq_off;
};

struct io_uring_getevents_arg {
	__u64 sigmask;
	__u32 sigmask_sz;
	__u32 pad;
	__u64 ts;
};

/* Set-up flags. */
#define IORING_SETUP_POLLED_IO 0x1U
#define IORING_SETUP_SQ_THREAD 0x2U
#define IORING_SETUP_SQ_THREAD_CPU 0x4U
#define IORING_SETUP_CQ_SIZE 0x8U
#define IORING_SETUP_CLAMP_SIZES 0x10U
#define IORING_SETUP_SHARE_BACKEND 0x20U
#define IORING_SETUP_START_DISABLED 0x40U

/* Features: every instance has them all. */
#define IORING_FEAT_ONE_MAPPING 0x1U
#define IORING_FEAT_CQE_NEVER_DROPPED 0x2U
#define IORING_FEAT_SQE_CONSUMED_AT_SUBMIT 0x4U
#define IORING_FEAT_FILE_POSITION 0x8U
#define IORING_FEAT_SUBMITTER_CREDS 0x10U
#define IORING_FEAT_POLL_ARMING 0x20U
#define IORING_FEAT_POLL_EVENTS_32 0x40U
#define IORING_FEAT_SQ_THREAD_ANY_FILE 0x80U
#define IORING_FEAT_ENTER_EXT_ARG 0x100U
#define IORING_FEAT_TASK_WORKERS 0x200U
#define IORING_FEAT_RESOURCE_TAGS 0x400U

/* SQE flags. */
#define IOSQE_FIXED_FILE_BIT 0
#define IOSQE_IO_DRAIN_BIT 1
#define IOSQE_IO_LINK_BIT 2
#define IOSQE_IO_HARDLINK_BIT 3
#define IOSQE_ASYNC_BIT 4
#define IOSQE_BUFFER_SELECT_BIT 5
#define IOSQE_FIXED_FILE (1U << IOSQE_FIXED_FILE_BIT)
#define IOSQE_IO_DRAIN (1U << IOSQE_IO_DRAIN_BIT)
#define IOSQE_IO_LINK (1U << IOSQE_IO_LINK_BIT)
#define IOSQE_IO_HARDLINK (1U << IOSQE_IO_HARDLINK_BIT)
#define IOSQE_ASYNC (1U << IOSQE_ASYNC_BIT)
#define IOSQE_BUFFER_SELECT (1U << IOSQE_BUFFER_SELECT_BIT)

/* io_uring_enter flags. */
#define IORING_ENTER_WAIT_EVENTS 0x1U
#define IORING_ENTER_WAKE_SQ_THREAD 0x2U
#define IORING_ENTER_WAIT_SQ_SPACE 0x4U
#define IORING_ENTER_EXTENDED_ARG 0x8U

/* Ring flags: sq_flags (kernel), cq_flags (program). */
#define IORING_SQ_THREAD_SLEEPING 0x1U
#define IORING_SQ_CQ_OVERFLOWED 0x2U
#define IORING_CQ_EVENTFD_OFF 0x1U

/* CQE flags. */
#define IORING_CQE_F_HAS_BUFFER 0x1U
#define IORING_CQE_F_MORE_TO_COME 0x2U
#define IORING_CQE_BUFFER_SHIFT 16

/* timeout_flags of TIMEOUT, TIMEOUT_REMOVE and LINK_TIMEOUT. */
#define IORING_TIMEOUT_ABSOLUTE 0x1U
#define IORING_TIMEOUT_MODIFY 0x2U
#define IORING_TIMEOUT_CLOCK_BOOTTIME 0x4U
#define IORING_TIMEOUT_CLOCK_REALTIME 0x8U
#define IORING_TIMEOUT_MODIFY_LINKED 0x10U

/* POLL_ADD's and POLL_REMOVE's len. */
#define IORING_POLL_MULTISHOT 0x1U
#define IORING_POLL_MODIFY_EVENTS 0x2U
#define IORING_POLL_MODIFY_USER_DATA 0x4U

/* fsync_flags; splice_flags' bit for a registered input file. */
#define IORING_FSYNC_DATA_ONLY 0x1U
#define SPLICE_F_FD_IN_FIXED (1U << 31)

/* mmap offsets. */
#define IORING_MAP_SQ_RING 0ULL
#define IORING_MAP_CQ_RING 0x8000000ULL
#define IORING_MAP_SQES 0x10000000ULL

#define IORING_SQ_ENTRIES_MAX 32768U
#define IORING_CQ_ENTRIES_MAX 65536U

/* Where the ring header's words sit in the ring memory. */
#define IORING_RING_SQ_HEAD 0
#define IORING_RING_SQ_TAIL 4
#define IORING_RING_CQ_HEAD 8
#define IORING_RING_CQ_TAIL 12
#define IORING_RING_SQ_MASK 16
#define IORING_RING_CQ_MASK 20
#define IORING_RING_SQ_ENTRIES 24
#define IORING_RING_CQ_ENTRIES 28
#define IORING_RING_SQ_DROPPED 32
#define IORING_RING_SQ_FLAGS 36
#define IORING_RING_CQ_FLAGS 40
#define IORING_RING_CQ_OVERFLOW 44
#define IORING_RING_CQES 48

enum {
	IORING_OP_NOP,
	IORING_OP_READV,
	IORING_OP_WRITEV,
	IORING_OP_FSYNC,
	IORING_OP_READ_FIXED,
	IORING_OP_WRITE_FIXED,
	IORING_OP_POLL_ADD,
	IORING_OP_POLL_REMOVE,
	IORING_OP_SYNC_FILE_RANGE,
	IORING_OP_SENDMSG,
	IORING_OP_RECVMSG,
	IORING_OP_TIMEOUT,
	IORING_OP_TIMEOUT_REMOVE,
	IORING_OP_ACCEPT,
	IORING_OP_ASYNC_CANCEL,
	IORING_OP_LINK_TIMEOUT,
	IORING_OP_CONNECT,
	IORING_OP_FALLOCATE,
	IORING_OP_OPENAT,
	IORING_OP_CLOSE,
	IORING_OP_FILES_UPDATE,
	IORING_OP_STATX,
	IORING_OP_READ,
	IORING_OP_WRITE,
	IORING_OP_FADVISE,
	IORING_OP_MADVISE,
	IORING_OP_SEND,
	IORING_OP_RECV,
	IORING_OP_OPENAT2,
	IORING_OP_EPOLL_CTL,
	IORING_OP_SPLICE,
	IORING_OP_PROVIDE_BUFFERS,
	IORING_OP_REMOVE_BUFFERS,
	IORING_OP_TEE,
	IORING_OP_SHUTDOWN,
	IORING_OP_RENAMEAT,
	IORING_OP_UNLINKAT,

	IORING_OP_LAST,
};

/* io_uring_register opcodes. */
enum {
	IORING_REGISTER_BUFFERS = 0,
	IORING_UNREGISTER_BUFFERS = 1,
	IORING_REGISTER_FILES = 2,
	IORING_UNREGISTER_FILES = 3,
	IORING_REGISTER_EVENTFD = 4,
	IORING_UNREGISTER_EVENTFD = 5,
	IORING_REGISTER_FILES_UPDATE = 6,
	IORING_REGISTER_EVENTFD_ASYNC = 7,
	IORING_REGISTER_PROBE = 8,
	IORING_REGISTER_PERSONALITY = 9,
	IORING_UNREGISTER_PERSONALITY = 10,
	IORING_REGISTER_RESTRICTIONS = 11,
	IORING_REGISTER_ENABLE_RINGS = 12,
	IORING_REGISTER_FILES2 = 13,
	IORING_REGISTER_FILES_UPDATE2 = 14,
	IORING_REGISTER_BUFFERS2 = 15,
	IORING_REGISTER_BUFFERS_UPDATE = 16,
	IORING_REGISTER_IOWQ_AFF = 17,
	IORING_UNREGISTER_IOWQ_AFF = 18,
	IORING_REGISTER_IOWQ_MAX_WORKERS = 19,

	IORING_REGISTER_LAST
};

#define IORING_PROBE_OP_SUPPORTED 0x1U

/* Registered files and buffers: kinds, the "leave the slot" descriptor
 * of an update, and the records of the tagged variants. */
#define IORING_RSRC_FILE 0
#define IORING_RSRC_BUFFER 1
#define IORING_FILE_INDEX_SKIP (-2)

struct io_uring_rsrc_register {
	__u32 nr;
	__u32 resv;
	__u64 resv2;
	__u64 data;
	__u64 tags;
};

struct io_uring_rsrc_update {
	__u32 offset;
	__u32 resv;
	__u64 data;
};

struct io_uring_rsrc_update2 {
	__u32 offset;
	__u32 resv;
	__u64 data;
	__u64 tags;
	__u32 nr;
	__u32 resv2;
};

struct io_uring_probe_op {
	__u8 op;
	__u8 resv;
	__u16 flags;
	__u32 resv2;
};

struct io_uring_probe {
	__u8 last_op;
	__u8 ops_len;
	__u16 resv;
	__u32 resv2[3];
	struct io_uring_probe_op ops[];
};

struct io_uring_restriction {
	__u16 opcode;
	union {
		__u8 register_op;
		__u8 sqe_op;
		__u8 sqe_flags;
	};
	__u8 resv;
	__u32 resv2[3];
};

enum {
	IORING_RESTRICTION_REGISTER_OP = 0,
	IORING_RESTRICTION_SQE_OP = 1,
	IORING_RESTRICTION_SQE_FLAGS_ALLOWED = 2,
	IORING_RESTRICTION_SQE_FLAGS_REQUIRED = 3,

	IORING_RESTRICTION_LAST
};
