// Formatted strings in memory of their own: measured once, allocated,
// formatted again; a format without conversions (or exactly "%s") gives a
// constant copy, the text itself when it is in the image's read-only data.
#include <ovrin/bug.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>

extern "C" char *kvasprintf(gfp_t gfp, const char *fmt, va_list ap)
{
	va_list aq;
	va_copy(aq, ap);
	unsigned int first = unsigned(vsnprintf(nullptr, 0, fmt, aq));
	va_end(aq);
	auto *p = static_cast<char *>(__kmalloc_track_caller(first + 1, gfp, _RET_IP_));
	if (!p)
		return nullptr;
	unsigned int second = unsigned(vsnprintf(p, first + 1, fmt, ap));
	WARN(first != second, "different return values (%u and %u) from vsnprintf(\"%s\", ...)", first, second, fmt);
	return p;
}

extern "C" const char *kvasprintf_const(gfp_t gfp, const char *fmt, va_list ap)
{
	if (!strchr(fmt, '%'))
		return kstrdup_const(fmt, gfp);
	if (!strcmp(fmt, "%s"))
		return kstrdup_const(va_arg(ap, const char *), gfp);
	return kvasprintf(gfp, fmt, ap);
}

extern "C" char *kasprintf(gfp_t gfp, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	char *p = kvasprintf(gfp, fmt, ap);
	va_end(ap);
	return p;
}
