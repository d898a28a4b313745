// The signal trace events ("signal" system): a signal generated for a
// task, with what became of it, and a signal taken for delivery with the
// action that applies.
// The events' print arguments are published as written (each format file
// shows their text), so the formatter leaves this file's layout alone.
// clang-format off
#pragma once

#include <ovrin/tracepoint.h>

struct siginfo;
struct task_struct;
struct k_sigaction;

// What became of a generated signal (signal_generate's result).
enum {
	TRACE_SIGNAL_DELIVERED,
	TRACE_SIGNAL_IGNORED,
	TRACE_SIGNAL_ALREADY_PENDING,
	TRACE_SIGNAL_OVERFLOW_FAIL,
	TRACE_SIGNAL_LOSE_INFO,
};

// info may be one of the sentinels SIG_INFO_USER and SIG_INFO_KERNEL.
DECLARE_TRACE_EVENT(signal_generate,
		    (int sig, struct siginfo *info, struct task_struct *task, int group, int result),
		    (sig, info, task, group, result))
DECLARE_TRACE_EVENT(signal_deliver, (int sig, struct siginfo *info, struct k_sigaction *ka), (sig, info, ka))
// clang-format on
