// SLUB: the hardened user copy's check of a copy touching a slab object:
// it must lie inside the object's region the cache lets user copies reach
// (its usercopy window), or, where the fallback is allowed, inside the
// object, with a warning.
#include "slab.h"

#include <ovrin/mm.h>
#include <ovrin/reciprocal_div.h>
#include <ovrin/uaccess.h>

void __check_heap_object(const void *ptr, unsigned long n, struct page *page, bool to_user)
{
	struct kmem_cache *s = page->slab_cache;
	const u8 *start = static_cast<const u8 *>(page_address(page));
	const u8 *p = static_cast<const u8 *>(ptr);

	if (p < start)
		usercopy_abort("SLUB object not in SLUB page?!", nullptr, to_user, 0, n);

	// The slot's index by the cache's reciprocal: no division on this
	// processor, on a path every user copy of a heap object takes.
	u32 from_start = u32(p - start);
	unsigned long offset = from_start - reciprocal_divide(from_start, s->reciprocal_size) * s->size;
	if (offset >= s->useroffset && offset - s->useroffset <= s->usersize &&
	    n <= s->useroffset - offset + s->usersize)
		return;

	if (usercopy_fallback) {
		unsigned long object_size = __ksize(ptr);
		if (offset <= object_size && n <= object_size - offset) {
			usercopy_warn("SLUB object", s->name, to_user, offset, n);
			return;
		}
	}
	usercopy_abort("SLUB object", s->name, to_user, offset, n);
}
