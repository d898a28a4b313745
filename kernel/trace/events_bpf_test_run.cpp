// The test-run event: what handing a program's output back returned.
#include <ovrin/trace_bpf_test_run.h>
#include <ovrin/trace_event_define.h>

DEFINE_TRACEPOINT(bpf_test_finish);
DEFINE_TRACEPOINT_ITER(bpf_test_finish, (int *err), (err))

#define BPF_TEST_FINISH_FIELDS(F) F(field, "int", int, err, *err)
TRACE_CLASS(bpf_test_finish, "bpf_test_run", (int *err), BPF_TEST_FINISH_FIELDS, "bpf_test_finish with err=%d",
	    REC->err);
TRACE_EVENT_OF(bpf_test_finish, bpf_test_finish);
