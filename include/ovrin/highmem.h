// Kernel mappings of high-memory pages: the permanent maps of the pkmap
// window below the linear map, with their page-to-address hash.
#pragma once

#include <asm/pgtable.h>
#include <ovrin/compiler.h>
#include <ovrin/mm.h>
#include <ovrin/string.h>
#include <ovrin/uaccess.h>

__BEGIN_DECLS
extern pte_t *pkmap_page_table;
void *kmap_high(struct page *page);
void kunmap_high(struct page *page);
void *kmap_high_get(struct page *page);
void kmap_flush_unused(void);
struct page *kmap_to_page(void *vaddr);
void set_page_address(struct page *page, void *virt);
unsigned long nr_free_highpages(void);
void page_address_init(void);

// Atomic maps (the architecture's fixmap slots).
extern int __kmap_atomic_idx;
void *kmap_atomic_high_prot(struct page *page, pgprot_t prot);
void *kmap_atomic_pfn(unsigned long pfn);
void kunmap_atomic_high(void *kvaddr);
void set_fixmap_pte(unsigned int idx, pte_t pte);
__END_DECLS

// The holder of an atomic map must not sleep: page faults are off until
// the map is released.
inline void *kmap_atomic_prot(struct page *page, pgprot_t prot)
{
	pagefault_disable();
	if (!PageHighMem(page))
		return lowmem_page_address(page);
	return kmap_atomic_high_prot(page, prot);
}

inline void *kmap_atomic(struct page *page)
{
	return kmap_atomic_prot(page, PAGE_KERNEL);
}

// Whether an address may be an atomic or permanent map: anything outside
// the linear map, which has nothing to undo.
inline bool kmap_needs_unmap(const void *addr)
{
	unsigned long a = reinterpret_cast<unsigned long>(addr);
	return a < PAGE_OFFSET || a >= reinterpret_cast<unsigned long>(high_memory);
}

inline void kunmap_atomic(void *addr)
{
	if (kmap_needs_unmap(addr))
		kunmap_atomic_high(addr);
	pagefault_enable();
}

// A high page has no address of its own: it is cleared through an atomic
// map for the time of the clear.
inline void clear_highpage(struct page *page)
{
	if (!PageHighMem(page)) {
		memset(page_address(page), 0, PAGE_SIZE);
		return;
	}
	void *kaddr = kmap_atomic_high_prot(page, PAGE_KERNEL);
	memset(kaddr, 0, PAGE_SIZE);
	kunmap_atomic_high(kaddr);
}

inline void *kmap(struct page *page)
{
	if (!PageHighMem(page))
		return page_address(page);
	return kmap_high(page);
}

inline void kunmap(struct page *page)
{
	if (PageHighMem(page))
		kunmap_high(page);
}
