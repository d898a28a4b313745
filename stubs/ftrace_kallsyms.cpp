// Stand-in for the function tracer's trampolines until tracing's clients
// are built: there are none, so no address is one.
#include <ovrin/ftrace.h>

extern "C" int is_ftrace_trampoline(unsigned long)
{
	return 0;
}
