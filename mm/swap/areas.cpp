// Swap areas: the table of areas and their locks, the extents that map an
// area's slots to its device's blocks, and the queries of the rest of the
// memory code.  The swapon and swapoff system calls, with the header check,
// the slot map and the priorities, are in swapon.cpp.
#include "internal.h"

#include <ovrin/blkdev.h>
#include <ovrin/bug.h>
#include <ovrin/cred.h>
#include <ovrin/dcache.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fs_services.h>
#include <ovrin/highmem.h>
#include <ovrin/init_syscalls.h>
#include <ovrin/init.h>
#include <ovrin/limits.h>
#include <ovrin/mm_struct.h>
#include <ovrin/mutex.h>
#include <ovrin/namei.h>
#include <ovrin/oom.h>
#include <ovrin/pagemap.h>
#include <ovrin/prandom.h>
#include <ovrin/printk.h>
#include <ovrin/rcupdate.h>
#include <ovrin/sched.h>
#include <ovrin/security.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/syscalls.h>
#include <ovrin/sysinfo.h>
#include <ovrin/vmalloc.h>
#include <ovrin/wait.h>
#include <ovrin/workqueue.h>

using namespace swap_detail;

extern "C" {
constinit spinlock_t swap_lock = __SPIN_LOCK_UNLOCKED(swap_lock);
constinit spinlock_t mmlist_lock = __SPIN_LOCK_UNLOCKED(mmlist_lock);
struct swap_info_struct *swap_info[SWAP_AREAS_MAX];
unsigned int nr_swapfiles;
constinit atomic_long_t nr_swap_pages = ATOMIC_LONG_INIT(0);
long total_swap_pages;
constinit PLIST_HEAD(swap_active_head);
struct plist_head *swap_avail_heads;
int least_priority = -1;
constinit atomic_t nr_rotate_swap = ATOMIC_INIT(0);
constinit atomic_t proc_poll_event = ATOMIC_INIT(0);
constinit DECLARE_WAIT_QUEUE_HEAD(proc_poll_wait);
}

namespace swap_detail {
constinit spinlock_t swap_avail_lock = __SPIN_LOCK_UNLOCKED(swap_avail_lock);
constinit DEFINE_MUTEX(swapon_mutex);
} // namespace swap_detail

namespace {

const char Bad_file[] = "Bad swap file entry ";
const char Unused_file[] = "Unused swap file entry ";
const char Bad_offset[] = "Bad swap offset entry ";
const char Unused_offset[] = "Unused swap offset entry ";

struct swap_extent *offset_to_swap_extent(struct swap_info_struct *sis, unsigned long offset)
{
	struct rb_node *rb = sis->swap_extent_root.rb_node;
	while (rb) {
		struct swap_extent *se = rb_entry(rb, struct swap_extent, rb_node);
		if (offset < se->start_page)
			rb = rb->rb_left;
		else if (offset >= se->start_page + se->nr_pages)
			rb = rb->rb_right;
		else
			return se;
	}
	BUG();
}

} // namespace

// --- Lookups --------------------------------------------------------------------

extern "C" struct swap_info_struct *swp_swap_info(swp_entry_t entry)
{
	unsigned int type = swp_type(entry);
	if (type >= READ_ONCE(nr_swapfiles))
		return nullptr;
	return READ_ONCE(swap_info[type]);
}

extern "C" struct swap_info_struct *page_swap_info(struct page *page)
{
	return swp_swap_info(swp_entry_t{page_private(page)});
}

extern "C" struct address_space *__page_file_mapping(struct page *page)
{
	return page_swap_info(page)->swap_file->f_mapping;
}

extern "C" unsigned long __page_file_index(struct page *page)
{
	return swp_offset(swp_entry_t{page_private(page)});
}

// Valid in an RCU read section: swapoff clears SWP_VALID and waits for a
// grace period before it frees the map.  The caller ends the section.
extern "C" struct swap_info_struct *get_swap_device(swp_entry_t entry)
{
	if (!entry.val)
		return nullptr;
	struct swap_info_struct *si = swp_swap_info(entry);
	if (!si) {
		pr_err("%s: %s%08lx\n", "get_swap_device", Bad_file, entry.val);
		return nullptr;
	}
	if (!(READ_ONCE(si->flags) & SWP_VALID))
		return nullptr;
	if (swp_offset(entry) >= si->max)
		return nullptr;
	rcu_read_lock();
	return si;
}

extern "C" struct swap_info_struct *_swap_info_get(swp_entry_t entry)
{
	const char *what;
	if (!entry.val)
		return nullptr;
	struct swap_info_struct *p = swp_swap_info(entry);
	if (!p)
		what = Bad_file;
	else if (!(READ_ONCE(p->flags) & SWP_USED))
		what = Unused_file;
	else if (swp_offset(entry) >= p->max)
		what = Bad_offset;
	else if (!READ_ONCE(p->swap_map[swp_offset(entry)]))
		what = Unused_offset;
	else
		return p;
	pr_err("swap_info_get: %s%08lx\n", what, entry.val);
	return nullptr;
}

extern "C" u64 map_swap_page(struct page *page, struct block_device **bdev)
{
	swp_entry_t entry = {page_private(page)};
	struct swap_info_struct *sis = swp_swap_info(entry);
	*bdev = sis->bdev;
	unsigned long offset = swp_offset(entry);
	struct swap_extent *se = offset_to_swap_extent(sis, offset);
	return se->start_block + (offset - se->start_page);
}

extern "C" u64 swap_page_sector(struct page *page)
{
	struct block_device *bdev;
	return map_swap_page(page, &bdev) << (PAGE_SHIFT - 9);
}

extern "C" int add_swap_extent(struct swap_info_struct *sis, unsigned long start_page, unsigned long nr_pages,
			       u64 start_block)
{
	struct rb_node **link = &sis->swap_extent_root.rb_node, *parent = nullptr;
	// Extents come in ascending order without gaps: a new one is the last.
	while (*link) {
		parent = *link;
		link = &parent->rb_right;
	}
	if (parent) {
		struct swap_extent *se = rb_entry(parent, struct swap_extent, rb_node);
		BUG_ON(se->start_page + se->nr_pages != start_page);
		if (se->start_block + se->nr_pages == start_block) {
			se->nr_pages += nr_pages;
			return 0;
		}
	}
	auto *new_se = static_cast<struct swap_extent *>(kmalloc(sizeof(struct swap_extent), GFP_KERNEL));
	if (!new_se)
		return -ENOMEM;
	new_se->start_page = start_page;
	new_se->nr_pages = nr_pages;
	new_se->start_block = start_block;
	rb_link_node(&new_se->rb_node, parent, link);
	rb_insert_color(&new_se->rb_node, &sis->swap_extent_root);
	return 1;
}

extern "C" unsigned long generic_max_swapfile_size(void)
{
	// A page-table entry holds 25 offset bits.
	return SWAP_FILE_PAGES_MAX;
}

extern "C" unsigned long max_swapfile_size(void)
{
	return generic_max_swapfile_size();
}

extern "C" void si_swapinfo(struct sysinfo *val)
{
	unsigned long nr_to_be_unused = 0;
	ovrin::spin_lock_guard lock(swap_lock);
	for (unsigned int type = 0; type < nr_swapfiles; type++) {
		struct swap_info_struct *si = swap_info[type];
		// An area being switched off still holds its used slots.
		if ((si->flags & SWP_USED) && !(si->flags & SWP_WRITEOK))
			nr_to_be_unused += si->inuse_pages;
	}
	val->freeswap = (unsigned long)atomic_long_read(&nr_swap_pages) + nr_to_be_unused;
	val->totalswap = (unsigned long)total_swap_pages + nr_to_be_unused;
}

extern "C" bool vm_swap_full(void)
{
	return atomic_long_read(&nr_swap_pages) * 2 < total_swap_pages;
}

extern "C" bool has_usable_swap(void)
{
	ovrin::spin_lock_guard lock(swap_lock);
	return !plist_head_empty(&swap_active_head);
}

// --- Start-up -------------------------------------------------------------------

extern "C" int __init swapfile_init(void)
{
	swap_avail_heads = static_cast<struct plist_head *>(kmalloc(sizeof(struct plist_head), GFP_KERNEL));
	if (!swap_avail_heads) {
		pr_emerg("Not enough memory for swap heads, swap is disabled\n");
		return -ENOMEM;
	}
	plist_head_init(&swap_avail_heads[0]);
	return 0;
}
subsys_initcall(swapfile_init);

extern "C" int __init max_swapfiles_check(void)
{
	return 0;
}
late_initcall(max_swapfiles_check);
