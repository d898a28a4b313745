// What the decompression libraries expect of a C runtime, for their code
// that the front ends reach: memory allocation (kmalloc, or vmalloc for the
// large windows and workspaces) and nothing else; the string functions and
// the stack-protector guard are the kernel's own.  Only start-up code
// decompresses, so every allocation may sleep.
#include <ovrin/gfp.h>
#include <ovrin/mm.h>
#include <ovrin/string.h>

#include "runtime.h"

extern "C" {

void *malloc(size_t size)
{
	return kvmalloc(size, GFP_KERNEL);
}

void *calloc(size_t n, size_t size)
{
	size_t bytes;
	if (__builtin_mul_overflow(n, size, &bytes))
		return nullptr;
	return kvzalloc(bytes, GFP_KERNEL);
}

void free(void *p)
{
	kvfree(p);
}

} // extern "C"
