// Bringing a swap area in and out: the swapon system call, with the
// area's descriptor, the header check, the slot map and extents, the
// discard of the whole area and its priority (requested, or automatic -2,
// -3, ...), and swapoff, which brings the area's pages back in and
// renumbers the automatic priorities when the area goes.  The table of
// areas and the queries of the rest of the memory code are areas.cpp's.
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

namespace {

// Consecutive free-list clusters lie this many clusters apart: one
// swap-cache space each, so neighbouring allocations take different locks.
constexpr unsigned long SWAP_CLUSTER_COLS = SWAP_SPACE_PAGES / SWAP_CLUSTER_SLOTS;

struct swap_extent *first_se(struct swap_info_struct *sis)
{
	struct rb_node *rb = rb_first(&sis->swap_extent_root);
	return rb ? rb_entry(rb, struct swap_extent, rb_node) : nullptr;
}

struct swap_extent *next_se(struct swap_extent *se)
{
	struct rb_node *rb = rb_next(&se->rb_node);
	return rb ? rb_entry(rb, struct swap_extent, rb_node) : nullptr;
}

// The whole area is discarded at swapon, but for the header page.
int discard_swap(struct swap_info_struct *si)
{
	struct swap_extent *se = first_se(si);
	u64 start_block = (se->start_block + 1) << (PAGE_SHIFT - 9);
	u64 nr_blocks = (u64(se->nr_pages) - 1) << (PAGE_SHIFT - 9);
	int err = 0;
	if (nr_blocks) {
		err = blkdev_issue_discard(si->bdev, start_block, nr_blocks, GFP_KERNEL, 0);
		if (err)
			return err;
		_cond_resched();
	}
	for (se = next_se(se); se; se = next_se(se)) {
		start_block = se->start_block << (PAGE_SHIFT - 9);
		nr_blocks = u64(se->nr_pages) << (PAGE_SHIFT - 9);
		err = blkdev_issue_discard(si->bdev, start_block, nr_blocks, GFP_KERNEL, 0);
		if (err)
			break;
		_cond_resched();
	}
	return err;
}

void swap_discard_work(struct work_struct *work)
{
	struct swap_info_struct *si = container_of(work, struct swap_info_struct, discard_work);
	spin_lock(&si->lock);
	swap_do_scheduled_discard(si);
	spin_unlock(&si->lock);
}

void destroy_swap_extents(struct swap_info_struct *sis)
{
	while (sis->swap_extent_root.rb_node) {
		struct rb_node *rb = sis->swap_extent_root.rb_node;
		struct swap_extent *se = rb_entry(rb, struct swap_extent, rb_node);
		rb_erase(rb, &sis->swap_extent_root);
		kfree(se);
	}
	if (sis->flags & SWP_ACTIVATED) {
		struct file *swap_file = sis->swap_file;
		struct address_space *mapping = swap_file->f_mapping;
		sis->flags &= ~SWP_ACTIVATED;
		if (mapping->a_ops->swap_deactivate)
			mapping->a_ops->swap_deactivate(swap_file);
	}
}

int setup_swap_extents(struct swap_info_struct *sis, loff_t *span)
{
	struct file *swap_file = sis->swap_file;
	struct address_space *mapping = swap_file->f_mapping;
	struct inode *inode = mapping->host;
	int ret;
	if (S_ISBLK(inode->i_mode)) {
		ret = add_swap_extent(sis, 0, sis->max, 0);
		*span = sis->pages;
		return ret;
	}
	if (mapping->a_ops->swap_activate) {
		ret = mapping->a_ops->swap_activate(sis, swap_file, span);
		if (ret >= 0)
			sis->flags |= SWP_ACTIVATED;
		if (!ret) {
			// The file system does the I/O itself.
			sis->flags |= SWP_FS_OPS;
			ret = add_swap_extent(sis, 0, sis->max, 0);
			*span = sis->pages;
		}
		return ret;
	}
	return generic_swapfile_activate(sis, swap_file, span);
}

int setup_swap_map_and_extents(struct swap_info_struct *p, union swap_header *swap_header, unsigned char *swap_map,
			       struct swap_cluster_info *cluster_info, unsigned long maxpages, loff_t *span)
{
	unsigned long nr_clusters = (maxpages + SWAP_CLUSTER_SLOTS - 1) / SWAP_CLUSTER_SLOTS;
	unsigned long col = p->cluster_next / SWAP_CLUSTER_SLOTS % SWAP_CLUSTER_COLS;
	unsigned int nr_good_pages = unsigned(maxpages - 1); // the header
	int nr_extents = 0;

	cluster_list_init(&p->free_clusters);
	cluster_list_init(&p->discard_clusters);

	for (unsigned i = 0; i < swap_header->info.nr_badpages; i++) {
		unsigned int page_nr = swap_header->info.badpages[i];
		if (page_nr == 0 || page_nr > swap_header->info.last_page)
			return -EINVAL;
		if (page_nr < maxpages) {
			swap_map[page_nr] = SWAP_SLOT_BAD;
			nr_good_pages--;
			inc_cluster_info_page(p, cluster_info, page_nr);
		}
	}
	// The slots past the end count as used in the last cluster.
	for (unsigned long i = maxpages; i < nr_clusters * SWAP_CLUSTER_SLOTS; i++)
		inc_cluster_info_page(p, cluster_info, i);

	if (nr_good_pages) {
		swap_map[0] = SWAP_SLOT_BAD;
		inc_cluster_info_page(p, cluster_info, 0);
		p->max = unsigned(maxpages);
		p->pages = nr_good_pages;
		nr_extents = setup_swap_extents(p, span);
		if (nr_extents < 0)
			return nr_extents;
		nr_good_pages = p->pages;
	}
	if (!nr_good_pages) {
		pr_warn("Empty swap-file\n");
		return -EINVAL;
	}
	if (!cluster_info)
		return nr_extents;

	for (unsigned long k = 0; k < SWAP_CLUSTER_COLS; k++) {
		unsigned long j = (k + col) % SWAP_CLUSTER_COLS;
		for (unsigned long idx = j; idx < nr_clusters; idx += SWAP_CLUSTER_COLS) {
			if (cluster_count(&cluster_info[idx]))
				continue;
			cluster_info[idx].flags = CLUSTER_IS_FREE;
			cluster_list_add_tail(&p->free_clusters, cluster_info, unsigned(idx));
		}
	}
	return nr_extents;
}

// The descriptor for a new area: the first free one, or a new type.
struct swap_info_struct *alloc_swap_info(void)
{
	auto *p = static_cast<struct swap_info_struct *>(kvzalloc(sizeof(struct swap_info_struct), GFP_KERNEL));
	struct swap_info_struct *defer = nullptr;
	unsigned int type;
	if (!p)
		return static_cast<struct swap_info_struct *>(ERR_PTR(-ENOMEM));
	spin_lock(&swap_lock);
	for (type = 0; type < nr_swapfiles; type++)
		if (!(swap_info[type]->flags & SWP_USED))
			break;
	if (type >= SWAP_AREAS_MAX) {
		spin_unlock(&swap_lock);
		kvfree(p);
		return static_cast<struct swap_info_struct *>(ERR_PTR(-EPERM));
	}
	if (type >= nr_swapfiles) {
		p->type = s8(type);
		WRITE_ONCE(swap_info[type], p);
		WRITE_ONCE(nr_swapfiles, nr_swapfiles + 1);
	} else {
		// A descriptor once made is never freed: reuse it.
		defer = p;
		p = swap_info[type];
	}
	p->swap_extent_root = RB_ROOT;
	plist_node_init(&p->list, 0);
	plist_node_init(&p->avail_lists[0], 0);
	p->flags = SWP_USED;
	spin_unlock(&swap_lock);
	kvfree(defer);
	spin_lock_init(&p->lock);
	spin_lock_init(&p->cont_lock);
	return p;
}

int claim_swapfile(struct swap_info_struct *p, struct inode *inode)
{
	if (S_ISBLK(inode->i_mode)) {
		p->bdev = blkdev_get_by_dev(inode->i_rdev, FMODE_READ | FMODE_WRITE | FMODE_EXCL, p);
		if (IS_ERR(p->bdev)) {
			int error = int(PTR_ERR(p->bdev));
			p->bdev = nullptr;
			return error;
		}
		p->old_block_size = block_size(p->bdev);
		int error = set_blocksize(p->bdev, PAGE_SIZE);
		if (error < 0)
			return error;
		p->flags |= SWP_BLKDEV;
	} else if (S_ISREG(inode->i_mode)) {
		p->bdev = inode->i_sb ? inode->i_sb->s_bdev : nullptr;
	}
	return 0;
}

// The memory node of the area's disk (-1: none recorded).
int swap_node(struct swap_info_struct *p)
{
	struct block_device *bdev = p->bdev;
	if (!bdev && p->swap_file && p->swap_file->f_inode && p->swap_file->f_inode->i_sb)
		bdev = p->swap_file->f_inode->i_sb->s_bdev;
	return bdev ? bdev_node_id(bdev) : -1;
}

void setup_swap_info(struct swap_info_struct *p, int prio, unsigned char *swap_map,
		     struct swap_cluster_info *cluster_info)
{
	if (prio >= 0)
		p->prio = s16(prio);
	else
		p->prio = s16(--least_priority);
	// Plists sort ascending: the highest priority first.
	p->list.prio = -p->prio;
	if (p->prio >= 0)
		p->avail_lists[0].prio = -p->prio;
	else
		// Automatic areas on this node's disks take turns ahead of
		// the others.
		p->avail_lists[0].prio = swap_node(p) == 0 ? 1 : -p->prio;
	p->swap_map = swap_map;
	p->cluster_info = cluster_info;
}

void _enable_swap_info(struct swap_info_struct *p)
{
	p->flags |= SWP_WRITEOK | SWP_VALID;
	atomic_long_add(p->pages, &nr_swap_pages);
	total_swap_pages += p->pages;
	assert_spin_locked(&swap_lock);
	plist_add(&p->list, &swap_active_head);
	add_to_avail_list(p);
}

void enable_swap_info(struct swap_info_struct *p, int prio, unsigned char *swap_map,
		      struct swap_cluster_info *cluster_info, unsigned long *frontswap_map)
{
	frontswap_init(unsigned(p->type), frontswap_map);
	spin_lock(&swap_lock);
	spin_lock(&p->lock);
	setup_swap_info(p, prio, swap_map, cluster_info);
	spin_unlock(&p->lock);
	spin_unlock(&swap_lock);
	// Lookups that saw the area without a map are over.
	synchronize_rcu();
	spin_lock(&swap_lock);
	spin_lock(&p->lock);
	_enable_swap_info(p);
	spin_unlock(&p->lock);
	spin_unlock(&swap_lock);
}

void reinsert_swap_info(struct swap_info_struct *p)
{
	spin_lock(&swap_lock);
	spin_lock(&p->lock);
	setup_swap_info(p, p->prio, p->swap_map, p->cluster_info);
	_enable_swap_info(p);
	spin_unlock(&p->lock);
	spin_unlock(&swap_lock);
}

// No area has slots in use: no space needs to stay on the list.
void drain_mmlist(void)
{
	for (unsigned int type = 0; type < nr_swapfiles; type++)
		if (swap_info[type]->inuse_pages)
			return;
	spin_lock(&mmlist_lock);
	struct list_head *p, *next;
	list_for_each_safe(p, next, &init_mm.mmlist)
		list_del_init(p);
	spin_unlock(&mmlist_lock);
}

} // namespace

extern "C" unsigned long read_swap_header(struct swap_info_struct *p, union swap_header *swap_header,
					  struct inode *inode)
{
	if (memcmp("SWAPSPACE2", swap_header->magic.magic, 10)) {
		pr_err("Unable to find swap-space signature\n");
		return 0;
	}
	// Written with the other byte order.
	if (__builtin_bswap32(swap_header->info.version) == 1) {
		swap_header->info.version = __builtin_bswap32(swap_header->info.version);
		swap_header->info.last_page = __builtin_bswap32(swap_header->info.last_page);
		swap_header->info.nr_badpages = __builtin_bswap32(swap_header->info.nr_badpages);
		if (swap_header->info.nr_badpages > SWAP_BADPAGES_MAX)
			return 0;
		for (unsigned i = 0; i < swap_header->info.nr_badpages; i++)
			swap_header->info.badpages[i] = __builtin_bswap32(swap_header->info.badpages[i]);
	}
	if (swap_header->info.version != 1) {
		pr_warn("Unable to handle swap header version %d\n", int(swap_header->info.version));
		return 0;
	}
	p->lowest_bit = 1;
	p->cluster_next = 1;
	p->cluster_nr = 0;

	unsigned long maxpages = max_swapfile_size();
	unsigned long last_page = swap_header->info.last_page;
	if (!last_page) {
		pr_warn("Empty swap-file\n");
		return 0;
	}
	if (last_page > maxpages)
		pr_warn("Truncating oversized swap area, only using %luk out of %luk\n", maxpages << (PAGE_SHIFT - 10),
			last_page << (PAGE_SHIFT - 10));
	if (maxpages > last_page)
		maxpages = last_page + 1;
	p->highest_bit = unsigned(maxpages - 1);

	unsigned long swapfilepages = (unsigned long)(i_size_read(inode) >> PAGE_SHIFT);
	if (swapfilepages && maxpages > swapfilepages) {
		pr_warn("Swap area shorter than signature indicates\n");
		return 0;
	}
	if (swap_header->info.nr_badpages && S_ISREG(inode->i_mode))
		return 0;
	if (swap_header->info.nr_badpages > SWAP_BADPAGES_MAX)
		return 0;
	return maxpages;
}

extern "C" long sys_swapon(user_ptr<const char> specialfile, int swap_flags)
{
	struct swap_info_struct *p;
	struct filename *name = nullptr;
	struct file *swap_file = nullptr;
	struct address_space *mapping;
	struct inode *inode = nullptr;
	struct page *page = nullptr;
	union swap_header *swap_header = nullptr;
	unsigned char *swap_map = nullptr;
	struct swap_cluster_info *cluster_info = nullptr;
	unsigned long *frontswap_map = nullptr;
	unsigned long maxpages;
	int nr_extents;
	loff_t span;
	bool inced_nr_rotate_swap = false;
	int error;

	if (unsigned(swap_flags) & ~SWAPON_FLAGS_VALID)
		return -EINVAL;
	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;
	if (!swap_avail_heads)
		return -ENOMEM;

	p = alloc_swap_info();
	if (IS_ERR(p))
		return PTR_ERR(p);
	INIT_WORK(&p->discard_work, swap_discard_work);

	name = getname(specialfile);
	if (IS_ERR(name)) {
		error = int(PTR_ERR(name));
		name = nullptr;
		goto bad_swap;
	}
	swap_file = file_open_name(name, O_RDWR | O_LARGEFILE, 0);
	if (IS_ERR(swap_file)) {
		error = int(PTR_ERR(swap_file));
		swap_file = nullptr;
		goto bad_swap;
	}
	p->swap_file = swap_file;
	mapping = swap_file->f_mapping;
	inode = mapping->host;

	error = claim_swapfile(p, inode);
	if (unlikely(error))
		goto bad_swap;

	inode_lock(inode);
	if (inode->i_flags & S_SWAPFILE) {
		error = -EBUSY;
		goto bad_swap_unlock_inode;
	}
	if (!mapping->a_ops || !mapping->a_ops->readpage) {
		error = -EINVAL;
		goto bad_swap_unlock_inode;
	}
	page = read_mapping_page(mapping, 0, swap_file);
	if (IS_ERR(page)) {
		error = int(PTR_ERR(page));
		goto bad_swap_unlock_inode;
	}
	swap_header = static_cast<union swap_header *>(kmap(page));

	maxpages = read_swap_header(p, swap_header, inode);
	if (unlikely(!maxpages)) {
		error = -EINVAL;
		goto bad_swap_unlock_inode;
	}
	swap_map = static_cast<unsigned char *>(vzalloc(maxpages));
	if (!swap_map) {
		error = -ENOMEM;
		goto bad_swap_unlock_inode;
	}

	if (p->bdev && bdev_stable_writes(p->bdev))
		p->flags |= SWP_STABLE_WRITES;
	if (p->bdev && bdev_synchronous(p->bdev))
		p->flags |= SWP_SYNCHRONOUS_IO;
	if (p->bdev && bdev_nonrot(p->bdev)) {
		p->flags |= SWP_SOLIDSTATE;
		p->cluster_next_cpu = 1 + prandom_u32_max(p->highest_bit);
		unsigned long nr_cluster = (maxpages + SWAP_CLUSTER_SLOTS - 1) / SWAP_CLUSTER_SLOTS;
		cluster_info = static_cast<struct swap_cluster_info *>(
			kvzalloc(nr_cluster * sizeof(struct swap_cluster_info), GFP_KERNEL));
		if (!cluster_info) {
			error = -ENOMEM;
			goto bad_swap_unlock_inode;
		}
		cluster_set_null(&p->percpu_cluster.index);
	} else {
		atomic_inc(&nr_rotate_swap);
		inced_nr_rotate_swap = true;
		p->rotational = true;
	}

	nr_extents = setup_swap_map_and_extents(p, swap_header, swap_map, cluster_info, maxpages, &span);
	if (unlikely(nr_extents < 0)) {
		error = nr_extents;
		goto bad_swap_unlock_inode;
	}
	p->nr_extents = nr_extents;
	// Without the bitmap frontswap stays off for this area.
	frontswap_map =
		static_cast<unsigned long *>(kvzalloc(BITS_TO_LONGS(maxpages) * sizeof(unsigned long), GFP_KERNEL));

	if (p->bdev && (swap_flags & SWAPON_DISCARD) && bdev_discard_supported(p->bdev)) {
		p->flags |= SWP_DISCARDABLE | SWP_AREA_DISCARD | SWP_PAGE_DISCARD;
		if (swap_flags & SWAPON_DISCARD_ONCE)
			p->flags &= ~SWP_PAGE_DISCARD;
		else if (swap_flags & SWAPON_DISCARD_PAGES)
			p->flags &= ~SWP_AREA_DISCARD;
		if (p->flags & SWP_AREA_DISCARD) {
			int err = discard_swap(p);
			if (unlikely(err))
				pr_err("swapon: discard_swap(%p): %d\n", static_cast<void *>(p), err);
		}
	}

	error = init_swap_address_space(unsigned(p->type), maxpages);
	if (error)
		goto bad_swap_unlock_inode;

	// Writes and truncation are refused from here on; what is in flight
	// drains first.
	inode->i_flags |= S_SWAPFILE;
	inode_dio_wait(inode);
	error = filemap_write_and_wait_range(inode->i_mapping, 0, LLONG_MAX);
	if (error) {
		inode->i_flags &= ~S_SWAPFILE;
		goto free_swap_address_space;
	}

	{
		ovrin::mutex_guard lock(swapon_mutex);
		int prio = -1;
		if (swap_flags & SWAPON_PREFER)
			prio = swap_flags & SWAPON_PRIO_MASK;
		enable_swap_info(p, prio, swap_map, cluster_info, frontswap_map);
		pr_info("Adding %uk swap on %s.  Priority:%d extents:%d across:%lluk %s%s%s%s%s\n",
			p->pages << (PAGE_SHIFT - 10), name->name, p->prio, nr_extents,
			(unsigned long long)span << (PAGE_SHIFT - 10), (p->flags & SWP_SOLIDSTATE) ? "SS" : "",
			(p->flags & SWP_DISCARDABLE) ? "D" : "", (p->flags & SWP_AREA_DISCARD) ? "s" : "",
			(p->flags & SWP_PAGE_DISCARD) ? "c" : "", frontswap_map ? "FS" : "");
	}
	atomic_inc(&proc_poll_event);
	wake_up_interruptible(&proc_poll_wait);
	error = 0;
	goto out;

free_swap_address_space:
	exit_swap_address_space(unsigned(p->type));
bad_swap_unlock_inode:
	inode_unlock(inode);
bad_swap:
	if (inode && S_ISBLK(inode->i_mode) && p->bdev) {
		set_blocksize(p->bdev, int(p->old_block_size));
		blkdev_put(p->bdev, FMODE_READ | FMODE_WRITE | FMODE_EXCL);
	}
	inode = nullptr;
	destroy_swap_extents(p);
	spin_lock(&swap_lock);
	p->swap_file = nullptr;
	p->flags = 0;
	spin_unlock(&swap_lock);
	vfree(swap_map);
	kvfree(cluster_info);
	kvfree(frontswap_map);
	if (inced_nr_rotate_swap)
		atomic_dec(&nr_rotate_swap);
	if (swap_file)
		filp_close(swap_file, nullptr);
out:
	if (page && !IS_ERR(page)) {
		kunmap(page);
		put_page(page);
	}
	if (name)
		putname(name);
	if (inode)
		inode_unlock(inode);
	if (!error)
		enable_swap_slots_cache();
	return error;
}

extern "C" long sys_swapoff(user_ptr<const char> specialfile)
{
	struct swap_info_struct *p = nullptr;
	struct file *victim;
	struct address_space *mapping;
	int err;

	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;
	struct filename *pathname = getname(specialfile);
	if (IS_ERR(pathname))
		return PTR_ERR(pathname);
	victim = file_open_name(pathname, O_RDWR | O_LARGEFILE, 0);
	err = int(PTR_ERR(victim));
	if (IS_ERR(victim))
		goto out;

	mapping = victim->f_mapping;
	spin_lock(&swap_lock);
	{
		bool found = false;
		plist_for_each_entry(p, &swap_active_head, list) {
			if ((p->flags & SWP_WRITEOK) && p->swap_file->f_mapping == mapping) {
				found = true;
				break;
			}
		}
		if (!found) {
			err = -EINVAL;
			spin_unlock(&swap_lock);
			goto out_dput;
		}
	}
	// The pages come back into memory: they must fit the commit limit.
	if (!security_vm_enough_memory_mm(current->mm, p->pages)) {
		vm_unacct_memory(p->pages);
	} else {
		err = -ENOMEM;
		spin_unlock(&swap_lock);
		goto out_dput;
	}
	del_from_avail_list(p);
	spin_lock(&p->lock);
	if (p->prio < 0) {
		// The automatic areas after it move up one.
		struct swap_info_struct *si = p;
		plist_for_each_entry_continue(si, &swap_active_head, list) {
			si->prio++;
			si->list.prio--;
			if (si->avail_lists[0].prio != 1)
				si->avail_lists[0].prio--;
		}
		least_priority++;
	}
	plist_del(&p->list, &swap_active_head);
	atomic_long_sub(p->pages, &nr_swap_pages);
	total_swap_pages -= p->pages;
	p->flags &= ~SWP_WRITEOK;
	spin_unlock(&p->lock);
	spin_unlock(&swap_lock);

	disable_swap_slots_cache_lock();
	set_current_oom_origin();
	err = try_to_unuse(unsigned(p->type), false, 0);
	clear_current_oom_origin();
	if (err) {
		// Back as it was, with its priority.
		reinsert_swap_info(p);
		reenable_swap_slots_cache_unlock();
		goto out_dput;
	}
	reenable_swap_slots_cache_unlock();

	spin_lock(&swap_lock);
	spin_lock(&p->lock);
	p->flags &= ~SWP_VALID;
	spin_unlock(&p->lock);
	spin_unlock(&swap_lock);
	// Every lookup that saw SWP_VALID is over.
	synchronize_rcu();
	flush_work(&p->discard_work);

	destroy_swap_extents(p);
	if (p->flags & SWP_CONTINUED)
		free_swap_count_continuations(p);
	if (p->rotational)
		atomic_dec(&nr_rotate_swap);
	{
		unsigned char *swap_map;
		struct swap_cluster_info *cluster_info;
		unsigned long *frontswap_map;
		struct file *swap_file;
		unsigned int old_block_size;
		{
			ovrin::mutex_guard lock(swapon_mutex);
			spin_lock(&swap_lock);
			spin_lock(&p->lock);
			drain_mmlist();
			// Wait for the scanners still inside the area.
			p->highest_bit = 0;
			while (p->flags >= SWP_SCANNING) {
				spin_unlock(&p->lock);
				spin_unlock(&swap_lock);
				schedule_timeout_uninterruptible(1);
				spin_lock(&swap_lock);
				spin_lock(&p->lock);
			}
			swap_file = p->swap_file;
			old_block_size = p->old_block_size;
			p->swap_file = nullptr;
			p->max = 0;
			swap_map = p->swap_map;
			p->swap_map = nullptr;
			cluster_info = p->cluster_info;
			p->cluster_info = nullptr;
			frontswap_map = p->frontswap_map;
			spin_unlock(&p->lock);
			spin_unlock(&swap_lock);
			frontswap_invalidate_area(unsigned(p->type));
			p->frontswap_map = nullptr;
		}
		vfree(swap_map);
		kvfree(cluster_info);
		kvfree(frontswap_map);
		exit_swap_address_space(unsigned(p->type));

		struct inode *inode = mapping->host;
		if (S_ISBLK(inode->i_mode) && p->bdev) {
			set_blocksize(p->bdev, int(old_block_size));
			blkdev_put(p->bdev, FMODE_READ | FMODE_WRITE | FMODE_EXCL);
		}
		inode_lock(inode);
		inode->i_flags &= ~S_SWAPFILE;
		inode_unlock(inode);
		filp_close(swap_file, nullptr);
	}
	spin_lock(&swap_lock);
	p->flags = 0;
	p->rotational = false;
	p->bdev = nullptr;
	spin_unlock(&swap_lock);

	err = 0;
	atomic_inc(&proc_poll_event);
	wake_up_interruptible(&proc_poll_wait);

out_dput:
	filp_close(victim, nullptr);
out:
	putname(pathname);
	return err;
}
