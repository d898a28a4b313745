// Bitmaps whose words come from the object allocator.
#include <ovrin/bitmap.h>
#include <ovrin/slab.h>

extern "C" unsigned long *bitmap_alloc(unsigned int nbits, gfp_t flags)
{
	return static_cast<unsigned long *>(kmalloc_array(BITS_TO_LONGS(nbits), sizeof(unsigned long), flags));
}

extern "C" unsigned long *bitmap_zalloc(unsigned int nbits, gfp_t flags)
{
	return bitmap_alloc(nbits, flags | __GFP_ZERO);
}

extern "C" void bitmap_free(const unsigned long *bitmap)
{
	kfree(bitmap);
}
