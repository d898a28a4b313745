// memremap: physical ranges used as memory.  RAM is reached through the
// linear map (cached); anything else gets a mapping of its own, and RAM is
// never given a second, differently cached alias.
#include <asm/io.h>
#include <ovrin/bug.h>
#include <ovrin/device.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/memremap.h>
#include <ovrin/mm.h>
#include <ovrin/vmalloc.h>

namespace {

// Once per call site, the flag in the bss (the initialised data has no
// byte to spare).
#define iomem_warn_once(cond, ...)              \
	({                                      \
		static bool warned_;            \
		bool c_ = !!(cond);             \
		if (unlikely(c_ && !warned_)) { \
			warned_ = true;         \
			WARN(1, __VA_ARGS__);   \
		}                               \
		unlikely(c_);                   \
	})

void *try_ram_remap(resource_size_t offset, size_t size, unsigned long flags)
{
	unsigned long pfn = PHYS_PFN(offset);
	if (pfn_valid(pfn) && !PageHighMem(pfn_to_page(pfn)) && arch_memremap_can_ram_remap(offset, size, flags))
		return __va(offset);
	return nullptr;
}

void devm_memremap_release(struct device *, void *res)
{
	memunmap(*static_cast<void **>(res));
}

int devm_memremap_match(struct device *, void *res, void *match_data)
{
	return *static_cast<void **>(res) == match_data;
}

} // namespace

extern "C" {

void *memremap(resource_size_t offset, size_t size, unsigned long flags)
{
	int is_ram = region_intersects(offset, size, IORES_SYSTEM_RAM, IORES_DESC_NONE);
	void *addr = nullptr;

	if (!flags)
		return nullptr;
	if (is_ram == REGION_MIXED) {
		iomem_warn_once(1, "memremap attempted on mixed range %pa size: %#lx\n", &offset, (unsigned long)size);
		return nullptr;
	}
	if (flags & MEMREMAP_WB) {
		if (is_ram == REGION_INTERSECTS)
			addr = try_ram_remap(offset, size, flags);
		if (!addr)
			addr = arch_memremap_wb(offset, size);
	}
	// An uncached view of RAM would alias its cached linear map.
	if (!addr && is_ram == REGION_INTERSECTS && flags != MEMREMAP_WB) {
		iomem_warn_once(1, "memremap attempted on ram %pa size: %#lx\n", &offset, (unsigned long)size);
		return nullptr;
	}
	// Write-through is served as write-combining on this platform.
	if (!addr && (flags & (MEMREMAP_WT | MEMREMAP_WC)))
		addr = (void *)ioremap_wc(offset, size);
	return addr;
}
EXPORT_SYMBOL(memremap);

void memunmap(void *addr)
{
	if (is_vmalloc_addr(addr))
		iounmap((volatile void __iomem *)addr);
}
EXPORT_SYMBOL(memunmap);

void *devm_memremap(struct device *dev, resource_size_t offset, size_t size, unsigned long flags)
{
	auto **ptr = static_cast<void **>(devres_alloc(devm_memremap_release, sizeof(void *), GFP_KERNEL));
	if (!ptr)
		return ERR_PTR(-ENOMEM);
	void *addr = memremap(offset, size, flags);
	if (!addr) {
		devres_free(ptr);
		return ERR_PTR(-ENXIO);
	}
	*ptr = addr;
	devres_add(dev, ptr);
	return addr;
}
EXPORT_SYMBOL(devm_memremap);

void devm_memunmap(struct device *dev, void *addr)
{
	WARN_ON(devres_release(dev, devm_memremap_release, devm_memremap_match, addr));
}
EXPORT_SYMBOL(devm_memunmap);

} // extern "C"
