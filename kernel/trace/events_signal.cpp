// The signal events ("signal" system): generation (signal, its record's
// errno and code, the target, whether it went to the group, the result)
// and delivery (with the handler and flags of the action).  A sentinel in
// place of a record reads as a kill's (SI_USER) or the kernel's.
// The events' print arguments are published as written (each format file
// shows their text), so the formatter leaves this file's layout alone.
// clang-format off
#include <ovrin/sched.h>
#include <ovrin/signal.h>
#include <ovrin/trace_event_define.h>
#include <ovrin/trace_signal.h>

DEFINE_TRACEPOINT(signal_generate);
DEFINE_TRACEPOINT_ITER(signal_generate,
		       (int sig, struct siginfo *info, struct task_struct *task, int group, int result),
		       (sig, info, task, group, result))
DEFINE_TRACEPOINT(signal_deliver);
DEFINE_TRACEPOINT_ITER(signal_deliver, (int sig, struct siginfo *info, struct k_sigaction *ka), (sig, info, ka))

namespace {

bool sentinel(const struct siginfo *info)
{
	return info == SIG_INFO_USER || info == SIG_INFO_KERNEL;
}

int info_errno(const struct siginfo *info)
{
	return sentinel(info) ? 0 : info->si_errno;
}

int info_code(const struct siginfo *info)
{
	if (info == SIG_INFO_USER)
		return SI_USER;
	if (info == SIG_INFO_KERNEL)
		return SICODE_KERNEL;
	return info->si_code;
}

} // namespace

#define SIGNAL_GENERATE_FIELDS(F)                                                                       \
	F(field, "int", int, sig, sig)                                                                   \
	F(field, "int", int, errno, info_errno(info))                                                    \
	F(field, "int", int, code, info_code(info))                                                      \
	F(comm, comm, task->comm)                                                                       \
	F(field, "pid_t", int, pid, task->pid)                                                           \
	F(field, "int", int, group, group)                                                               \
	F(field, "int", int, result, result)
TRACE_CLASS(signal_generate, "signal",
	    (int sig, struct siginfo *info, struct task_struct *task, int group, int result),
	    SIGNAL_GENERATE_FIELDS, "sig=%d errno=%d code=%d comm=%s pid=%d grp=%d res=%d", REC->sig, REC->errno,
	    REC->code, REC->comm, REC->pid, REC->group, REC->result);
TRACE_EVENT_OF(signal_generate, signal_generate);

#define SIGNAL_DELIVER_FIELDS(F)                                                                        \
	F(field, "int", int, sig, sig)                                                                   \
	F(field, "int", int, errno, info_errno(info))                                                    \
	F(field, "int", int, code, info_code(info))                                                      \
	F(field, "unsigned long", unsigned long, sa_handler, reinterpret_cast<unsigned long>(ka->sa.sa_handler)) \
	F(field, "unsigned long", unsigned long, sa_flags, ka->sa.sa_flags)
TRACE_CLASS(signal_deliver, "signal", (int sig, struct siginfo *info, struct k_sigaction *ka),
	    SIGNAL_DELIVER_FIELDS, "sig=%d errno=%d code=%d sa_handler=%lx sa_flags=%lx", REC->sig, REC->errno,
	    REC->code, REC->sa_handler, REC->sa_flags);
TRACE_EVENT_OF(signal_deliver, signal_deliver);
// clang-format on
