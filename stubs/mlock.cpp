// Stand-in for locking pages in memory until it is built: a page found in
// a locked area is marked mlocked (counted once); clearing the mark only
// drops the flag and count; unlocking an area's pages does nothing (no
// page of this system is mlocked but through the first path); every task
// may lock memory.
#include <ovrin/mlock.h>
#include <ovrin/mm.h>
#include <ovrin/vmstat.h>

extern "C" {

void mlock_vma_page(struct page *page)
{
	if (!TestSetPageMlocked(page))
		mod_zone_page_state(page_zone(page), NR_MLOCK, 1);
}

void clear_page_mlock(struct page *page)
{
	if (TestClearPageMlocked(page))
		mod_zone_page_state(page_zone(page), NR_MLOCK, -1);
}

void munlock_vma_page(struct page *page)
{
	clear_page_mlock(page);
}

void munlock_vma_pages_range(struct vm_area_struct *, unsigned long, unsigned long)
{
}

bool can_do_mlock(void)
{
	return true;
}

} // extern "C"
