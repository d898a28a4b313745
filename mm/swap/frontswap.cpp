// Frontswap: the hooks through which a second-level store in front of the
// swap device may take pages instead of it.  Backends register once and
// stay; until one does the switch is off and the swap paths never call the
// store, load or invalidate hooks (the bitmap is still set up at swapon).
#include <ovrin/export.h>
#include <ovrin/atomic.h>
#include <ovrin/bitmap.h>
#include <ovrin/bitops.h>
#include <ovrin/bug.h>
#include <ovrin/debugfs.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/mm.h>
#include <ovrin/page-flags.h>
#include <ovrin/sched.h>
#include <ovrin/security.h>
#include <ovrin/spinlock.h>
#include <ovrin/swap.h>
#include <ovrin/swapfile.h>

extern "C" {

struct frontswap_ops *frontswap_ops;
bool frontswap_writethrough_enabled;
bool frontswap_tmem_exclusive_gets_enabled;
u64 frontswap_loads;
u64 frontswap_succ_stores;
u64 frontswap_failed_stores;
u64 frontswap_invalidates;
// One count per registered backend: on while any is there.
atomic_t frontswap_enabled_key;

} // extern "C"

namespace {

#define for_each_frontswap_ops(ops) for (struct frontswap_ops *ops = frontswap_ops; ops; ops = ops->next)

bool test_slot(struct swap_info_struct *sis, unsigned long offset)
{
	return sis->frontswap_map && test_bit(offset, sis->frontswap_map);
}

void set_slot(struct swap_info_struct *sis, unsigned long offset)
{
	set_bit(offset, sis->frontswap_map);
	atomic_inc(&sis->frontswap_pages);
}

void clear_slot(struct swap_info_struct *sis, unsigned long offset)
{
	clear_bit(offset, sis->frontswap_map);
	atomic_dec(&sis->frontswap_pages);
}

// The types of the enabled areas with a bitmap, as a mask.
unsigned long enabled_types()
{
	unsigned long mask = 0;
	spin_lock(&swap_lock);
	struct swap_info_struct *si;
	plist_for_each_entry(si, &swap_active_head, list) {
		if (!WARN_ON(!si->frontswap_map))
			mask |= 1UL << si->type;
	}
	spin_unlock(&swap_lock);
	return mask;
}

} // namespace

extern "C" {

bool frontswap_enabled(void)
{
	return atomic_read(&frontswap_enabled_key) > 0;
}

void frontswap_register_ops(struct frontswap_ops *ops)
{
	unsigned long before = enabled_types();
	for (unsigned i = 0; i < MAX_SWAPFILES; i++)
		if (before & (1UL << i))
			ops->init(i);
	// The list only grows; a concurrent registration is retried around.
	struct frontswap_ops *head;
	do {
		head = READ_ONCE(frontswap_ops);
		ops->next = head;
	} while (cmpxchg(&frontswap_ops, head, ops) != head);
	atomic_inc(&frontswap_enabled_key);

	// Areas that came or went meanwhile.
	unsigned long after = enabled_types();
	for (unsigned i = 0; i < MAX_SWAPFILES; i++) {
		unsigned long bit = 1UL << i;
		if ((after & bit) && !(before & bit))
			ops->init(i);
		else if (!(after & bit) && (before & bit))
			ops->invalidate_area(i);
	}
}

void frontswap_writethrough(bool enable)
{
	frontswap_writethrough_enabled = enable;
}

void frontswap_tmem_exclusive_gets(bool enable)
{
	frontswap_tmem_exclusive_gets_enabled = enable;
}

void __frontswap_init(unsigned type, unsigned long *map)
{
	struct swap_info_struct *sis = swap_info[type];
	if (WARN_ON(!map))
		return;
	sis->frontswap_map = map;
	for_each_frontswap_ops(ops)
		ops->init(type);
}

bool __frontswap_test(struct swap_info_struct *sis, unsigned long offset)
{
	return test_slot(sis, offset);
}

int __frontswap_store(struct page *page)
{
	swp_entry_t entry = {page_private(page)};
	unsigned type = swp_type(entry);
	unsigned long offset = swp_offset(entry);
	struct swap_info_struct *sis = swap_info[type];
	// An older copy of the slot goes first.
	if (test_slot(sis, offset)) {
		clear_slot(sis, offset);
		for_each_frontswap_ops(ops)
			ops->invalidate_page(type, offset);
	}
	int ret = -1;
	for_each_frontswap_ops(ops) {
		ret = ops->store(type, offset, page);
		if (!ret)
			break;
	}
	if (ret == 0) {
		set_slot(sis, offset);
		frontswap_succ_stores++;
	} else {
		frontswap_failed_stores++;
	}
	if (frontswap_writethrough_enabled)
		ret = -1; // the device gets the page too
	return ret;
}

int __frontswap_load(struct page *page)
{
	swp_entry_t entry = {page_private(page)};
	unsigned type = swp_type(entry);
	unsigned long offset = swp_offset(entry);
	struct swap_info_struct *sis = swap_info[type];
	if (!test_slot(sis, offset))
		return -1;
	int ret = -1;
	for_each_frontswap_ops(ops) {
		ret = ops->load(type, offset, page);
		if (!ret)
			break;
	}
	if (ret == 0) {
		frontswap_loads++;
		if (frontswap_tmem_exclusive_gets_enabled) {
			SetPageDirty(page);
			clear_slot(sis, offset);
		}
	}
	return ret;
}

void __frontswap_invalidate_page(unsigned type, unsigned long offset)
{
	struct swap_info_struct *sis = swap_info[type];
	if (!test_slot(sis, offset))
		return;
	for_each_frontswap_ops(ops)
		ops->invalidate_page(type, offset);
	clear_slot(sis, offset);
	frontswap_invalidates++;
}

void __frontswap_invalidate_area(unsigned type)
{
	struct swap_info_struct *sis = swap_info[type];
	if (!sis->frontswap_map)
		return;
	for_each_frontswap_ops(ops)
		ops->invalidate_area(type);
	atomic_set(&sis->frontswap_pages, 0);
	bitmap_zero(sis->frontswap_map, sis->max);
}

unsigned long frontswap_curr_pages(void)
{
	unsigned long total = 0;
	spin_lock(&swap_lock);
	struct swap_info_struct *si;
	plist_for_each_entry(si, &swap_active_head, list)
		total += unsigned(atomic_read(&si->frontswap_pages));
	spin_unlock(&swap_lock);
	return total;
}

void frontswap_shrink(unsigned long target_pages)
{
	int type = -1;
	unsigned long pages_to_unuse = 0;
	spin_lock(&swap_lock);
	unsigned long total = 0;
	struct swap_info_struct *si;
	plist_for_each_entry(si, &swap_active_head, list)
		total += unsigned(atomic_read(&si->frontswap_pages));
	if (total > target_pages) {
		unsigned long want = total - target_pages;
		plist_for_each_entry(si, &swap_active_head, list) {
			unsigned long si_pages = unsigned(atomic_read(&si->frontswap_pages));
			unsigned long pages = want;
			unsigned long unuse = want;
			if (si_pages <= want) {
				pages = si_pages;
				unuse = 0; // all of the area
			}
			if (security_vm_enough_memory_mm(current->mm, long(pages)))
				continue;
			vm_unacct_memory(long(pages));
			type = si->type;
			pages_to_unuse = unuse;
			break;
		}
	}
	spin_unlock(&swap_lock);
	if (type >= 0)
		try_to_unuse(unsigned(type), true, pages_to_unuse);
}

void frontswap_init(unsigned type, unsigned long *map)
{
	__frontswap_init(type, map);
}

void frontswap_invalidate_page(unsigned type, unsigned long offset)
{
	__frontswap_invalidate_page(type, offset);
}

void frontswap_invalidate_area(unsigned type)
{
	if (frontswap_enabled())
		__frontswap_invalidate_area(type);
}

bool frontswap_test(struct swap_info_struct *sis, unsigned long offset)
{
	return __frontswap_test(sis, offset);
}

int init_frontswap(void)
{
	struct dentry *root = debugfs_create_dir("frontswap", nullptr);
	if (IS_ERR_OR_NULL(root))
		return -ENXIO;
	debugfs_create_u64("loads", 0444, root, &frontswap_loads);
	debugfs_create_u64("succ_stores", 0444, root, &frontswap_succ_stores);
	debugfs_create_u64("failed_stores", 0444, root, &frontswap_failed_stores);
	debugfs_create_u64("invalidates", 0444, root, &frontswap_invalidates);
	return 0;
}

} // extern "C"

device_initcall(init_frontswap);

EXPORT_SYMBOL(frontswap_curr_pages);
EXPORT_SYMBOL(frontswap_register_ops);
EXPORT_SYMBOL(frontswap_shrink);
EXPORT_SYMBOL(frontswap_tmem_exclusive_gets);
EXPORT_SYMBOL(frontswap_writethrough);
