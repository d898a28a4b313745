// Refault detection: an evicted page leaves a shadow entry recording the
// node's eviction clock; when the page is read back, the distance on that
// clock tells whether it would have stayed resident with the memory the
// active pages hold, and such a working-set page goes straight to the
// active list.  Page-tree nodes holding only shadows are kept in check by
// a shrinker.
#include <ovrin/bug.h>
#include <ovrin/fs.h>
#include <ovrin/init.h>
#include <ovrin/list_lru.h>
#include <ovrin/mm.h>
#include <ovrin/pagemap.h>
#include <ovrin/printk.h>
#include <ovrin/sched.h>
#include <ovrin/shrinker.h>
#include <ovrin/swap.h>
#include <ovrin/swapfile.h>
#include <ovrin/vmstat.h>
#include <ovrin/workingset.h>
#include <ovrin/xarray.h>

namespace {

// The eviction time keeps 30 bits next to the value marker and the
// working-set bit.
constexpr unsigned int EVICTION_BITS = 30;
constexpr unsigned long EVICTION_MASK = (1UL << EVICTION_BITS) - 1;

unsigned int bucket_order;

constinit struct list_lru shadow_nodes = {};

void *pack_shadow(unsigned long eviction, bool workingset)
{
	eviction = (eviction >> bucket_order) & EVICTION_MASK;
	return xa_mk_value((eviction << 1) | (workingset ? 1 : 0));
}

void unpack_shadow(void *shadow, unsigned long *evictionp, bool *workingsetp)
{
	unsigned long entry = xa_to_value(shadow);
	*workingsetp = entry & 1;
	*evictionp = (entry >> 1) << bucket_order;
}

unsigned long count_shadow_nodes(struct shrinker *, struct shrink_control *sc)
{
	unsigned long nodes = list_lru_count_one(&shadow_nodes, sc->nid, nullptr);
	if (!nodes)
		return SHRINK_EMPTY;
	// At worst one eighth of a node's slots hold shadows of resident
	// memory's pages: one node per 8 pages.
	unsigned long max_nodes = NODE_DATA(sc->nid)->node_present_pages >> 3;
	return nodes > max_nodes ? nodes - max_nodes : 0;
}

enum lru_status shadow_lru_isolate(struct list_head *item, struct list_lru_one *lru, spinlock_t *lru_lock, void *)
{
	struct xa_node *node = container_of(item, struct xa_node, private_list);
	struct address_space *mapping = container_of(node->array, struct address_space, i_pages);

	spin_lock(&mapping->i_pages.xa_lock);
	list_lru_isolate(lru, item);
	mod_node_page_state(&contig_page_data, WORKINGSET_NODES, -1);
	spin_unlock(lru_lock);
	if (WARN_ON_ONCE(!node->nr_values) || WARN_ON_ONCE(node->count != node->nr_values)) {
		spin_unlock(&mapping->i_pages.xa_lock);
		goto out;
	}
	mapping->nrexceptional -= node->nr_values;
	xa_delete_node(node, workingset_update_node);
	mod_node_page_state(&contig_page_data, WORKINGSET_NODERECLAIM, 1);
	spin_unlock(&mapping->i_pages.xa_lock);
out:
	cond_resched();
	spin_lock_irq(lru_lock);
	return LRU_REMOVED_RETRY;
}

unsigned long scan_shadow_nodes(struct shrinker *, struct shrink_control *sc)
{
	return list_lru_walk_one_irq(&shadow_nodes, sc->nid, nullptr, shadow_lru_isolate, nullptr, &sc->nr_to_scan);
}

constinit struct shrinker workingset_shadow_shrinker = {
	.count_objects = count_shadow_nodes,
	.scan_objects = scan_shadow_nodes,
	.seeks = 0,
	.flags = SHRINKER_NUMA_AWARE | SHRINKER_MEMCG_AWARE,
};

int __init workingset_init(void)
{
	unsigned int timestamp_bits = EVICTION_BITS;
	unsigned long pages = totalram_pages();
	unsigned int max_order = 0;
	while (pages > 1 && (pages - 1) >> max_order)
		max_order++;
	if (max_order > timestamp_bits)
		bucket_order = max_order - timestamp_bits;
	pr_info("workingset: timestamp_bits=%d max_order=%d bucket_order=%u\n", timestamp_bits, max_order,
		bucket_order);
	int ret = prealloc_shrinker(&workingset_shadow_shrinker);
	if (ret)
		return ret;
	ret = __list_lru_init(&shadow_nodes, true, nullptr, &workingset_shadow_shrinker);
	if (ret) {
		free_prealloced_shrinker(&workingset_shadow_shrinker);
		return ret;
	}
	register_shrinker_prepared(&workingset_shadow_shrinker);
	return 0;
}

} // namespace

device_initcall(workingset_init);

extern "C" {

void workingset_age_nonresident(struct lruvec *lruvec, unsigned long nr_pages)
{
	atomic_long_add(long(nr_pages), &lruvec->nonresident_age);
}

void *workingset_eviction(struct page *page, void *)
{
	struct lruvec *lruvec = &page_pgdat(page)->__lruvec;
	workingset_age_nonresident(lruvec, compound_nr(page));
	unsigned long eviction = (unsigned long)atomic_long_read(&lruvec->nonresident_age);
	return pack_shadow(eviction, PageWorkingset(page));
}

void workingset_refault(struct page *page, void *shadow)
{
	bool file = page_is_file_lru(page);
	struct pglist_data *pgdat = page_pgdat(page);
	struct lruvec *lruvec = &pgdat->__lruvec;
	unsigned long eviction;
	bool workingset;

	unpack_shadow(shadow, &eviction, &workingset);
	unsigned long refault = (unsigned long)atomic_long_read(&lruvec->nonresident_age);
	unsigned long refault_distance = (refault - eviction) & EVICTION_MASK;

	mod_node_page_state(pgdat, (enum node_stat_item)(WORKINGSET_REFAULT_ANON + file), 1);

	// What the page competes with: everything it would displace.
	unsigned long workingset_size = node_page_state(pgdat, NR_ACTIVE_FILE);
	if (!file)
		workingset_size += node_page_state(pgdat, NR_INACTIVE_FILE);
	if (get_nr_swap_pages() > 0) {
		workingset_size += node_page_state(pgdat, NR_ACTIVE_ANON);
		if (file)
			workingset_size += node_page_state(pgdat, NR_INACTIVE_ANON);
	}
	if (refault_distance > workingset_size)
		return;

	SetPageActive(page);
	workingset_age_nonresident(lruvec, compound_nr(page));
	mod_node_page_state(pgdat, (enum node_stat_item)(WORKINGSET_ACTIVATE_ANON + file), 1);
	if (workingset) {
		SetPageWorkingset(page);
		{
			ovrin::spin_lock_irqsave_guard lock(pgdat->lru_lock);
			lru_note_cost_page(page);
		}
		mod_node_page_state(pgdat, (enum node_stat_item)(WORKINGSET_RESTORE_ANON + file), 1);
	}
}

void workingset_activation(struct page *page)
{
	workingset_age_nonresident(&page_pgdat(page)->__lruvec, compound_nr(page));
}

void workingset_update_node(struct xa_node *node)
{
	// Before the list exists nothing is tracked (early boot).
	if (!shadow_nodes.node)
		return;
	if (node->count && node->count == node->nr_values) {
		if (list_empty(&node->private_list)) {
			list_lru_add(&shadow_nodes, &node->private_list);
			mod_node_page_state(&contig_page_data, WORKINGSET_NODES, 1);
		}
	} else if (!list_empty(&node->private_list)) {
		list_lru_del(&shadow_nodes, &node->private_list);
		mod_node_page_state(&contig_page_data, WORKINGSET_NODES, -1);
	}
}

} // extern "C"
