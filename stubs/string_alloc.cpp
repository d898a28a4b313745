// Stand-in for the core library's formatted allocated strings (kasprintf
// family) until the library has them.  kvasprintf_const always copies.
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>

extern "C" char *kvasprintf(gfp_t gfp, const char *fmt, va_list args)
{
	va_list copy;
	va_copy(copy, args);
	int len = vsnprintf(nullptr, 0, fmt, copy);
	va_end(copy);
	char *p = (char *)kmalloc(len + 1, gfp);
	if (p)
		vsnprintf(p, len + 1, fmt, args);
	return p;
}

extern "C" const char *kvasprintf_const(gfp_t gfp, const char *fmt, va_list args)
{
	return kvasprintf(gfp, fmt, args);
}

extern "C" char *kasprintf(gfp_t gfp, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	char *p = kvasprintf(gfp, fmt, args);
	va_end(args);
	return p;
}
