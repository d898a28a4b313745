// Stand-in for running flow-dissector programs until their context
// conversion exists: no program can be attached, and one run anyway
// answers "not handled" (false), so the built-in dissector decides.
#include <ovrin/flow_dissector.h>

extern "C" bool bpf_flow_dissect(struct bpf_prog *, struct bpf_flow_dissector *, __be16, int, int, unsigned int)
{
	return false;
}
