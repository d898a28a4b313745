// Stand-in for the core library's allocated strings (kstrdup family,
// kasprintf family) until the library has them.
//
// The _const forms always copy here (the stand-in does not look for the
// image's read-only data), so kfree_const frees everything it is given.
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>

extern "C" char *kstrndup(const char *s, size_t max, gfp_t gfp)
{
	if (!s)
		return nullptr;
	size_t len = strnlen(s, max);
	char *p = (char *)kmalloc(len + 1, gfp);
	if (p) {
		memcpy(p, s, len);
		p[len] = '\0';
	}
	return p;
}

extern "C" char *kstrdup(const char *s, gfp_t gfp)
{
	return s ? kstrndup(s, strlen(s), gfp) : nullptr;
}

extern "C" const char *kstrdup_const(const char *s, gfp_t gfp)
{
	return kstrdup(s, gfp);
}

extern "C" void kfree_const(const void *x)
{
	kfree(x);
}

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
