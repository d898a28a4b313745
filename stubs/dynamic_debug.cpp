// Stand-in for dynamic debug until it is built: debug messages stay off,
// so a module's call sites are not registered (registering succeeds) and
// no load argument is dynamic debug's.
#include <ovrin/dynamic_debug.h>
#include <ovrin/errno.h>

extern "C" {

int ddebug_add_module(struct _ddebug *, unsigned int, const char *)
{
	return 0;
}

int ddebug_remove_module(const char *)
{
	return 0;
}

int ddebug_dyndbg_module_param_cb(char *, char *, const char *)
{
	return -ENOENT;
}

} // extern "C"
