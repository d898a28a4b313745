// Stand-in for the function tracer's trampolines until tracing is built:
// there are none, so no address is one and none is listed as a symbol.
#include <ovrin/errno.h>
#include <ovrin/ftrace.h>

extern "C" const char *ftrace_mod_address_lookup(unsigned long, unsigned long *, unsigned long *, char **, char *)
{
	return nullptr;
}

extern "C" int ftrace_mod_get_kallsym(unsigned int, unsigned long *, char *, char *, char *, int *)
{
	return -ERANGE;
}

extern "C" int is_ftrace_trampoline(unsigned long)
{
	return 0;
}
