// Stand-in for the out-of-memory fault path until the OOM killer is
// built: an out-of-memory fault only counts.
#include <ovrin/mm_fault.h>

#include "mm_fault.h"

extern "C" {

constinit struct stub_expand_record stub_expand = {};

void pagefault_out_of_memory(void)
{
	stub_expand.oom_calls++;
}

} // extern "C"
