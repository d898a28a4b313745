// Stand-in for module requests until process management starts the
// user-mode loader: there is no loader program, so every request gives
// -ENOENT.  The names asked for are kept, the last eight, for tests.
#include <ovrin/compiler.h>
#include <ovrin/errno.h>
#include <ovrin/kmod.h>
#include "kmod.h"
#include <ovrin/sprintf.h>
#include <ovrin/stdarg.h>

extern "C" {
constinit char stub_module_requests[8][64] = {};
constinit unsigned int stub_module_request_count = 0;
}

extern "C" __weak int __request_module(bool, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	vsnprintf(stub_module_requests[stub_module_request_count % 8], sizeof stub_module_requests[0], fmt, args);
	va_end(args);
	stub_module_request_count++;
	return -ENOENT;
}
