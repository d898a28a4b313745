// Handing out swap slots: the walk over the areas by priority (areas of
// equal priority take turns), the search inside one area (runs of 256 slots
// on rotational areas, a cluster per CPU on non-rotational ones, then a
// linear scan), and the return of freed slots to the pool with the cluster
// bookkeeping and the scheduled discards.
#include "internal.h"

#include <ovrin/blkdev.h>
#include <ovrin/bug.h>
#include <ovrin/math.h>
#include <ovrin/printk.h>
#include <ovrin/prandom.h>
#include <ovrin/sched.h>
#include <ovrin/sort.h>
#include <ovrin/string.h>

using namespace swap_detail;

namespace swap_detail {

void cluster_list_add_tail(struct swap_cluster_list *list, struct swap_cluster_info *ci, unsigned idx)
{
	if (cluster_list_empty(list)) {
		cluster_set_next(&list->head, idx);
		list->head.flags = 0;
		cluster_set_next(&list->tail, idx);
		list->tail.flags = 0;
	} else {
		unsigned tail = cluster_next(&list->tail);
		// The tail's word holds its next pointer while it is on a list.
		cluster_set_next(&ci[tail], idx);
		cluster_set_next(&list->tail, idx);
	}
}

unsigned cluster_list_del_first(struct swap_cluster_list *list, struct swap_cluster_info *ci)
{
	unsigned idx = cluster_next(&list->head);
	if (cluster_next(&list->tail) == idx) {
		cluster_set_null(&list->head);
		cluster_set_null(&list->tail);
	} else {
		cluster_set_next(&list->head, cluster_next(&ci[idx]));
	}
	return idx;
}

struct swap_cluster_info *lock_cluster(struct swap_info_struct *si, unsigned long offset)
{
	// A cluster's own lock is empty on this build.
	return si->cluster_info ? si->cluster_info + offset / SWAP_CLUSTER_SLOTS : nullptr;
}

void unlock_cluster(struct swap_cluster_info *)
{
}

struct swap_cluster_info *lock_cluster_or_swap_info(struct swap_info_struct *si, unsigned long offset)
{
	struct swap_cluster_info *ci = lock_cluster(si, offset);
	if (!ci)
		spin_lock(&si->lock);
	return ci;
}

void unlock_cluster_or_swap_info(struct swap_info_struct *si, struct swap_cluster_info *ci)
{
	if (ci)
		unlock_cluster(ci);
	else
		spin_unlock(&si->lock);
}

void del_from_avail_list(struct swap_info_struct *p)
{
	ovrin::spin_lock_guard lock(swap_avail_lock);
	plist_del(&p->avail_lists[0], &swap_avail_heads[0]);
}

void add_to_avail_list(struct swap_info_struct *p)
{
	ovrin::spin_lock_guard lock(swap_avail_lock);
	WARN_ON(!plist_node_empty(&p->avail_lists[0]));
	plist_add(&p->avail_lists[0], &swap_avail_heads[0]);
}

} // namespace swap_detail

namespace {

void swap_cluster_schedule_discard(struct swap_info_struct *si, unsigned idx)
{
	// Not allocatable until the discard has run.
	memset(si->swap_map + idx * SWAP_CLUSTER_SLOTS, SWAP_SLOT_BAD, SWAP_CLUSTER_SLOTS);
	cluster_list_add_tail(&si->discard_clusters, si->cluster_info, idx);
	schedule_work(&si->discard_work);
}

void __free_cluster(struct swap_info_struct *si, unsigned long idx)
{
	struct swap_cluster_info *ci = si->cluster_info;
	cluster_set_count_flag(ci + idx, 0, CLUSTER_IS_FREE);
	cluster_list_add_tail(&si->free_clusters, ci, unsigned(idx));
}

void alloc_cluster(struct swap_info_struct *si, unsigned long idx)
{
	struct swap_cluster_info *ci = si->cluster_info;
	BUG_ON(cluster_list_first(&si->free_clusters) != idx);
	cluster_list_del_first(&si->free_clusters, ci);
	cluster_set_count_flag(ci + idx, 0, 0);
}

void free_cluster(struct swap_info_struct *si, unsigned long idx)
{
	if ((si->flags & (SWP_WRITEOK | SWP_PAGE_DISCARD)) == (SWP_WRITEOK | SWP_PAGE_DISCARD)) {
		swap_cluster_schedule_discard(si, unsigned(idx));
		return;
	}
	__free_cluster(si, idx);
}

void dec_cluster_info_page(struct swap_info_struct *p, struct swap_cluster_info *cluster_info, unsigned long page_nr)
{
	unsigned long idx = page_nr / SWAP_CLUSTER_SLOTS;
	if (!cluster_info)
		return;
	BUG_ON(cluster_count(&cluster_info[idx]) == 0);
	cluster_set_count(&cluster_info[idx], cluster_count(&cluster_info[idx]) - 1);
	if (cluster_count(&cluster_info[idx]) == 0)
		free_cluster(p, idx);
}

// Whether the offset lies in a free cluster that is not the one the list
// hands out next (another CPU's turn): the CPU's cluster is dropped.
bool scan_swap_map_ssd_cluster_conflict(struct swap_info_struct *si, unsigned long offset)
{
	offset /= SWAP_CLUSTER_SLOTS;
	bool conflict = !cluster_list_empty(&si->free_clusters) && offset != cluster_list_first(&si->free_clusters) &&
			cluster_is_free(&si->cluster_info[offset]);
	if (!conflict)
		return false;
	cluster_set_null(&si->percpu_cluster.index);
	return true;
}

// A free slot of the CPU's cluster, taking a new cluster when needed.
bool scan_swap_map_try_ssd_cluster(struct swap_info_struct *si, unsigned long *offset, unsigned long *scan_base)
{
	struct percpu_cluster *cluster = &si->percpu_cluster;
	for (;;) {
		if (cluster_is_null(&cluster->index)) {
			if (!cluster_list_empty(&si->free_clusters)) {
				cluster->index = si->free_clusters.head;
				cluster->next = cluster_next(&cluster->index) * SWAP_CLUSTER_SLOTS;
			} else if (!cluster_list_empty(&si->discard_clusters)) {
				// Freed clusters wait for their discard: run it now.
				swap_do_scheduled_discard(si);
				*scan_base = si->cluster_next_cpu;
				*offset = *scan_base;
				continue;
			} else {
				return false;
			}
		}
		unsigned long tmp = cluster->next;
		unsigned long max =
			ovrin::min<unsigned long>(si->max, (cluster_next(&cluster->index) + 1UL) * SWAP_CLUSTER_SLOTS);
		while (tmp < max && si->swap_map[tmp])
			tmp++;
		if (tmp >= max) {
			cluster_set_null(&cluster->index);
			continue;
		}
		cluster->next = unsigned(tmp + 1);
		*offset = tmp;
		*scan_base = tmp;
		return true;
	}
}

void swap_range_alloc(struct swap_info_struct *si, unsigned long offset, unsigned int nr_entries)
{
	unsigned long end = offset + nr_entries - 1;
	if (offset == si->lowest_bit)
		si->lowest_bit += nr_entries;
	if (end == si->highest_bit)
		WRITE_ONCE(si->highest_bit, si->highest_bit - nr_entries);
	si->inuse_pages += nr_entries;
	if (si->inuse_pages == si->pages) {
		si->lowest_bit = si->max;
		si->highest_bit = 0;
		del_from_avail_list(si);
	}
}

void set_cluster_next(struct swap_info_struct *si, unsigned long next)
{
	if (!(si->flags & SWP_SOLIDSTATE)) {
		si->cluster_next = unsigned(next);
		return;
	}
	unsigned long prev = si->cluster_next_cpu;
	// Leaving one swap-cache space: go on at a random one, so that
	// allocations spread over the spaces' locks.
	if ((prev >> SWAP_SPACE_SHIFT) != (next >> SWAP_SPACE_SHIFT)) {
		if (si->highest_bit <= si->lowest_bit)
			return;
		next = si->lowest_bit + prandom_u32_max(si->highest_bit - si->lowest_bit + 1);
		next &= ~(SWAP_SPACE_PAGES - 1);
		next = ovrin::max<unsigned long>(next, si->lowest_bit);
	}
	si->cluster_next_cpu = unsigned(next);
}

int swp_entry_cmp(const void *ent1, const void *ent2)
{
	const swp_entry_t *e1 = static_cast<const swp_entry_t *>(ent1), *e2 = static_cast<const swp_entry_t *>(ent2);
	return int(swp_type(*e1)) - int(swp_type(*e2));
}

struct swap_info_struct *swap_info_get_cont(swp_entry_t entry, struct swap_info_struct *q)
{
	struct swap_info_struct *p = _swap_info_get(entry);
	if (p != q) {
		if (q)
			spin_unlock(&q->lock);
		if (p)
			spin_lock(&p->lock);
	}
	return p;
}

} // namespace

namespace swap_detail {

void inc_cluster_info_page(struct swap_info_struct *p, struct swap_cluster_info *cluster_info, unsigned long page_nr)
{
	unsigned long idx = page_nr / SWAP_CLUSTER_SLOTS;
	if (!cluster_info)
		return;
	if (cluster_is_free(&cluster_info[idx]))
		alloc_cluster(p, idx);
	cluster_set_count(&cluster_info[idx], cluster_count(&cluster_info[idx]) + 1);
}

void swap_range_free(struct swap_info_struct *si, unsigned long offset, unsigned int nr_entries)
{
	unsigned long begin = offset, end = offset + nr_entries - 1;
	if (offset < si->lowest_bit)
		si->lowest_bit = unsigned(offset);
	if (end > si->highest_bit) {
		bool was_full = !si->highest_bit;
		WRITE_ONCE(si->highest_bit, unsigned(end));
		if (was_full && (si->flags & SWP_WRITEOK))
			add_to_avail_list(si);
	}
	atomic_long_add(nr_entries, &nr_swap_pages);
	si->inuse_pages -= nr_entries;
	for (; offset <= end; offset++) {
		if (frontswap_enabled())
			frontswap_invalidate_page(unsigned(si->type), offset);
		if (si->flags & SWP_BLKDEV)
			bdev_swap_slot_free_notify(si->bdev, offset);
	}
	clear_shadow_from_swap_cache(si->type, begin, end);
}

void swap_entry_free(struct swap_info_struct *p, swp_entry_t entry)
{
	unsigned long offset = swp_offset(entry);
	struct swap_cluster_info *ci = lock_cluster(p, offset);
	WARN_ON(p->swap_map[offset] != SWAP_CACHE_BIT);
	p->swap_map[offset] = 0;
	dec_cluster_info_page(p, p->cluster_info, offset);
	unlock_cluster(ci);
	swap_range_free(p, offset, 1);
}

} // namespace swap_detail

extern "C" void swap_do_scheduled_discard(struct swap_info_struct *si)
{
	struct swap_cluster_info *info = si->cluster_info;
	while (!cluster_list_empty(&si->discard_clusters)) {
		unsigned idx = cluster_list_del_first(&si->discard_clusters, info);
		spin_unlock(&si->lock);
		// Discard errors only stop this cluster's discard.
		unsigned long start = idx * SWAP_CLUSTER_SLOTS;
		for (struct rb_node *rb = rb_first(&si->swap_extent_root); rb; rb = rb_next(rb)) {
			struct swap_extent *se = rb_entry(rb, struct swap_extent, rb_node);
			unsigned long s = ovrin::max(start, se->start_page);
			unsigned long e = ovrin::min(start + SWAP_CLUSTER_SLOTS, se->start_page + se->nr_pages);
			if (s >= e)
				continue;
			u64 block = se->start_block + (s - se->start_page);
			if (blkdev_issue_discard(si->bdev, block << (PAGE_SHIFT - 9), u64(e - s) << (PAGE_SHIFT - 9),
						 GFP_NOIO, 0))
				break;
		}
		spin_lock(&si->lock);
		__free_cluster(si, idx);
		memset(si->swap_map + idx * SWAP_CLUSTER_SLOTS, 0, SWAP_CLUSTER_SLOTS);
	}
}

extern "C" int scan_swap_map_slots(struct swap_info_struct *si, unsigned char usage, int nr, swp_entry_t slots[])
{
	struct swap_cluster_info *ci;
	unsigned long offset, scan_base;
	int budget = SWAP_SCAN_BUDGET;
	int n_ret = 0;
	bool scanned_many = false;

	// Counted, so that swapoff can wait for every scanner to leave.
	si->flags += SWP_SCANNING;
	scan_base = (si->flags & SWP_SOLIDSTATE) ? si->cluster_next_cpu : si->cluster_next;
	offset = scan_base;

	if (si->cluster_info) {
		if (!scan_swap_map_try_ssd_cluster(si, &offset, &scan_base))
			goto scan;
	} else if (unlikely(!si->cluster_nr--)) {
		// Few slots left: no point looking for a free run.
		if (si->pages - si->inuse_pages < SWAP_CLUSTER_SLOTS) {
			si->cluster_nr = SWAP_CLUSTER_SLOTS - 1;
			goto checks;
		}
		spin_unlock(&si->lock);
		scan_base = offset = si->lowest_bit;
		unsigned long last_in_cluster = offset + SWAP_CLUSTER_SLOTS - 1;
		for (; last_in_cluster <= si->highest_bit; offset++) {
			if (si->swap_map[offset]) {
				last_in_cluster = offset + SWAP_CLUSTER_SLOTS;
			} else if (offset == last_in_cluster) {
				spin_lock(&si->lock);
				offset -= SWAP_CLUSTER_SLOTS - 1;
				si->cluster_next = unsigned(offset);
				si->cluster_nr = SWAP_CLUSTER_SLOTS - 1;
				goto checks;
			}
			if (unlikely(--budget < 0)) {
				_cond_resched();
				budget = SWAP_SCAN_BUDGET;
			}
		}
		offset = scan_base;
		spin_lock(&si->lock);
		si->cluster_nr = SWAP_CLUSTER_SLOTS - 1;
	}

checks:
	if (si->cluster_info) {
		while (scan_swap_map_ssd_cluster_conflict(si, offset)) {
			if (n_ret)
				goto done;
			if (!scan_swap_map_try_ssd_cluster(si, &offset, &scan_base))
				goto scan;
		}
	}
	if (!(si->flags & SWP_WRITEOK))
		goto no_page;
	if (!si->highest_bit)
		goto no_page;
	if (offset > si->highest_bit)
		scan_base = offset = si->lowest_bit;

	ci = lock_cluster(si, offset);
	// A slot only the swap cache holds is taken back when swap is tight.
	if (vm_swap_full() && si->swap_map[offset] == SWAP_CACHE_BIT) {
		unlock_cluster(ci);
		spin_unlock(&si->lock);
		int freed = __try_to_reclaim_swap(si, offset, RECLAIM_ANYWAY);
		spin_lock(&si->lock);
		if (freed)
			goto checks;
		goto scan;
	}
	if (si->swap_map[offset]) {
		unlock_cluster(ci);
		if (!n_ret)
			goto scan;
		goto done;
	}
	WRITE_ONCE(si->swap_map[offset], usage);
	inc_cluster_info_page(si, si->cluster_info, offset);
	unlock_cluster(ci);
	swap_range_alloc(si, offset, 1);
	slots[n_ret++] = swp_entry(unsigned(si->type), offset);

	if (n_ret == nr || offset >= si->highest_bit)
		goto done;

	if (unlikely(--budget < 0)) {
		if (n_ret)
			goto done;
		spin_unlock(&si->lock);
		_cond_resched();
		spin_lock(&si->lock);
		budget = SWAP_SCAN_BUDGET;
	}

	if (si->cluster_info) {
		if (scan_swap_map_try_ssd_cluster(si, &offset, &scan_base))
			goto checks;
	} else if (si->cluster_nr && !si->swap_map[++offset]) {
		--si->cluster_nr;
		goto checks;
	}

	// No cluster left: look a little further with the lock held,
	// unless the linear scan already ran long.
	if (!scanned_many) {
		unsigned long scan_limit = offset < scan_base ? scan_base : si->highest_bit;
		for (; offset <= scan_limit && --budget > 0; offset++)
			if (!si->swap_map[offset])
				goto checks;
	}

done:
	set_cluster_next(si, offset + 1);
	si->flags -= SWP_SCANNING;
	return n_ret;

scan:
	spin_unlock(&si->lock);
	while (++offset <= READ_ONCE(si->highest_bit)) {
		if (!READ_ONCE(si->swap_map[offset]) ||
		    (vm_swap_full() && READ_ONCE(si->swap_map[offset]) == SWAP_CACHE_BIT)) {
			spin_lock(&si->lock);
			goto checks;
		}
		if (unlikely(--budget < 0)) {
			_cond_resched();
			budget = SWAP_SCAN_BUDGET;
			scanned_many = true;
		}
	}
	for (offset = si->lowest_bit; offset < scan_base; offset++) {
		if (!READ_ONCE(si->swap_map[offset]) ||
		    (vm_swap_full() && READ_ONCE(si->swap_map[offset]) == SWAP_CACHE_BIT)) {
			spin_lock(&si->lock);
			goto checks;
		}
		if (unlikely(--budget < 0)) {
			_cond_resched();
			budget = SWAP_SCAN_BUDGET;
			scanned_many = true;
		}
	}
	spin_lock(&si->lock);

no_page:
	si->flags -= SWP_SCANNING;
	return n_ret;
}

extern "C" int get_swap_pages(int n_goal, swp_entry_t swp_entries[], int)
{
	int n_ret = 0;
	spin_lock(&swap_avail_lock);
	long avail = atomic_long_read(&nr_swap_pages);
	if (avail <= 0) {
		spin_unlock(&swap_avail_lock);
		return 0;
	}
	n_goal = int(ovrin::min<long>(ovrin::min<long>(n_goal, SWAP_ALLOC_BATCH), avail));
	// Reserved before the search, so that concurrent callers cannot
	// overcommit; what was not found goes back at the end.
	atomic_long_sub(n_goal, &nr_swap_pages);

start_over:
	for (struct plist_node *node = plist_first(&swap_avail_heads[0]);
	     !plist_head_empty(&swap_avail_heads[0]) && &node->node_list != &swap_avail_heads[0].node_list;) {
		struct swap_info_struct *si = container_of(node, struct swap_info_struct, avail_lists[0]);
		struct plist_node *next = plist_next(node);
		// Behind the others of its priority: equal priorities take turns.
		plist_requeue(&si->avail_lists[0], &swap_avail_heads[0]);
		spin_unlock(&swap_avail_lock);
		spin_lock(&si->lock);
		if (!si->highest_bit || !(si->flags & SWP_WRITEOK)) {
			spin_lock(&swap_avail_lock);
			if (!plist_node_empty(&si->avail_lists[0])) {
				WARN(!si->highest_bit, "swap_info %d in list but !highest_bit\n", si->type);
				WARN(!(si->flags & SWP_WRITEOK), "swap_info %d in list but !SWP_WRITEOK\n", si->type);
				plist_del(&si->avail_lists[0], &swap_avail_heads[0]);
			}
			spin_unlock(&si->lock);
		} else {
			n_ret = scan_swap_map_slots(si, SWAP_CACHE_BIT, n_goal, swp_entries);
			spin_unlock(&si->lock);
			if (n_ret)
				goto check_out;
			pr_debug("scan_swap_map of si %d failed to find offset\n", si->type);
			_cond_resched();
			spin_lock(&swap_avail_lock);
		}
		// The list changed while it was unlocked.
		if (&next->node_list != &swap_avail_heads[0].node_list && plist_node_empty(next))
			goto start_over;
		node = next;
	}
	spin_unlock(&swap_avail_lock);

check_out:
	if (n_ret < n_goal)
		atomic_long_add(n_goal - n_ret, &nr_swap_pages);
	return n_ret;
}

extern "C" void swapcache_free_entries(swp_entry_t *entries, int n)
{
	struct swap_info_struct *p = nullptr, *prev = nullptr;
	if (n <= 0)
		return;
	// One lock hold per run of one area.
	if (nr_swapfiles > 1)
		sort(entries, size_t(n), sizeof(entries[0]), swp_entry_cmp, nullptr);
	for (int i = 0; i < n; ++i) {
		p = swap_info_get_cont(entries[i], prev);
		if (p)
			swap_entry_free(p, entries[i]);
		prev = p;
	}
	if (p)
		spin_unlock(&p->lock);
}
