// Buffer heads: the records, their global accounting, the ring of buffers
// a page carries, the look-up of a block device's blocks through a small
// cache of recent buffers and the device's page cache, references, the
// buffer lock, and the freeing of a page's ring.
#include <ovrin/blkdev.h>
#include <ovrin/buffer_head.h>
#include <ovrin/bug.h>
#include <ovrin/cpuhotplug.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/fs_services.h>
#include <ovrin/highmem.h>
#include <ovrin/init.h>
#include <ovrin/irqflags.h>
#include <ovrin/log2.h>
#include <ovrin/mm.h>
#include <ovrin/pagemap.h>
#include <ovrin/pagevec.h>
#include <ovrin/printk.h>
#include <ovrin/ratelimit.h>
#include <ovrin/sched.h>
#include <ovrin/slab.h>
#include <ovrin/start_kernel.h>
#include <ovrin/swap.h>
#include <ovrin/trace_block.h>
#include <ovrin/wait_bit.h>
#include <ovrin/writeback.h>

#include "buffer_internal.h"

extern "C" {
int buffer_heads_over_limit;
}

namespace {

struct kmem_cache *bh_cachep;

// A ring of another size than asked for is reported at most once per
// second; kept in the bss.
struct ratelimit_state slow_lookup_rs;
BSS_INIT_FIELD(slow_lookup_rs_interval, slow_lookup_rs.interval, HZ);
BSS_INIT_FIELD(slow_lookup_rs_burst, slow_lookup_rs.burst, 1);
unsigned long max_buffer_heads;

// Per CPU (the build has one): buffer heads allocated, and the counter
// that spaces out the recomputation of the over-limit flag.
struct bh_accounting {
	int nr;
	int ratelimit;
} bh_accounting;

constexpr int BH_LRU_SIZE = 16;
// Most recently used first; each entry holds a reference.
struct bh_lru {
	struct buffer_head *bhs[BH_LRU_SIZE];
} bh_lrus;

void recalc_bh_state()
{
	if (bh_accounting.ratelimit++ < 4096)
		return;
	bh_accounting.ratelimit = 0;
	buffer_heads_over_limit = (unsigned long)bh_accounting.nr > max_buffer_heads;
}

void link_dev_buffers(struct page *page, struct buffer_head *head)
{
	struct buffer_head *bh = head, *tail = nullptr;
	do {
		tail = bh;
		bh = bh->b_this_page;
	} while (bh);
	tail->b_this_page = head;
	attach_page_private(page, head);
}

void free_buffer_chain(struct buffer_head *head)
{
	while (head) {
		struct buffer_head *next = head->b_this_page;
		free_buffer_head(head);
		head = next;
	}
}

// The ring's buffers, freed after the page let go of them.
void free_buffer_ring(struct buffer_head *head)
{
	struct buffer_head *bh = head;
	do {
		struct buffer_head *next = bh->b_this_page;
		free_buffer_head(bh);
		bh = next;
	} while (bh != head);
}

bool buffer_busy(const struct buffer_head *bh)
{
	return atomic_read(&bh->b_count) | (bh->b_state & ((1UL << BH_Dirty) | (1UL << BH_Lock)));
}

// Detaches the page's ring when no buffer is in use; the ring through
// *buffers_to_free.
bool drop_buffers(struct page *page, struct buffer_head **buffers_to_free)
{
	struct buffer_head *head = page_buffers(page);
	struct buffer_head *bh = head;
	do {
		if (buffer_busy(bh))
			return false;
		bh = bh->b_this_page;
	} while (bh != head);
	do {
		struct buffer_head *next = bh->b_this_page;
		if (bh->b_assoc_map)
			buffer_remove_assoc_queue(bh);
		bh = next;
	} while (bh != head);
	*buffers_to_free = head;
	detach_page_private(page);
	return true;
}

// The block device's cached buffer for block, without the LRU.
struct buffer_head *find_get_block_slow(struct block_device *bdev, u64 block)
{
	struct inode *bd_inode = bdev->bd_inode;
	struct address_space *bd_mapping = bd_inode->i_mapping;
	unsigned long index = (unsigned long)(block >> (PAGE_SHIFT - bd_inode->i_blkbits));
	if ((block >> (PAGE_SHIFT - bd_inode->i_blkbits)) > ~0UL)
		return nullptr;
	struct page *page = pagecache_get_page(bd_mapping, index, GETPAGE_ACCESSED, 0);
	if (!page)
		return nullptr;
	struct buffer_head *ret = nullptr;
	{
		ovrin::spin_lock_guard lock(bd_mapping->private_lock);
		if (page_has_buffers(page)) {
			struct buffer_head *head = page_buffers(page);
			struct buffer_head *bh = head;
			bool all_mapped = true;
			do {
				if (!buffer_mapped(bh))
					all_mapped = false;
				else if (bh->b_blocknr == block) {
					ret = bh;
					get_bh(bh);
					break;
				}
				bh = bh->b_this_page;
			} while (bh != head);
			// Every buffer mapped and none is the block: the ring is of
			// another size than the caller believes.
			if (!ret && all_mapped && __ratelimit(&slow_lookup_rs))
				printk(KERN_ERR "__find_get_block_slow() failed. block=%llu, b_blocknr=%llu, "
						"b_state=0x%08lx, b_size=%zu, device %pg blocksize: %d\n",
				       (unsigned long long)block, (unsigned long long)head->b_blocknr, head->b_state,
				       head->b_size, bdev, 1 << bd_inode->i_blkbits);
		}
	}
	put_page(page);
	return ret;
}

void bh_lru_install(struct buffer_head *bh)
{
	struct buffer_head *evictee = bh;
	ovrin::irq_save_guard irq;
	for (int i = 0; i < BH_LRU_SIZE; i++) {
		struct buffer_head *tmp = bh_lrus.bhs[i];
		bh_lrus.bhs[i] = evictee;
		evictee = tmp;
		if (evictee == bh)
			return; // it was in already
	}
	get_bh(bh);
	brelse(evictee);
}

struct buffer_head *lookup_bh_lru(struct block_device *bdev, u64 block, unsigned size)
{
	BUG_ON(irqs_disabled());
	ovrin::irq_save_guard irq;
	for (int i = 0; i < BH_LRU_SIZE; i++) {
		struct buffer_head *bh = bh_lrus.bhs[i];
		if (bh && bh->b_blocknr == block && bh->b_bdev == bdev && bh->b_size == size) {
			for (; i > 0; i--)
				bh_lrus.bhs[i] = bh_lrus.bhs[i - 1];
			bh_lrus.bhs[0] = bh;
			get_bh(bh);
			return bh;
		}
	}
	return nullptr;
}

bool has_bh_in_lru()
{
	for (auto *bh : bh_lrus.bhs)
		if (bh)
			return true;
	return false;
}

void invalidate_bh_lru()
{
	for (auto &bh : bh_lrus.bhs) {
		brelse(bh);
		bh = nullptr;
	}
}

int buffer_exit_cpu_dead(unsigned int)
{
	// One CPU: there is never another's LRU or count to take over.
	return 0;
}

// Maps the buffers of a device page from block first on; 1 if the
// requested block lies inside the device, -ENXIO if not.
int init_page_buffers(struct page *page, struct block_device *bdev, u64 first, u64 requested, unsigned size)
{
	u64 block = first;
	struct buffer_head *head = page_buffers(page);
	struct buffer_head *bh = head;
	bool uptodate = PageUptodate(page);
	loff_t bytes = i_size_read(bdev->bd_inode);
	u64 end_block = bytes ? u64(bytes) >> ilog2(size) : ~0ULL;
	do {
		if (!buffer_mapped(bh)) {
			bh->b_end_io = nullptr;
			bh->b_private = nullptr;
			bh->b_bdev = bdev;
			bh->b_blocknr = block;
			if (uptodate)
				set_buffer_uptodate(bh);
			if (block < end_block)
				set_buffer_mapped(bh);
		}
		block++;
		bh = bh->b_this_page;
	} while (bh != head);
	return requested < end_block ? 1 : -ENXIO;
}

// 1 when the page now holds the block, 0 to try again, an error to stop.
int grow_dev_page(struct block_device *bdev, u64 block, unsigned long index, unsigned size, int sizebits, gfp_t gfp)
{
	struct inode *inode = bdev->bd_inode;
	gfp_t gfp_mask = (mapping_gfp_mask(inode->i_mapping) & ~__GFP_FS) | gfp | __GFP_NOFAIL;
	struct page *page = find_or_create_page(inode->i_mapping, index, gfp_mask);
	BUG_ON(!PageLocked(page));
	int ret = 0;
	u64 first = u64(index) << sizebits;
	if (page_has_buffers(page)) {
		struct buffer_head *bh = page_buffers(page);
		if (bh->b_size == size) {
			ret = init_page_buffers(page, bdev, first, block, size);
			goto out;
		}
		if (!try_to_free_buffers(page))
			goto out;
	}
	{
		struct buffer_head *bh = alloc_page_buffers(page, size, true);
		spin_lock(&inode->i_mapping->private_lock);
		link_dev_buffers(page, bh);
		spin_unlock(&inode->i_mapping->private_lock);
		ret = init_page_buffers(page, bdev, first, block, size);
	}
out:
	unlock_page(page);
	put_page(page);
	return ret;
}

int grow_buffers(struct block_device *bdev, u64 block, unsigned size, gfp_t gfp)
{
	int sizebits = PAGE_SHIFT - ilog2(size);
	u64 index = block >> sizebits;
	if (index > ~0UL) {
		printk(KERN_ERR "%s: requested out-of-range block %llu for device %pg\n", "grow_buffers",
		       (unsigned long long)block, bdev);
		return -EIO;
	}
	return grow_dev_page(bdev, block, (unsigned long)index, size, sizebits, gfp);
}

__attribute__((cold)) struct buffer_head *getblk_slow(struct block_device *bdev, u64 block, unsigned size, gfp_t gfp)
{
	unsigned logical = bdev_logical_block_size(bdev);
	if (unlikely(size & (logical - 1) || size < 512 || size > PAGE_SIZE)) {
		printk(KERN_ERR "getblk(): invalid block size %d requested\n", size);
		printk(KERN_ERR "logical block size: %d\n", logical);
		dump_stack();
		return nullptr;
	}
	for (;;) {
		struct buffer_head *bh = __find_get_block(bdev, block, size);
		if (bh)
			return bh;
		int ret = grow_buffers(bdev, block, size, gfp);
		if (ret < 0)
			return nullptr;
	}
}

} // namespace

extern "C" {

struct buffer_head *alloc_buffer_head(gfp_t gfp_flags)
{
	auto *bh = static_cast<struct buffer_head *>(kmem_cache_zalloc(bh_cachep, gfp_flags));
	if (bh) {
		INIT_LIST_HEAD(&bh->b_assoc_buffers);
		spin_lock_init(&bh->b_uptodate_lock);
		ovrin::irq_save_guard irq;
		bh_accounting.nr++;
		recalc_bh_state();
	}
	return bh;
}

void free_buffer_head(struct buffer_head *bh)
{
	BUG_ON(!list_empty(&bh->b_assoc_buffers));
	kmem_cache_free(bh_cachep, bh);
	ovrin::irq_save_guard irq;
	bh_accounting.nr--;
	recalc_bh_state();
}

void set_bh_page(struct buffer_head *bh, struct page *page, unsigned long offset)
{
	bh->b_page = page;
	BUG_ON(offset >= PAGE_SIZE);
	if (PageHighMem(page))
		bh->b_data = reinterpret_cast<char *>(offset);
	else
		bh->b_data = static_cast<char *>(page_address(page)) + offset;
}

struct buffer_head *alloc_page_buffers(struct page *page, unsigned long size, bool retry)
{
	gfp_t gfp = GFP_NOFS | __GFP_ACCOUNT;
	if (retry)
		gfp |= __GFP_NOFAIL;
	struct buffer_head *head = nullptr;
	for (long offset = long(PAGE_SIZE - size); offset >= 0; offset -= long(size)) {
		struct buffer_head *bh = alloc_buffer_head(gfp);
		if (!bh) {
			free_buffer_chain(head);
			return nullptr;
		}
		bh->b_this_page = head;
		bh->b_blocknr = ~0ULL;
		head = bh;
		bh->b_size = size;
		set_bh_page(bh, page, (unsigned long)offset);
	}
	return head;
}

void create_empty_buffers(struct page *page, unsigned long blocksize, unsigned long b_state)
{
	struct buffer_head *head = alloc_page_buffers(page, blocksize, true);
	struct buffer_head *bh = head, *tail;
	do {
		bh->b_state |= b_state;
		tail = bh;
		bh = bh->b_this_page;
	} while (bh);
	tail->b_this_page = head;
	struct address_space *mapping = page->mapping;
	ovrin::spin_lock_guard lock(mapping->private_lock);
	if (PageUptodate(page) || PageDirty(page)) {
		bh = head;
		do {
			if (PageDirty(page))
				set_buffer_dirty(bh);
			if (PageUptodate(page))
				set_buffer_uptodate(bh);
			bh = bh->b_this_page;
		} while (bh != head);
	}
	attach_page_private(page, head);
}

struct buffer_head *create_page_buffers(struct page *page, struct inode *inode, unsigned int b_state)
{
	BUG_ON(!PageLocked(page));
	if (!page_has_buffers(page))
		create_empty_buffers(page, 1UL << inode->i_blkbits, b_state);
	return page_buffers(page);
}

void touch_buffer(struct buffer_head *bh)
{
	trace_block_touch_buffer(bh);
	mark_page_accessed(bh->b_page);
}

struct buffer_head *__find_get_block(struct block_device *bdev, u64 block, unsigned size)
{
	struct buffer_head *bh = lookup_bh_lru(bdev, block, size);
	if (bh) {
		touch_buffer(bh);
		return bh;
	}
	bh = find_get_block_slow(bdev, block);
	if (bh)
		bh_lru_install(bh);
	return bh;
}

struct buffer_head *__getblk_gfp(struct block_device *bdev, u64 block, unsigned size, gfp_t gfp)
{
	struct buffer_head *bh = __find_get_block(bdev, block, size);
	if (!bh)
		bh = getblk_slow(bdev, block, size, gfp);
	return bh;
}

struct buffer_head *__bread_gfp(struct block_device *bdev, u64 block, unsigned size, gfp_t gfp)
{
	struct buffer_head *bh = __getblk_gfp(bdev, block, size, gfp);
	if (likely(bh) && !buffer_uptodate(bh)) {
		lock_buffer(bh);
		if (buffer_uptodate(bh)) {
			unlock_buffer(bh);
			return bh;
		}
		get_bh(bh);
		bh->b_end_io = end_buffer_read_sync;
		submit_bh(REQ_OP_READ, 0, bh);
		wait_on_buffer(bh);
		if (!buffer_uptodate(bh)) {
			brelse(bh);
			return nullptr;
		}
	}
	return bh;
}

void __breadahead_gfp(struct block_device *bdev, u64 block, unsigned size, gfp_t gfp)
{
	struct buffer_head *bh = __getblk_gfp(bdev, block, size, gfp);
	if (likely(bh)) {
		ll_rw_block(REQ_OP_READ, REQ_RAHEAD, 1, &bh);
		brelse(bh);
	}
}

void __breadahead(struct block_device *bdev, u64 block, unsigned size)
{
	__breadahead_gfp(bdev, block, size, __GFP_MOVABLE);
}

void __brelse(struct buffer_head *bh)
{
	if (atomic_read(&bh->b_count)) {
		put_bh(bh);
		return;
	}
	WARN(1, KERN_ERR "VFS: brelse: Trying to free free buffer\n");
}

void __bforget(struct buffer_head *bh)
{
	clear_buffer_dirty(bh);
	if (bh->b_assoc_map) {
		struct address_space *buffer_mapping = bh->b_page->mapping;
		ovrin::spin_lock_guard lock(buffer_mapping->private_lock);
		list_del_init(&bh->b_assoc_buffers);
		bh->b_assoc_map = nullptr;
	}
	__brelse(bh);
}

void __lock_buffer(struct buffer_head *bh)
{
	out_of_line_wait_on_bit_lock(&bh->b_state, BH_Lock, bit_wait_io, TASK_UNINTERRUPTIBLE);
}

void unlock_buffer(struct buffer_head *bh)
{
	clear_bit_unlock(BH_Lock, &bh->b_state);
	smp_mb__after_atomic();
	wake_up_bit(&bh->b_state, BH_Lock);
}

void __wait_on_buffer(struct buffer_head *bh)
{
	wait_on_bit_io(&bh->b_state, BH_Lock, TASK_UNINTERRUPTIBLE);
}

int bh_uptodate_or_lock(struct buffer_head *bh)
{
	if (!buffer_uptodate(bh)) {
		lock_buffer(bh);
		if (!buffer_uptodate(bh))
			return 0;
		unlock_buffer(bh);
	}
	return 1;
}

void invalidate_bh_lrus(void)
{
	if (!has_bh_in_lru())
		return;
	ovrin::irq_save_guard irq;
	invalidate_bh_lru();
}

int try_to_free_buffers(struct page *page)
{
	struct address_space *const mapping = page->mapping;
	struct buffer_head *buffers_to_free = nullptr;
	BUG_ON(!PageLocked(page));
	if (PageWriteback(page))
		return 0;
	bool ret;
	if (!mapping) {
		ret = drop_buffers(page, &buffers_to_free);
	} else {
		ovrin::spin_lock_guard lock(mapping->private_lock);
		ret = drop_buffers(page, &buffers_to_free);
		// Clean buffers on a dirty page: the data went out by hand or
		// was thrown away, so the page is clean too.
		if (ret)
			__cancel_dirty_page(page);
	}
	if (buffers_to_free)
		free_buffer_ring(buffers_to_free);
	return ret;
}

void clean_bdev_aliases(struct block_device *bdev, u64 block, u64 len)
{
	struct inode *bd_inode = bdev->bd_inode;
	struct address_space *bd_mapping = bd_inode->i_mapping;
	unsigned shift = PAGE_SHIFT - bd_inode->i_blkbits;
	unsigned long index = (unsigned long)(block >> shift);
	unsigned long end = (unsigned long)((block + len - 1) >> shift);
	struct pagevec pvec;
	pagevec_init(&pvec);
	while (pagevec_lookup_range(&pvec, bd_mapping, &index, end)) {
		for (unsigned i = 0; i < pagevec_count(&pvec); i++) {
			struct page *page = pvec.pages[i];
			if (!page_has_buffers(page))
				continue;
			lock_page(page);
			if (!page_has_buffers(page)) {
				unlock_page(page);
				continue;
			}
			struct buffer_head *head = page_buffers(page);
			struct buffer_head *bh = head;
			do {
				if (!buffer_mapped(bh) || bh->b_blocknr < block)
					goto next;
				if (bh->b_blocknr >= block + len)
					break;
				clear_buffer_dirty(bh);
				wait_on_buffer(bh);
				clear_buffer_req(bh);
next:
				bh = bh->b_this_page;
			} while (bh != head);
			unlock_page(page);
		}
		pagevec_release(&pvec);
		cond_resched();
		// The lookup wrapped or passed the end.
		if (index > end || !index)
			break;
	}
}

void block_invalidatepage(struct page *page, unsigned int offset, unsigned int length)
{
	BUG_ON(!PageLocked(page));
	if (!page_has_buffers(page))
		return;
	unsigned int stop = length + offset;
	BUG_ON(stop > PAGE_SIZE || stop < length);
	struct buffer_head *head = page_buffers(page);
	struct buffer_head *bh = head;
	unsigned int curr_off = 0;
	do {
		unsigned int next_off = curr_off + unsigned(bh->b_size);
		struct buffer_head *next = bh->b_this_page;
		if (next_off > stop)
			return;
		if (offset <= curr_off) {
			lock_buffer(bh);
			clear_buffer_dirty(bh);
			bh->b_bdev = nullptr;
			constexpr unsigned long lost = (1UL << BH_Mapped) | (1UL << BH_New) | (1UL << BH_Req) |
						       (1UL << BH_Delay) | (1UL << BH_Unwritten);
			{
				ovrin::irq_save_guard irq;
				bh->b_state &= ~lost;
			}
			unlock_buffer(bh);
		}
		curr_off = next_off;
		bh = next;
	} while (bh != head);
	if (length == PAGE_SIZE)
		try_to_release_page(page, 0);
}

int block_size_bits(unsigned int blocksize)
{
	return ilog2(blocksize);
}

void buffer_init(void)
{
	static_assert(sizeof(struct buffer_head) <= 64, "64 buffer heads to a page");
	bh_cachep = kmem_cache_create("buffer_head", 64, 0, SLAB_RECLAIM_ACCOUNT | SLAB_PANIC, nullptr);
	// Buffer heads fill at most a tenth of low memory: 64 to a page.
	unsigned long nrpages = (nr_free_buffer_pages() * 10) / 100;
	max_buffer_heads = nrpages * (PAGE_SIZE / 64);
	int ret = cpuhp_setup_state_nocalls(CPUHP_FS_BUFF_DEAD, "fs/buffer:dead", nullptr, buffer_exit_cpu_dead);
	WARN_ON(ret < 0);
}

} // extern "C"
