// Stand-in for call-chain capture: a sample's chain is empty.
#include <ovrin/perf_event.h>

namespace {
struct perf_callchain_entry empty_callchain;
}

extern "C" struct perf_callchain_entry *perf_callchain(struct perf_event *, struct pt_regs *)
{
	return &empty_callchain;
}
