// Stand-in for the object allocator until it is built: a 64 KiB arena
// handed out in 8-byte aligned pieces that are never reused.
#include <ovrin/slab.h>
#include <ovrin/string.h>

namespace {

constexpr size_t ARENA_SIZE = 64 * 1024;
alignas(8) u8 arena[ARENA_SIZE];
size_t used;

} // namespace

extern "C" void *__kmalloc(size_t size, gfp_t flags)
{
	if (!size)
		return ZERO_SIZE_PTR;
	size_t rounded = (size + 7) & ~size_t(7);
	if (rounded < size || rounded > ARENA_SIZE - used)
		return nullptr;
	void *p = arena + used;
	used += rounded;
	if (flags & __GFP_ZERO)
		memset(p, 0, size);
	return p;
}

extern "C" void kfree(const void *)
{
}

// The arena works from the first instruction.
extern "C" bool slab_is_available(void)
{
	return true;
}
