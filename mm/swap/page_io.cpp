// Moving pages between memory and swap slots: one-page bios to the area's
// block device (or the swap file's own direct I/O and readpage when its file
// system does the I/O), their completions, the dirtying of swap-cache pages
// and the extents of a swap file mapped block by block through bmap.
#include <ovrin/bio.h>
#include <ovrin/blk-mq.h>
#include <ovrin/blkdev.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/fs_services.h>
#include <ovrin/kdev_t.h>
#include <ovrin/pagemap.h>
#include <ovrin/printk.h>
#include <ovrin/sched.h>
#include <ovrin/swap.h>
#include <ovrin/swapfile.h>
#include <ovrin/uio.h>
#include <ovrin/vmstat.h>
#include <ovrin/writeback.h>

namespace {

struct bio *get_swap_bio(gfp_t gfp, struct page *page, bio_end_io_t *end_io)
{
	struct bio *bio = bio_alloc(gfp, 1);
	if (!bio)
		return nullptr;
	struct block_device *bdev;
	bio->bi_iter.bi_sector = map_swap_page(page, &bdev) << (PAGE_SHIFT - 9);
	bio->bi_disk = bdev->bd_disk;
	bio->bi_partno = bdev->bd_partno;
	bio->bi_end_io = end_io;
	bio_add_page(bio, page, PAGE_SIZE, 0);
	return bio;
}

struct page *bio_page(struct bio *bio)
{
	return bio->bi_io_vec[0].bv_page;
}

loff_t slot_position(struct page *page)
{
	swp_entry_t entry = {page_private(page)};
	return loff_t(swp_offset(entry)) << PAGE_SHIFT;
}

u32 bio_dev(struct bio *bio)
{
	struct gendisk *disk = bio->bi_disk;
	return MKDEV(unsigned(disk->major), unsigned(disk->first_minor) + bio->bi_partno);
}

} // namespace

extern "C" {

void end_swap_bio_write(struct bio *bio)
{
	struct page *page = bio_page(bio);
	if (bio->bi_status) {
		SetPageError(page);
		// Reclaim must not drop a page whose data never reached the slot:
		// dirty again, it stays in the swap cache for another try.
		set_page_dirty(page);
		// The completion has moved the bio's own position past the
		// page: the slot, still the page's, names where it began.
		u32 dev = bio_dev(bio);
		pr_alert("Write-error on swap-device (%u:%u:%llu)\n", MAJOR(dev), MINOR(dev),
			 static_cast<unsigned long long>(swap_page_sector(page)));
		ClearPageReclaim(page);
	}
	end_page_writeback(page);
	bio_put(bio);
}

void end_swap_bio_read(struct bio *bio)
{
	struct page *page = bio_page(bio);
	struct task_struct *waiter = static_cast<struct task_struct *>(bio->bi_private);
	if (bio->bi_status) {
		SetPageError(page);
		ClearPageUptodate(page);
		u32 dev = bio_dev(bio);
		pr_alert("Read-error on swap-device (%u:%u:%llu)\n", MAJOR(dev), MINOR(dev),
			 static_cast<unsigned long long>(swap_page_sector(page)));
	} else {
		SetPageUptodate(page);
	}
	unlock_page(page);
	WRITE_ONCE(bio->bi_private, nullptr);
	bio_put(bio);
	if (waiter) {
		if (waiter != current)
			wake_up_process(waiter);
		else
			__set_current_state(TASK_RUNNING);
		put_task_struct(waiter);
	}
}

int __swap_writepage(struct page *page, struct writeback_control *wbc, bio_end_io_t *end_io)
{
	struct swap_info_struct *sis = page_swap_info(page);
	if (sis->flags & SWP_FS_OPS) {
		struct file *swap_file = sis->swap_file;
		struct address_space *mapping = swap_file->f_mapping;
		struct bio_vec bv = {.bv_page = page, .bv_len = PAGE_SIZE, .bv_offset = 0};
		struct iov_iter from;
		iov_iter_bvec(&from, WRITE, &bv, 1, PAGE_SIZE);
		struct kiocb kiocb;
		init_sync_kiocb(&kiocb, swap_file);
		kiocb.ki_pos = slot_position(page);
		set_page_writeback(page);
		unlock_page(page);
		ssize_t ret = mapping->a_ops->direct_IO(&kiocb, &from);
		if (ret == PAGE_SIZE) {
			count_vm_event(PSWPOUT);
			ret = 0;
		} else {
			// The file system refused part of the page: keep it dirty for
			// another try; no error flag, the next write may well work.
			set_page_dirty(page);
			ClearPageReclaim(page);
			pr_err_ratelimited("Write error on dio swapfile (%llu)\n",
					   static_cast<unsigned long long>(slot_position(page)));
		}
		end_page_writeback(page);
		return int(ret);
	}

	struct bio *bio = get_swap_bio(GFP_NOIO, page, end_io);
	if (!bio) {
		set_page_dirty(page);
		unlock_page(page);
		return -ENOMEM;
	}
	bio->bi_opf = REQ_OP_WRITE | REQ_SWAP;
	if (wbc->punt_to_cgroup)
		bio->bi_opf |= REQ_CGROUP_PUNT;
	if (wbc->sync_mode == WB_SYNC_ALL)
		bio->bi_opf |= REQ_SYNC;
	else if (wbc->for_kupdate || wbc->for_background)
		bio->bi_opf |= REQ_BACKGROUND;
	count_vm_event(PSWPOUT);
	set_page_writeback(page);
	unlock_page(page);
	submit_bio(bio);
	return 0;
}

int swap_writepage(struct page *page, struct writeback_control *wbc)
{
	if (try_to_free_swap(page)) {
		unlock_page(page);
		return 0;
	}
	if (frontswap_enabled() && __frontswap_store(page) == 0) {
		set_page_writeback(page);
		unlock_page(page);
		end_page_writeback(page);
		return 0;
	}
	return __swap_writepage(page, wbc, end_swap_bio_write);
}

int swap_readpage(struct page *page, bool synchronous)
{
	struct swap_info_struct *sis = page_swap_info(page);
	unsigned long pflags;
	int ret = 0;
	psi_memstall_enter(&pflags);

	if (frontswap_enabled() && __frontswap_load(page) == 0) {
		SetPageUptodate(page);
		unlock_page(page);
		goto out;
	}

	if (sis->flags & SWP_FS_OPS) {
		struct file *swap_file = sis->swap_file;
		ret = swap_file->f_mapping->a_ops->readpage(swap_file, page);
		if (!ret)
			count_vm_event(PSWPIN);
		goto out;
	}

	{
		struct bio *bio = get_swap_bio(GFP_KERNEL, page, end_swap_bio_read);
		if (!bio) {
			unlock_page(page);
			ret = -ENOMEM;
			goto out;
		}
		bio->bi_opf = REQ_OP_READ;
		if (synchronous) {
			bio->bi_opf |= REQ_HIPRI;
			get_task_struct(current);
			bio->bi_private = current;
		}
		count_vm_event(PSWPIN);
		bio_get(bio);
		struct request_queue *q = bio->bi_disk->queue;
		blk_qc_t cookie = submit_bio(bio);
		while (synchronous) {
			set_current_state(TASK_UNINTERRUPTIBLE);
			if (!READ_ONCE(bio->bi_private))
				break;
			if (!blk_poll(q, cookie, true))
				blk_io_schedule();
		}
		__set_current_state(TASK_RUNNING);
		bio_put(bio);
	}
out:
	psi_memstall_leave(&pflags);
	return ret;
}

int swap_set_page_dirty(struct page *page)
{
	struct swap_info_struct *sis = page_swap_info(page);
	if (sis->flags & SWP_FS_OPS) {
		struct address_space *mapping = sis->swap_file->f_mapping;
		return mapping->a_ops->set_page_dirty(page);
	}
	return __set_page_dirty_no_writeback(page);
}

int generic_swapfile_activate(struct swap_info_struct *sis, struct file *swap_file, loff_t *span)
{
	struct address_space *mapping = swap_file->f_mapping;
	struct inode *inode = mapping->host;
	unsigned blkbits = inode->i_blkbits;
	unsigned long blocks_per_page = PAGE_SIZE >> blkbits;
	u64 last_block = u64(i_size_read(inode)) >> blkbits;
	u64 probe_block = 0;
	unsigned long page_no = 0;
	u64 lowest_block = ~0ULL, highest_block = 0;
	int nr_extents = 0;

	while (probe_block + blocks_per_page <= last_block && page_no < sis->max) {
		cond_resched();
		u64 first_block = probe_block;
		if (bmap(inode, &first_block) || !first_block)
			goto bad_bmap;
		// The page's blocks must start page aligned on the disk ...
		if (first_block & (blocks_per_page - 1)) {
			probe_block++;
			continue;
		}
		// ... and follow one another.
		bool contiguous = true;
		for (unsigned long i = 1; i < blocks_per_page; i++) {
			u64 block = probe_block + i;
			if (bmap(inode, &block) || !block)
				goto bad_bmap;
			if (block != first_block + i) {
				contiguous = false;
				break;
			}
		}
		if (!contiguous) {
			probe_block++;
			continue;
		}
		u64 page_block = first_block >> (PAGE_SHIFT - blkbits);
		if (page_no) { // page 0 is the header
			if (page_block < lowest_block)
				lowest_block = page_block;
			if (page_block > highest_block)
				highest_block = page_block;
		}
		int ret = add_swap_extent(sis, page_no, 1, page_block);
		if (ret < 0)
			return ret;
		nr_extents += ret;
		page_no++;
		probe_block += blocks_per_page;
	}
	*span = loff_t(1 + highest_block - lowest_block);
	if (page_no == 0)
		page_no = 1; // swapon then reports the file empty
	sis->max = page_no;
	sis->pages = page_no - 1;
	sis->highest_bit = unsigned(page_no - 1);
	return nr_extents;

bad_bmap:
	pr_err("swapon: swapfile has holes\n");
	return -EINVAL;
}

} // extern "C"
