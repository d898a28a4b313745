/* Restartable sequences: the record a thread registers (the kernel writes
 * the CPU into it) and the descriptor of a critical section. */
#pragma once

#include "types.h"

#define RSEQ_CPU_ID_UNINITIALIZED -1
#define RSEQ_CPU_ID_REGISTRATION_FAILED -2

/* rseq's flags: unregister. */
#define RSEQ_FLAG_UNREGISTER 1

/* What does not restart a section. */
#define RSEQ_CS_FLAG_NO_RESTART_ON_PREEMPT 1
#define RSEQ_CS_FLAG_NO_RESTART_ON_SIGNAL 2
#define RSEQ_CS_FLAG_NO_RESTART_ON_MIGRATE 4

/* A section: [start_ip, start_ip + post_commit_offset); abort_ip is
 * preceded by the registered signature. */
struct rseq_cs {
	__u32 version;
	__u32 flags;
	__u64 start_ip;
	__u64 post_commit_offset;
	__u64 abort_ip;
} __attribute__((aligned(32)));

struct rseq {
	__u32 cpu_id_start;
	__u32 cpu_id;
	__u64 rseq_cs;
	__u32 flags;
} __attribute__((aligned(32)));

__uapi_check(sizeof(struct rseq) == 32, "rseq is 32 bytes");
__uapi_check(sizeof(struct rseq_cs) == 32, "rseq_cs is 32 bytes");
