// The use counts of swap slots: one byte per slot up to 62 references,
// continuation pages beyond (a digit per page, carried and borrowed like a
// written number), the swap cache's hold, and freeing a slot's cached page
// when nothing else uses the slot.
#include "internal.h"

#include <ovrin/bug.h>
#include <ovrin/errno.h>
#include <ovrin/highmem.h>
#include <ovrin/pagemap.h>
#include <ovrin/rcupdate.h>
#include <ovrin/vmalloc.h>
#include <ovrin/writeback.h>

using namespace swap_detail;

namespace {

// Drops one reference of the given kind from a slot's byte (lock held);
// the new byte, 0 when nothing holds the slot any more.
unsigned char __swap_entry_free_locked(struct swap_info_struct *p, unsigned long offset, unsigned char usage)
{
	unsigned char count = p->swap_map[offset];
	unsigned char has_cache = count & SWAP_CACHE_BIT;
	count &= ~SWAP_CACHE_BIT;

	if (usage == SWAP_CACHE_BIT) {
		WARN_ON(!has_cache);
		has_cache = 0;
	} else if (count == SWAP_SLOT_SHMEM) {
		count = 0;
	} else if (count == 0) {
		// Nobody holds a reference to drop: the byte must not wrap.
		WARN_ON_ONCE(1);
	} else if ((count & ~SWAP_COUNT_CONT) <= SWAP_COUNT_LIMIT) {
		if (count == SWAP_COUNT_CONT) {
			if (swap_count_continued(p, offset, count))
				count = SWAP_COUNT_LIMIT | SWAP_COUNT_CONT;
			else
				count = SWAP_COUNT_LIMIT;
		} else {
			count--;
		}
	}
	usage = count | has_cache;
	// The last drop leaves the slot to the slot-return path.
	WRITE_ONCE(p->swap_map[offset], usage ? usage : SWAP_CACHE_BIT);
	return usage;
}

unsigned char __swap_entry_free(struct swap_info_struct *p, swp_entry_t entry)
{
	unsigned long offset = swp_offset(entry);
	struct swap_cluster_info *ci = lock_cluster_or_swap_info(p, offset);
	unsigned char usage = __swap_entry_free_locked(p, offset, 1);
	unlock_cluster_or_swap_info(p, ci);
	if (!usage)
		free_swap_slot(entry);
	return usage;
}

int __swap_duplicate(swp_entry_t entry, unsigned char usage)
{
	struct swap_info_struct *p = get_swap_device(entry);
	if (!p)
		return -EINVAL;
	unsigned long offset = swp_offset(entry);
	struct swap_cluster_info *ci = lock_cluster_or_swap_info(p, offset);
	unsigned char count = p->swap_map[offset];
	int err = 0;

	if (unlikely(swap_count(count) == SWAP_SLOT_BAD)) {
		err = -ENOENT;
	} else {
		unsigned char has_cache = count & SWAP_CACHE_BIT;
		count &= ~SWAP_CACHE_BIT;
		if (usage == SWAP_CACHE_BIT) {
			if (!has_cache && count)
				has_cache = SWAP_CACHE_BIT;
			else if (has_cache)
				err = -EEXIST; // another page is taking the slot
			else
				err = -ENOENT; // nobody uses the slot
		} else if (count || has_cache) {
			if ((count & ~SWAP_COUNT_CONT) < SWAP_COUNT_LIMIT)
				count += usage;
			else if ((count & ~SWAP_COUNT_CONT) > SWAP_COUNT_LIMIT)
				err = -EINVAL;
			else if (swap_count_continued(p, offset, count))
				count = SWAP_COUNT_CONT;
			else
				err = -ENOMEM;
		} else {
			err = -ENOENT;
		}
		if (!err)
			WRITE_ONCE(p->swap_map[offset], count | has_cache);
	}
	unlock_cluster_or_swap_info(p, ci);
	rcu_read_unlock();
	return err;
}

unsigned char *cont_byte(struct page *page, unsigned long offset)
{
	return static_cast<unsigned char *>(kmap_atomic(page)) + offset;
}

void cont_unmap(unsigned char *map)
{
	kunmap_atomic(reinterpret_cast<void *>(reinterpret_cast<unsigned long>(map) & PAGE_MASK));
}

unsigned char cont_read(struct page *page, unsigned long offset)
{
	unsigned char *map = cont_byte(page, offset);
	unsigned char v = *map;
	cont_unmap(map);
	return v;
}

void cont_write(struct page *page, unsigned long offset, unsigned char v)
{
	unsigned char *map = cont_byte(page, offset);
	*map = v;
	cont_unmap(map);
}

// Whether only the swap cache still holds the slot's count.
bool swap_slot_counted(struct swap_info_struct *si, swp_entry_t entry)
{
	unsigned long offset = swp_offset(entry);
	struct swap_cluster_info *ci = lock_cluster_or_swap_info(si, offset);
	bool counted = swap_count(si->swap_map[offset]) != 0;
	unlock_cluster_or_swap_info(si, ci);
	return counted;
}

} // namespace

namespace swap_detail {

bool swap_count_continued(struct swap_info_struct *si, unsigned long offset, unsigned char count)
{
	struct page *head = vmalloc_to_page(si->swap_map + offset);
	if (page_private(head) != SWP_CONTINUED) {
		BUG_ON(count & SWAP_COUNT_CONT);
		return false; // the caller adds the first continuation page
	}
	ovrin::spin_lock_guard lock(si->cont_lock);
	offset &= ~PAGE_MASK;
	struct page *page = list_next_entry(head, lru);

	if (count == SWAP_COUNT_LIMIT || count == (SWAP_COUNT_LIMIT | SWAP_COUNT_CONT)) {
		// Incrementing: add 1 to 999.
		if (count == SWAP_COUNT_LIMIT) {
			// The first carry out of the byte; the page's bytes were
			// never initialised.
			cont_write(page, offset, 0);
		} else {
			while (cont_read(page, offset) == (SWAP_CONT_DIGIT_MAX | SWAP_COUNT_CONT)) {
				page = list_next_entry(page, lru);
				BUG_ON(page == head);
			}
			if (cont_read(page, offset) == SWAP_CONT_DIGIT_MAX) {
				page = list_next_entry(page, lru);
				if (page == head)
					return false; // room for one more page is needed
				cont_write(page, offset, 0);
			}
		}
		cont_write(page, offset, (unsigned char)(cont_read(page, offset) + 1));
		while ((page = list_prev_entry(page, lru)) != head)
			cont_write(page, offset, SWAP_COUNT_CONT);
		return true;
	}

	// Decrementing: subtract 1 from 1000.
	BUG_ON(count != SWAP_COUNT_CONT);
	while (cont_read(page, offset) == SWAP_COUNT_CONT) {
		page = list_next_entry(page, lru);
		BUG_ON(page == head);
	}
	unsigned char digit = cont_read(page, offset);
	BUG_ON(digit == 0);
	digit--;
	cont_write(page, offset, digit);
	if (digit == 0)
		count = 0;
	while ((page = list_prev_entry(page, lru)) != head) {
		cont_write(page, offset, (unsigned char)(SWAP_CONT_DIGIT_MAX | count));
		count = SWAP_COUNT_CONT;
	}
	return count == SWAP_COUNT_CONT;
}

void free_swap_count_continuations(struct swap_info_struct *si)
{
	for (unsigned long offset = 0; offset < si->max; offset += PAGE_SIZE) {
		struct page *head = vmalloc_to_page(si->swap_map + offset);
		if (page_private(head) != SWP_CONTINUED)
			continue;
		struct page *page, *next;
		list_for_each_entry_safe(page, next, &head->lru, lru) {
			list_del(&page->lru);
			__free_page(page);
		}
		set_page_private(head, 0);
	}
}

} // namespace swap_detail

extern "C" int swap_duplicate(swp_entry_t entry)
{
	int err = 0;
	while (!err && __swap_duplicate(entry, 1) == -ENOMEM)
		err = add_swap_count_continuation(entry, GFP_ATOMIC);
	return err;
}

extern "C" int swapcache_prepare(swp_entry_t entry)
{
	return __swap_duplicate(entry, SWAP_CACHE_BIT);
}

extern "C" void swap_shmem_alloc(swp_entry_t entry)
{
	__swap_duplicate(entry, SWAP_SLOT_SHMEM);
}

extern "C" void swap_free(swp_entry_t entry)
{
	struct swap_info_struct *p = _swap_info_get(entry);
	if (p)
		__swap_entry_free(p, entry);
}

extern "C" void put_swap_page(struct page *, swp_entry_t entry)
{
	struct swap_info_struct *si = _swap_info_get(entry);
	if (!si)
		return;
	unsigned long offset = swp_offset(entry);
	struct swap_cluster_info *ci = lock_cluster_or_swap_info(si, offset);
	unsigned char usage = __swap_entry_free_locked(si, offset, SWAP_CACHE_BIT);
	unlock_cluster_or_swap_info(si, ci);
	if (!usage)
		free_swap_slot(entry);
}

namespace {

// Under the area and cluster locks: adds page to the chain of the slot's
// continuation pages unless another caller made room; whether it was used.
bool add_continuation_page(struct swap_info_struct *si, unsigned long offset, unsigned char count, struct page *page)
{
	struct page *head = vmalloc_to_page(si->swap_map + offset);
	offset &= ~PAGE_MASK;
	ovrin::spin_lock_guard cont(si->cont_lock);
	if (!page_private(head)) {
		BUG_ON(count & SWAP_COUNT_CONT);
		INIT_LIST_HEAD(&head->lru);
		set_page_private(head, SWP_CONTINUED);
		si->flags |= SWP_CONTINUED;
	}
	struct page *list_page;
	list_for_each_entry(list_page, &head->lru, lru) {
		// The count does not go this far, or a digit has room.
		if (!(count & SWAP_COUNT_CONT))
			return false;
		count = cont_read(list_page, offset);
		if ((count & ~SWAP_COUNT_CONT) != SWAP_CONT_DIGIT_MAX)
			return false;
	}
	// Its bytes are written before they are read.
	list_add_tail(&page->lru, &head->lru);
	return true;
}

} // namespace

extern "C" int add_swap_count_continuation(swp_entry_t entry, gfp_t gfp_mask)
{
	// Allocated before any lock is taken.
	struct page *page = alloc_page(gfp_mask | __GFP_HIGHMEM);
	int ret = 0;
	struct swap_info_struct *si = get_swap_device(entry);
	if (si) {
		spin_lock(&si->lock);
		unsigned long offset = swp_offset(entry);
		struct swap_cluster_info *ci = lock_cluster(si, offset);
		unsigned char count = swap_count(si->swap_map[offset]);
		// Another caller made room meanwhile.
		if ((count & ~SWAP_COUNT_CONT) == SWAP_COUNT_LIMIT) {
			if (!page)
				ret = -ENOMEM;
			else if (add_continuation_page(si, offset, count, page))
				page = nullptr;
		}
		unlock_cluster(ci);
		spin_unlock(&si->lock);
		rcu_read_unlock();
	}
	if (page)
		__free_page(page);
	return ret;
}

extern "C" int __swap_count(swp_entry_t entry)
{
	struct swap_info_struct *si = get_swap_device(entry);
	if (!si)
		return 0;
	int count = swap_count(si->swap_map[swp_offset(entry)]);
	rcu_read_unlock();
	return count;
}

extern "C" int __swp_swapcount(swp_entry_t entry)
{
	return __swap_count(entry);
}

extern "C" int swp_swapcount(swp_entry_t entry)
{
	struct swap_info_struct *p = _swap_info_get(entry);
	if (!p)
		return 0;
	unsigned long offset = swp_offset(entry);
	struct swap_cluster_info *ci = lock_cluster_or_swap_info(p, offset);
	int count = swap_count(p->swap_map[offset]);
	if (count & SWAP_COUNT_CONT) {
		count &= ~SWAP_COUNT_CONT;
		int n = SWAP_COUNT_LIMIT + 1;
		struct page *page = vmalloc_to_page(p->swap_map + offset);
		offset &= ~PAGE_MASK;
		unsigned char digit;
		do {
			page = list_next_entry(page, lru);
			digit = cont_read(page, offset);
			count += (digit & ~SWAP_COUNT_CONT) * n;
			n *= SWAP_CONT_DIGIT_MAX + 1;
		} while (digit & SWAP_COUNT_CONT);
	}
	unlock_cluster_or_swap_info(p, ci);
	return count;
}

extern "C" int page_swapcount(struct page *page)
{
	swp_entry_t entry = {page_private(page)};
	struct swap_info_struct *p = _swap_info_get(entry);
	if (!p)
		return 0;
	unsigned long offset = swp_offset(entry);
	struct swap_cluster_info *ci = lock_cluster_or_swap_info(p, offset);
	int count = swap_count(p->swap_map[offset]);
	unlock_cluster_or_swap_info(p, ci);
	return count;
}

extern "C" int free_swap_and_cache(swp_entry_t entry)
{
	if (non_swap_entry(entry))
		return 1;
	struct swap_info_struct *p = get_swap_device(entry);
	if (!p)
		return 0;
	if (WARN_ON(!READ_ONCE(p->swap_map[swp_offset(entry)]))) {
		rcu_read_unlock();
		return 0;
	}
	unsigned char count = __swap_entry_free(p, entry);
	if (count == SWAP_CACHE_BIT && !swap_slot_counted(p, entry))
		__try_to_reclaim_swap(p, swp_offset(entry), RECLAIM_UNMAPPED | RECLAIM_FULL);
	rcu_read_unlock();
	return 1;
}

extern "C" int __try_to_reclaim_swap(struct swap_info_struct *si, unsigned long offset, unsigned long flags)
{
	swp_entry_t entry = swp_entry(unsigned(si->type), offset);
	struct page *page = find_get_page(swap_address_space(entry), offset);
	int ret = 0;
	if (!page)
		return 0;
	if (trylock_page(page)) {
		if ((flags & RECLAIM_ANYWAY) || ((flags & RECLAIM_UNMAPPED) && !page_mapped(page)) ||
		    ((flags & RECLAIM_FULL) && vm_swap_full()))
			ret = try_to_free_swap(page);
		unlock_page(page);
	}
	put_page(page);
	return ret;
}

extern "C" int try_to_free_swap(struct page *page)
{
	BUG_ON(!PageLocked(page));
	if (!PageSwapCache(page))
		return 0;
	if (PageWriteback(page))
		return 0;
	if (page_swapcount(page))
		return 0;
	delete_from_swap_cache(page);
	SetPageDirty(page);
	return 1;
}

extern "C" bool reuse_swap_page(struct page *page, int *total_map_swapcount)
{
	BUG_ON(!PageLocked(page));
	int count = page_mapcount(page);
	if (PageSwapCache(page))
		count += page_swapcount(page);
	if (total_map_swapcount)
		*total_map_swapcount = count;
	if (count == 1 && PageSwapCache(page)) {
		if (!PageWriteback(page)) {
			delete_from_swap_cache(page);
			SetPageDirty(page);
		} else {
			// The device needs the page unchanged while it is written.
			struct swap_info_struct *p = page_swap_info(page);
			if (p && (p->flags & SWP_STABLE_WRITES))
				return false;
		}
	}
	return count <= 1;
}
