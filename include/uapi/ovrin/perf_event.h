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
