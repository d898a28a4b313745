// The restartable sequences' trace events ("rseq" system): the CPU number
// written to a thread's record, and a critical section restarted at its
// abort handler.
#pragma once

#include <ovrin/tracepoint.h>

struct task_struct;

DECLARE_TRACE_EVENT(rseq_update, (struct task_struct * t), (t))
DECLARE_TRACE_EVENT(rseq_ip_fixup,
		    (unsigned long regs_ip, unsigned long start_ip, unsigned long post_commit_offset,
		     unsigned long abort_ip),
		    (regs_ip, start_ip, post_commit_offset, abort_ip))
