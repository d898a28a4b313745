// Stand-in for the memory core's small string helpers until they are built:
// kstrdup_const always copies (the real one keeps strings of the image's
// read-only data as they are), so kfree_const always frees.
#include "../mm/slab.h"

#include <ovrin/string.h>

extern "C" const char *kstrdup_const(const char *s, gfp_t gfp)
{
	if (!s)
		return nullptr;
	size_t len = strlen(s) + 1;
	char *copy = static_cast<char *>(__kmalloc(len, gfp));
	if (copy)
		memcpy(copy, s, len);
	return copy;
}

extern "C" void kfree_const(const void *x)
{
	kfree(x);
}
