// Stand-in for the boot memory allocator until it is built: nothing can be
// allocated.  Weak, so the real allocator's definitions win once linked.
#include <ovrin/compiler.h>
#include <ovrin/types.h>

extern "C" __weak void *memblock_alloc_try_nid(phys_addr_t, phys_addr_t, phys_addr_t, phys_addr_t, int)
{
	return nullptr;
}

extern "C" __weak int memblock_free(phys_addr_t, phys_addr_t)
{
	return 0;
}
