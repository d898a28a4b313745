// Stand-in for page descriptors, page references, page allocation, the
// high-memory maps and user-page pinning until the page allocator and the
// address-space code exist.
//
// Without a memory map, a struct page pointer stands for the address of its
// 4 KiB frame: mapping a page returns that address, the n-th page of a run
// is n frames further, and pinning a user page (user addresses are physical
// with the MMU off) gives its frame.  References are not counted.  Pages are
// allocated from a small pool and come back when freed.
#include <asm/uaccess.h>
#include <ovrin/highmem.h>
#include <ovrin/irqflags.h>
#include <ovrin/mm.h>
#include <ovrin/string.h>

namespace {

constexpr unsigned POOL_PAGES = 8;
// Aligned by hand: a page-aligned object would align the whole bss.
u8 pool_raw[(POOL_PAGES + 1) * PAGE_SIZE];
bool pool_used[POOL_PAGES];

u8 *pool_page(unsigned k)
{
	unsigned long base = (reinterpret_cast<unsigned long>(pool_raw) + PAGE_SIZE - 1) & PAGE_MASK;
	return reinterpret_cast<u8 *>(base + k * PAGE_SIZE);
}

} // namespace

extern "C" void get_page(struct page *)
{
}

extern "C" void put_page(struct page *)
{
}

extern "C" struct page *nth_page(struct page *page, unsigned long n)
{
	return reinterpret_cast<struct page *>(reinterpret_cast<unsigned long>(page) + n * PAGE_SIZE);
}

extern "C" struct page *alloc_pages(gfp_t gfp_mask, unsigned int order)
{
	if (order)
		return nullptr;
	ovrin::irq_save_guard guard;
	for (unsigned k = 0; k < POOL_PAGES; k++)
		if (!pool_used[k]) {
			pool_used[k] = true;
			if (gfp_mask & __GFP_ZERO)
				memset(pool_page(k), 0, PAGE_SIZE);
			return reinterpret_cast<struct page *>(pool_page(k));
		}
	return nullptr;
}

extern "C" void __free_pages(struct page *page, unsigned int)
{
	ovrin::irq_save_guard guard;
	for (unsigned k = 0; k < POOL_PAGES; k++)
		if (reinterpret_cast<struct page *>(pool_page(k)) == page)
			pool_used[k] = false;
}

extern "C" void *kmap(struct page *page)
{
	return page;
}

extern "C" void kunmap(struct page *)
{
}

extern "C" void *kmap_atomic(struct page *page)
{
	return page;
}

extern "C" void kunmap_atomic(void *)
{
}

// Pins the frames under [start, start + nr_pages pages) when that range is
// user memory below the address limit; the number pinned or -EFAULT.
extern "C" int get_user_pages_fast(unsigned long start, int nr_pages, unsigned int, struct page **pages)
{
	if (nr_pages <= 0)
		return 0;
	start &= PAGE_MASK;
	if (!access_ok(reinterpret_cast<const void __user *>(start), static_cast<unsigned long>(nr_pages) * PAGE_SIZE))
		return -EFAULT;
	for (int k = 0; k < nr_pages; k++)
		pages[k] = reinterpret_cast<struct page *>(start + k * PAGE_SIZE);
	return nr_pages;
}
