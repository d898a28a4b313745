// The restartable sequence events ("rseq" system): the CPU number a
// thread's record was given (one processor: always 0) and the move of an
// interrupted section to its abort handler.
// The events' print arguments are published as written (each format file
// shows their text), so the formatter leaves this file's layout alone.
// clang-format off
#include <ovrin/trace_event_define.h>
#include <ovrin/trace_rseq.h>

DEFINE_TRACEPOINT(rseq_update);
DEFINE_TRACEPOINT_ITER(rseq_update, (struct task_struct * t), (t))
DEFINE_TRACEPOINT(rseq_ip_fixup);
DEFINE_TRACEPOINT_ITER(rseq_ip_fixup,
		       (unsigned long regs_ip, unsigned long start_ip, unsigned long post_commit_offset,
			unsigned long abort_ip),
		       (regs_ip, start_ip, post_commit_offset, abort_ip))

#define RSEQ_UPDATE_FIELDS(F) F(field, "s32", s32, cpu_id, (static_cast<void>(t), 0))
TRACE_CLASS(rseq_update, "rseq", (struct task_struct * t), RSEQ_UPDATE_FIELDS, "cpu_id=%d", REC->cpu_id);
TRACE_EVENT_OF(rseq_update, rseq_update);

#define RSEQ_IP_FIXUP_FIELDS(F)                                                                         \
	F(field, "unsigned long", unsigned long, regs_ip, regs_ip)                                       \
	F(field, "unsigned long", unsigned long, start_ip, start_ip)                                     \
	F(field, "unsigned long", unsigned long, post_commit_offset, post_commit_offset)                 \
	F(field, "unsigned long", unsigned long, abort_ip, abort_ip)
TRACE_CLASS(rseq_ip_fixup, "rseq",
	    (unsigned long regs_ip, unsigned long start_ip, unsigned long post_commit_offset, unsigned long abort_ip),
	    RSEQ_IP_FIXUP_FIELDS, "regs_ip=0x%lx start_ip=0x%lx post_commit_offset=%lu abort_ip=0x%lx",
	    REC->regs_ip, REC->start_ip, REC->post_commit_offset, REC->abort_ip);
TRACE_EVENT_OF(rseq_ip_fixup, rseq_ip_fixup);
// clang-format on
