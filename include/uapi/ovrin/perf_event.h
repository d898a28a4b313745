/* Performance events: the attribute block perf_event_open reads, the kinds
 * of event, what samples and reads carry, and the call's flags. */
#pragma once

#include "types.h"

/* Kinds of event (attr.type); registered event sources get 6 and up. */
enum perf_type_id {
	PERF_TYPE_HARDWARE = 0,
	PERF_TYPE_SOFTWARE = 1,
	PERF_TYPE_TRACEPOINT = 2,
	PERF_TYPE_HW_CACHE = 3,
	PERF_TYPE_RAW = 4,
	PERF_TYPE_BREAKPOINT = 5,
	PERF_TYPE_MAX
};

/* Generalised hardware events (attr.config of PERF_TYPE_HARDWARE). */
enum perf_hw_id {
	PERF_COUNT_HW_CPU_CYCLES = 0,
	PERF_COUNT_HW_INSTRUCTIONS = 1,
	PERF_COUNT_HW_CACHE_REFERENCES = 2,
	PERF_COUNT_HW_CACHE_MISSES = 3,
	PERF_COUNT_HW_BRANCH_INSTRUCTIONS = 4,
	PERF_COUNT_HW_BRANCH_MISSES = 5,
	PERF_COUNT_HW_BUS_CYCLES = 6,
	PERF_COUNT_HW_STALLED_CYCLES_FRONTEND = 7,
	PERF_COUNT_HW_STALLED_CYCLES_BACKEND = 8,
	PERF_COUNT_HW_REF_CPU_CYCLES = 9,
	PERF_COUNT_HW_MAX
};

/* Cache events (PERF_TYPE_HW_CACHE): the cache in config bits 0-7, the
 * operation in bits 8-15, the result in bits 16-23. */
enum perf_hw_cache_id {
	PERF_COUNT_HW_CACHE_L1D = 0,
	PERF_COUNT_HW_CACHE_L1I = 1,
	PERF_COUNT_HW_CACHE_LL = 2,
	PERF_COUNT_HW_CACHE_DTLB = 3,
	PERF_COUNT_HW_CACHE_ITLB = 4,
	PERF_COUNT_HW_CACHE_BPU = 5,
	PERF_COUNT_HW_CACHE_NODE = 6,
	PERF_COUNT_HW_CACHE_MAX
};

enum perf_hw_cache_op_id {
	PERF_COUNT_HW_CACHE_OP_READ = 0,
	PERF_COUNT_HW_CACHE_OP_WRITE = 1,
	PERF_COUNT_HW_CACHE_OP_PREFETCH = 2,
	PERF_COUNT_HW_CACHE_OP_MAX
};

enum perf_hw_cache_op_result_id {
	PERF_COUNT_HW_CACHE_RESULT_ACCESS = 0,
	PERF_COUNT_HW_CACHE_RESULT_MISS = 1,
	PERF_COUNT_HW_CACHE_RESULT_MAX
};

/* Software events (attr.config of PERF_TYPE_SOFTWARE). */
enum perf_sw_ids {
	PERF_COUNT_SW_CPU_CLOCK = 0,
	PERF_COUNT_SW_TASK_CLOCK = 1,
	PERF_COUNT_SW_PAGE_FAULTS = 2,
	PERF_COUNT_SW_CONTEXT_SWITCHES = 3,
	PERF_COUNT_SW_CPU_MIGRATIONS = 4,
	PERF_COUNT_SW_PAGE_FAULTS_MIN = 5,
	PERF_COUNT_SW_PAGE_FAULTS_MAJ = 6,
	PERF_COUNT_SW_ALIGNMENT_FAULTS = 7,
	PERF_COUNT_SW_EMULATION_FAULTS = 8,
	PERF_COUNT_SW_DUMMY = 9,
	PERF_COUNT_SW_BPF_OUTPUT = 10,
	PERF_COUNT_SW_MAX
};

/* What a sample record carries (attr.sample_type). */
#define PERF_SAMPLE_IP (1U << 0)
#define PERF_SAMPLE_TID (1U << 1)
#define PERF_SAMPLE_TIME (1U << 2)
#define PERF_SAMPLE_ADDR (1U << 3)
#define PERF_SAMPLE_READ (1U << 4)
#define PERF_SAMPLE_CALLCHAIN (1U << 5)
#define PERF_SAMPLE_ID (1U << 6)
#define PERF_SAMPLE_CPU (1U << 7)
#define PERF_SAMPLE_PERIOD (1U << 8)
#define PERF_SAMPLE_STREAM_ID (1U << 9)
#define PERF_SAMPLE_RAW (1U << 10)
#define PERF_SAMPLE_BRANCH_STACK (1U << 11)
#define PERF_SAMPLE_REGS_USER (1U << 12)
#define PERF_SAMPLE_STACK_USER (1U << 13)
#define PERF_SAMPLE_WEIGHT (1U << 14)
#define PERF_SAMPLE_DATA_SRC (1U << 15)
#define PERF_SAMPLE_IDENTIFIER (1U << 16)
#define PERF_SAMPLE_TRANSACTION (1U << 17)
#define PERF_SAMPLE_REGS_INTR (1U << 18)
#define PERF_SAMPLE_PHYS_ADDR (1U << 19)
#define PERF_SAMPLE_AUX (1U << 20)
#define PERF_SAMPLE_CGROUP (1U << 21)
#define PERF_SAMPLE_MAX (1U << 22)
/* Set by the kernel only: the call chain is taken early, at the interrupt. */
#define __PERF_SAMPLE_CALLCHAIN_EARLY (1ULL << 63)

/* Branch-stack filter (attr.branch_sample_type); the first three are the
 * privilege levels. */
#define PERF_SAMPLE_BRANCH_USER (1U << 0)
#define PERF_SAMPLE_BRANCH_KERNEL (1U << 1)
#define PERF_SAMPLE_BRANCH_HV (1U << 2)
#define PERF_SAMPLE_BRANCH_ANY (1U << 3)
#define PERF_SAMPLE_BRANCH_PLM_ALL (PERF_SAMPLE_BRANCH_USER | PERF_SAMPLE_BRANCH_KERNEL | PERF_SAMPLE_BRANCH_HV)
#define PERF_SAMPLE_BRANCH_MAX (1U << 18)

/* What read() returns (attr.read_format). */
#define PERF_FORMAT_TOTAL_TIME_ENABLED (1U << 0)
#define PERF_FORMAT_TOTAL_TIME_RUNNING (1U << 1)
#define PERF_FORMAT_ID (1U << 2)
#define PERF_FORMAT_GROUP (1U << 3)
#define PERF_FORMAT_LOST (1U << 4)
#define PERF_FORMAT_MAX (1U << 5)

/* The attribute block's sizes: the first published one, and this one. */
#define PERF_ATTR_SIZE_VER0 64
#define PERF_ATTR_SIZE_VER6 120

/* The event's description, 120 bytes in this version; a caller may pass
 * a shorter (from 64) or longer (zero beyond 120) one. */
struct perf_event_attr {
	__u32 type;
	__u32 size;
	__u64 config;
	union {
		__u64 sample_period;
		__u64 sample_freq;
	};
	__u64 sample_type;
	__u64 read_format;
	/* The flag word at 40. */
	__u64 disabled : 1;
	__u64 inherit : 1;
	__u64 pinned : 1;
	__u64 exclusive : 1;
	__u64 exclude_user : 1;
	__u64 exclude_kernel : 1;
	__u64 exclude_hv : 1;
	__u64 exclude_idle : 1;
	__u64 mmap : 1;
	__u64 comm : 1;
	__u64 freq : 1;
	__u64 inherit_stat : 1;
	__u64 enable_on_exec : 1;
	__u64 task : 1;
	__u64 watermark : 1;
	__u64 precise_ip : 2;
	__u64 mmap_data : 1;
	__u64 sample_id_all : 1;
	__u64 exclude_host : 1;
	__u64 exclude_guest : 1;
	__u64 exclude_callchain_kernel : 1;
	__u64 exclude_callchain_user : 1;
	__u64 mmap2 : 1;
	__u64 comm_exec : 1;
	__u64 use_clockid : 1;
	__u64 context_switch : 1;
	__u64 write_backward : 1;
	__u64 namespaces : 1;
	__u64 ksymbol : 1;
	__u64 bpf_event : 1;
	__u64 aux_output : 1;
	__u64 cgroup : 1;
	__u64 text_poke : 1;
	__u64 __reserved_1 : 30;
	union {
		__u32 wakeup_events;
		__u32 wakeup_watermark;
	};
	__u32 bp_type;
	union {
		__u64 bp_addr;
		__u64 kprobe_func;
		__u64 uprobe_path;
		__u64 config1;
	};
	union {
		__u64 bp_len;
		__u64 kprobe_addr;
		__u64 probe_offset;
		__u64 config2;
	};
	__u64 branch_sample_type;
	__u64 sample_regs_user;
	__u32 sample_stack_user;
	__s32 clockid;
	__u64 sample_regs_intr;
	__u32 aux_watermark;
	__u16 sample_max_stack;
	__u16 __reserved_2;
	__u32 aux_sample_size;
	__u32 __reserved_3;
};
__uapi_check(sizeof(struct perf_event_attr) == PERF_ATTR_SIZE_VER6, "perf_event_attr is 120 bytes");
__uapi_check(__builtin_offsetof(struct perf_event_attr, wakeup_events) == 48, "wake-up count at 48");
__uapi_check(__builtin_offsetof(struct perf_event_attr, clockid) == 92, "clockid at 92");
__uapi_check(__builtin_offsetof(struct perf_event_attr, sample_max_stack) == 108, "sample_max_stack at 108");

/* perf_event_open's flags. */
#define PERF_FLAG_FD_NO_GROUP (1UL << 0)
#define PERF_FLAG_FD_OUTPUT (1UL << 1)
#define PERF_FLAG_PID_CGROUP (1UL << 2)
#define PERF_FLAG_FD_CLOEXEC (1UL << 3)

/* ioctls on an event file; the flag makes enable, disable and reset act
 * on the whole group. */
#define PERF_EVENT_IOC_ENABLE 0x2400
#define PERF_EVENT_IOC_DISABLE 0x2401
#define PERF_EVENT_IOC_REFRESH 0x2402
#define PERF_EVENT_IOC_RESET 0x2403
#define PERF_EVENT_IOC_PERIOD 0x40082404
#define PERF_EVENT_IOC_SET_OUTPUT 0x2405
#define PERF_EVENT_IOC_SET_FILTER 0x40042406
#define PERF_EVENT_IOC_ID 0x80042407
#define PERF_EVENT_IOC_SET_BPF 0x40042408
#define PERF_EVENT_IOC_PAUSE_OUTPUT 0x40042409
#define PERF_EVENT_IOC_QUERY_BPF 0xc004240a
#define PERF_EVENT_IOC_MODIFY_ATTRIBUTES 0x4004240b
#define PERF_IOC_FLAG_GROUP 1U

/* Markers in a call chain (perf_callchain_context): the entries after one
 * are addresses of that context.  Negative numbers stored as __u64. */
#define PERF_CONTEXT_HV ((__u64)-32)
#define PERF_CONTEXT_KERNEL ((__u64)-128)
#define PERF_CONTEXT_USER ((__u64)-512)
#define PERF_CONTEXT_GUEST ((__u64)-2048)
#define PERF_CONTEXT_GUEST_KERNEL ((__u64)-2176)
#define PERF_CONTEXT_GUEST_USER ((__u64)-2560)
#define PERF_CONTEXT_MAX ((__u64)-4095)

/* Branch-stack option: the hardware index of the newest entry first. */
#define PERF_SAMPLE_BRANCH_HW_INDEX (1U << 17)

/* The ABI of a register set in a sample. */
#define PERF_SAMPLE_REGS_ABI_NONE 0
#define PERF_SAMPLE_REGS_ABI_32 1

/* Register indexes of sample_regs_user and sample_regs_intr. */
enum perf_event_arm_regs {
	PERF_REG_ARM_R0,
	PERF_REG_ARM_R1,
	PERF_REG_ARM_R2,
	PERF_REG_ARM_R3,
	PERF_REG_ARM_R4,
	PERF_REG_ARM_R5,
	PERF_REG_ARM_R6,
	PERF_REG_ARM_R7,
	PERF_REG_ARM_R8,
	PERF_REG_ARM_R9,
	PERF_REG_ARM_R10,
	PERF_REG_ARM_FP,
	PERF_REG_ARM_IP,
	PERF_REG_ARM_SP,
	PERF_REG_ARM_LR,
	PERF_REG_ARM_PC,
	PERF_REG_ARM_MAX
};

/* The first page of an event's mapping: counter state for readers in
 * user space and the data area's positions.  The data pages follow. */
struct perf_event_mmap_page {
	__u32 version;
	__u32 compat_version;
	/* Odd while index, offset and the times are rewritten. */
	__u32 lock;
	__u32 index;
	__s64 offset;
	__u64 time_enabled;
	__u64 time_running;
	union {
		__u64 capabilities;
		struct {
			__u64 cap_bit0 : 1;
			__u64 cap_bit0_is_deprecated : 1;
			__u64 cap_user_rdpmc : 1;
			__u64 cap_user_time : 1;
			__u64 cap_user_time_zero : 1;
			__u64 cap_user_time_short : 1;
			__u64 cap_____res : 58;
		};
	};
	__u16 pmc_width;
	__u16 time_shift;
	__u32 time_mult;
	__u64 time_offset;
	__u64 time_zero;
	__u32 size;
	__u32 __reserved_1;
	__u64 time_cycles;
	__u64 time_mask;
	__u8 __reserved[928];
	/* Written by the kernel: where the next record goes. */
	__u64 data_head;
	/* Written by the reader of a writable mapping: what it consumed. */
	__u64 data_tail;
	__u64 data_offset;
	__u64 data_size;
	__u64 aux_head;
	__u64 aux_tail;
	__u64 aux_offset;
	__u64 aux_size;
};
__uapi_check(sizeof(struct perf_event_mmap_page) == 1088, "the control page is 1088 bytes");
__uapi_check(__builtin_offsetof(struct perf_event_mmap_page, size) == 72, "size at 72");
__uapi_check(__builtin_offsetof(struct perf_event_mmap_page, data_head) == 1024, "data_head at 1024");

/* Every record in the data area starts with this; size counts the whole
 * record and is a multiple of 8. */
struct perf_event_header {
	__u32 type;
	__u16 misc;
	__u16 size;
};

/* header.misc: where the sampled code ran, and per-record flags. */
#define PERF_RECORD_MISC_CPUMODE_MASK (7 << 0)
#define PERF_RECORD_MISC_CPUMODE_UNKNOWN (0 << 0)
#define PERF_RECORD_MISC_KERNEL (1 << 0)
#define PERF_RECORD_MISC_USER (2 << 0)
#define PERF_RECORD_MISC_HYPERVISOR (3 << 0)
#define PERF_RECORD_MISC_GUEST_KERNEL (4 << 0)
#define PERF_RECORD_MISC_GUEST_USER (5 << 0)
#define PERF_RECORD_MISC_MMAP_DATA (1 << 13)
#define PERF_RECORD_MISC_COMM_EXEC (1 << 13)
#define PERF_RECORD_MISC_FORK_EXEC (1 << 13)
#define PERF_RECORD_MISC_SWITCH_OUT (1 << 13)
#define PERF_RECORD_MISC_EXACT_IP (1 << 14)
#define PERF_RECORD_MISC_SWITCH_OUT_PREEMPT (1 << 14)
#define PERF_RECORD_MISC_MMAP_BUILD_ID (1 << 14)
#define PERF_RECORD_MISC_EXT_RESERVED (1 << 15)

/* Record types (header.type). */
enum perf_event_type {
	PERF_RECORD_MMAP = 1,
	PERF_RECORD_LOST = 2,
	PERF_RECORD_COMM = 3,
	PERF_RECORD_EXIT = 4,
	PERF_RECORD_THROTTLE = 5,
	PERF_RECORD_UNTHROTTLE = 6,
	PERF_RECORD_FORK = 7,
	PERF_RECORD_READ = 8,
	PERF_RECORD_SAMPLE = 9,
	PERF_RECORD_MMAP2 = 10,
	PERF_RECORD_AUX = 11,
	PERF_RECORD_ITRACE_START = 12,
	PERF_RECORD_LOST_SAMPLES = 13,
	PERF_RECORD_SWITCH = 14,
	PERF_RECORD_SWITCH_CPU_WIDE = 15,
	PERF_RECORD_NAMESPACES = 16,
	PERF_RECORD_KSYMBOL = 17,
	PERF_RECORD_BPF_EVENT = 18,
	PERF_RECORD_CGROUP = 19,
	PERF_RECORD_TEXT_POKE = 20,
	PERF_RECORD_MAX
};

/* Flags of a PERF_RECORD_AUX record. */
#define PERF_AUX_FLAG_TRUNCATED 0x01
#define PERF_AUX_FLAG_OVERWRITE 0x02
#define PERF_AUX_FLAG_PARTIAL 0x04
#define PERF_AUX_FLAG_COLLISION 0x08

/* A namespace in a PERF_RECORD_NAMESPACES record: its file system's
 * device and its inode, at these indexes. */
struct perf_ns_link_info {
	__u64 dev;
	__u64 ino;
};

enum {
	NET_NS_INDEX = 0,
	UTS_NS_INDEX = 1,
	IPC_NS_INDEX = 2,
	PID_NS_INDEX = 3,
	USER_NS_INDEX = 4,
	MNT_NS_INDEX = 5,
	CGROUP_NS_INDEX = 6,
	NR_NAMESPACES,
};

/* Kinds of kernel symbol a PERF_RECORD_KSYMBOL announces, and its flag. */
enum perf_record_ksymbol_type {
	PERF_RECORD_KSYMBOL_TYPE_UNKNOWN = 0,
	PERF_RECORD_KSYMBOL_TYPE_BPF = 1,
	PERF_RECORD_KSYMBOL_TYPE_OOL = 2,
	PERF_RECORD_KSYMBOL_TYPE_MAX
};
#define PERF_RECORD_KSYMBOL_FLAGS_UNREGISTER (1 << 0)

/* What a PERF_RECORD_BPF_EVENT reports of a program. */
enum perf_bpf_event_type {
	PERF_BPF_EVENT_UNKNOWN = 0,
	PERF_BPF_EVENT_PROG_LOAD = 1,
	PERF_BPF_EVENT_PROG_UNLOAD = 2,
	PERF_BPF_EVENT_MAX
};
