// Page frames as the library sees them until the page allocator's memory
// map exists: an opaque struct page, page references, the n-th page of a
// run and pinning of user pages.  The stand-ins behind these names are in
// stubs/page.cpp.
#pragma once

#include <asm/memory.h>
#include <ovrin/compiler.h>
#include <ovrin/gfp.h>
#include <ovrin/types.h>

#define PAGE_MASK (~((unsigned long)PAGE_SIZE - 1))
#define PAGE_ALIGN(addr) (((addr) + PAGE_SIZE - 1) & PAGE_MASK)

struct page;

// get_user_pages_fast flags.
#define FOLL_WRITE 0x01

__BEGIN_DECLS
void get_page(struct page *page);
void put_page(struct page *page);
struct page *nth_page(struct page *page, unsigned long n);
struct page *alloc_pages(gfp_t gfp_mask, unsigned int order);
void __free_pages(struct page *page, unsigned int order);
int get_user_pages_fast(unsigned long start, int nr_pages, unsigned int gup_flags, struct page **pages);
__END_DECLS

static inline struct page *alloc_page(gfp_t gfp_mask)
{
	return alloc_pages(gfp_mask, 0);
}
