// The test-run trace event ("bpf_test_run" system): the result of handing
// a test run's output back to its caller.
#pragma once

#include <ovrin/tracepoint.h>

DECLARE_TRACE_EVENT(bpf_test_finish, (int *err), (err))
