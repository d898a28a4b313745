// Pointer-array concatenation.
#include <ovrin/limits.h>
#include <ovrin/memcat_p.h>
#include <ovrin/slab.h>

extern "C" void **__memcat_p(void **a, void **b)
{
	void **p = a;
	size_t nr = 0;
	while (*p++)
		nr++;
	p = b;
	while (*p++)
		nr++;
	// The terminator too; a count that does not fit fails the allocation.
	if (nr >= INT_MAX / sizeof(void *))
		return nullptr;
	auto **cat = static_cast<void **>(kmalloc_array(nr + 1, sizeof(void *), GFP_KERNEL));
	if (!cat)
		return nullptr;
	void **out = cat;
	for (p = a; *p; p++)
		*out++ = *p;
	for (p = b; *p; p++)
		*out++ = *p;
	*out = nullptr;
	return cat;
}
