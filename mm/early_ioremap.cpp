// Early I/O remapping: seven slots of 32 fixmap pages each, lent out to
// start-up code before paging is complete, with strict bookkeeping so that
// every mapping is undone with the size it was made with.
#include <ovrin/bug.h>
#include <ovrin/early_ioremap.h>
#include <ovrin/init.h>
#include <ovrin/mm.h>
#include <ovrin/printk.h>
#include <ovrin/string.h>

extern "C" {
int early_ioremap_debug;
}

namespace {

int after_paging_init;
void *prev_map[FIX_BTMAPS_SLOTS];
unsigned long prev_size[FIX_BTMAPS_SLOTS];
unsigned long slot_virt[FIX_BTMAPS_SLOTS];

constexpr unsigned long MAX_MAP_CHUNK = NR_FIX_BTMAPS << PAGE_SHIFT;

int early_ioremap_debug_setup(char *)
{
	early_ioremap_debug = 1;
	return 0;
}
early_param("early_ioremap_debug", early_ioremap_debug_setup);

void set_btmap(unsigned int idx, phys_addr_t phys, pgprot_t prot)
{
	BUG_ON(after_paging_init);
	__set_fixmap(idx, phys, prot);
}

void *__early_ioremap(phys_addr_t phys_addr, unsigned long size, pgprot_t prot)
{
	int slot = -1;
	for (int i = 0; i < FIX_BTMAPS_SLOTS; i++) {
		if (!prev_map[i]) {
			slot = i;
			break;
		}
	}
	if (WARN(slot < 0, "%s(%pa, %08lx) not found slot\n", __func__, &phys_addr, size))
		return nullptr;

	phys_addr_t last_addr = phys_addr + size - 1;
	if (WARN_ON(!size || last_addr < phys_addr))
		return nullptr;

	prev_size[slot] = size;
	unsigned long offset = phys_addr & ~PAGE_MASK;
	phys_addr &= PAGE_MASK;
	size = PAGE_ALIGN(last_addr + 1) - phys_addr;
	unsigned int nrpages = size >> PAGE_SHIFT;
	if (WARN_ON(nrpages > NR_FIX_BTMAPS))
		return nullptr;

	unsigned int idx = FIX_BTMAP_BEGIN - NR_FIX_BTMAPS * slot;
	for (phys_addr_t p = phys_addr; nrpages--; p += PAGE_SIZE, idx--)
		set_btmap(idx, p, prot);

	WARN(early_ioremap_debug, "%s(%pa, %08lx) [%d] => %08lx + %08lx\n", __func__, &phys_addr, size, slot, offset,
	     slot_virt[slot]);
	prev_map[slot] = reinterpret_cast<void *>(offset + slot_virt[slot]);
	return prev_map[slot];
}

} // namespace

extern "C" void early_ioremap_setup(void)
{
	for (int i = 0; i < FIX_BTMAPS_SLOTS; i++) {
		if (WARN_ON(prev_map[i]))
			break;
	}
	for (int i = 0; i < FIX_BTMAPS_SLOTS; i++)
		slot_virt[i] = __fix_to_virt(FIX_BTMAP_BEGIN - NR_FIX_BTMAPS * i);
}

extern "C" void early_ioremap_reset(void)
{
	// The architecture's shutdown hook has nothing to do here.
	after_paging_init = 1;
}

extern "C" pgprot_t early_memremap_pgprot_adjust(phys_addr_t, unsigned long, pgprot_t prot)
{
	return prot;
}

extern "C" void *early_ioremap(phys_addr_t phys_addr, unsigned long size)
{
	return __early_ioremap(phys_addr, size, FIXMAP_PAGE_IO);
}

extern "C" void *early_memremap(phys_addr_t phys_addr, unsigned long size)
{
	return __early_ioremap(phys_addr, size, early_memremap_pgprot_adjust(phys_addr, size, PAGE_KERNEL));
}

extern "C" void *early_memremap_ro(phys_addr_t phys_addr, unsigned long size)
{
	return __early_ioremap(phys_addr, size, early_memremap_pgprot_adjust(phys_addr, size, PAGE_KERNEL_RO));
}

extern "C" void early_iounmap(void *addr, unsigned long size)
{
	int slot = -1;
	for (int i = 0; i < FIX_BTMAPS_SLOTS; i++) {
		if (prev_map[i] == addr) {
			slot = i;
			break;
		}
	}
	if (WARN(slot < 0, "early_iounmap(%p, %08lx) not found slot\n", addr, size))
		return;
	if (WARN(prev_size[slot] != size, "early_iounmap(%p, %08lx) [%d] size not consistent %08lx\n", addr, size, slot,
		 prev_size[slot]))
		return;
	WARN(early_ioremap_debug, "early_iounmap(%p, %08lx) [%d]\n", addr, size, slot);

	unsigned long virt_addr = reinterpret_cast<unsigned long>(addr);
	if (WARN_ON(virt_addr < __fix_to_virt(FIX_BTMAP_BEGIN)))
		return;
	unsigned long offset = virt_addr & ~PAGE_MASK;
	unsigned int nrpages = PAGE_ALIGN(offset + size) >> PAGE_SHIFT;
	unsigned int idx = FIX_BTMAP_BEGIN - NR_FIX_BTMAPS * slot;
	while (nrpages-- > 0)
		set_btmap(idx--, 0, 0);
	prev_map[slot] = nullptr;
}

extern "C" void early_memunmap(void *addr, unsigned long size)
{
	early_iounmap(addr, size);
}

extern "C" void copy_from_early_mem(void *dest, phys_addr_t src, unsigned long size)
{
	char *d = static_cast<char *>(dest);
	while (size) {
		unsigned long slop = src & ~PAGE_MASK;
		unsigned long clen = size;
		if (clen > MAX_MAP_CHUNK - slop)
			clen = MAX_MAP_CHUNK - slop;
		char *p = static_cast<char *>(early_memremap(src & PAGE_MASK, clen + slop));
		if (!p)
			return;
		memcpy(d, p + slop, clen);
		early_memunmap(p, clen + slop);
		d += clen;
		src += clen;
		size -= clen;
	}
}

// Run at the "late" initcall level: start-up has ended, every early
// mapping should be gone.
extern "C" int check_early_ioremap_leak(void)
{
	int count = 0;
	for (int i = 0; i < FIX_BTMAPS_SLOTS; i++)
		if (prev_map[i])
			count++;
	if (WARN(count,
		 KERN_WARNING "Debug warning: early ioremap leak of %d areas detected.\n"
			      "please boot with early_ioremap_debug and report the dmesg.\n",
		 count))
		return 1;
	return 0;
}
late_initcall(check_early_ioremap_leak);
