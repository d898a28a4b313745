// Swap space in a regular file: the file's extent mappings turned into the
// page-aligned device extents the swap code writes to.  The file must be
// wholly allocated, committed, unshared and on the swap area's device, as
// swap writes go straight to those blocks.
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/fs_services.h>
#include <ovrin/iomap.h>
#include <ovrin/math.h>
#include <ovrin/mm.h>
#include <ovrin/printk.h>
#include <ovrin/string.h>
#include <ovrin/swapfile.h>

namespace {

struct iomap_swapfile_info {
	struct iomap iomap; // retained, not yet added (length 0: none)
	struct swap_info_struct *sis;
	u64 lowest_ppage;
	u64 highest_ppage;
	unsigned long nr_pages;
	int nr_extents;
};

int iomap_swapfile_add_extent(struct iomap_swapfile_info *isi)
{
	struct iomap *iomap = &isi->iomap;
	if (isi->nr_pages >= isi->sis->max)
		return 0;

	// Only whole pages of the device hold swap pages.
	u64 first_ppage = (iomap->addr + PAGE_SIZE - 1) >> PAGE_SHIFT;
	u64 next_ppage = (iomap->addr + iomap->length) >> PAGE_SHIFT;
	if (first_ppage >= next_ppage)
		return 0;
	unsigned long nr_pages =
		static_cast<unsigned long>(ovrin::min<u64>(next_ppage - first_ppage, isi->sis->max - isi->nr_pages));

	// The file's first page is the swap header, no swap page.
	u64 first_ppage_reported = first_ppage;
	if (iomap->offset == 0)
		first_ppage_reported++;
	if (isi->lowest_ppage > first_ppage_reported)
		isi->lowest_ppage = first_ppage_reported;
	if (isi->highest_ppage < next_ppage - 1)
		isi->highest_ppage = next_ppage - 1;

	int error = add_swap_extent(isi->sis, isi->nr_pages, nr_pages, first_ppage);
	if (error < 0)
		return error;
	isi->nr_extents += error;
	isi->nr_pages += nr_pages;
	return 0;
}

loff_t iomap_swapfile_activate_actor(struct inode *, loff_t, loff_t count, void *data, struct iomap *iomap,
				     struct iomap *)
{
	auto *isi = static_cast<struct iomap_swapfile_info *>(data);
	const char *refusal = nullptr;

	switch (iomap->type) {
	case IOMAP_TYPE_MAPPED:
	case IOMAP_TYPE_UNWRITTEN:
		break;
	case IOMAP_TYPE_INLINE:
		refusal = "swapon: file is inline\n";
		break;
	default:
		refusal = "swapon: file has unallocated extents\n";
		break;
	}
	if (!refusal && (iomap->flags & IOMAP_FLAG_DIRTY))
		refusal = "swapon: file is not committed\n";
	if (!refusal && (iomap->flags & IOMAP_FLAG_SHARED))
		refusal = "swapon: file has shared extents\n";
	if (!refusal && iomap->bdev != isi->sis->bdev)
		refusal = "swapon: file is on multiple devices\n";
	if (refusal) {
		pr_err("%s", refusal);
		return -EINVAL;
	}

	if (isi->iomap.length == 0) {
		isi->iomap = *iomap;
	} else if (isi->iomap.addr + isi->iomap.length == iomap->addr) {
		isi->iomap.length += iomap->length;
	} else {
		int error = iomap_swapfile_add_extent(isi);
		if (error)
			return error;
		isi->iomap = *iomap;
	}
	return count;
}

} // namespace

extern "C" int iomap_swapfile_activate(struct swap_info_struct *sis, struct file *swap_file, sector_t *pagespan,
				       const struct iomap_ops *ops)
{
	struct inode *inode = swap_file->f_mapping->host;
	struct iomap_swapfile_info isi;
	memset(&isi, 0, sizeof isi);
	isi.sis = sis;
	isi.lowest_ppage = ~0ULL;
	loff_t pos = 0;
	loff_t len = loff_t(u64(i_size_read(inode)) & ~u64(PAGE_SIZE - 1));

	// Commit every mapping's metadata, so that none is still dirty.
	int ret = vfs_fsync(swap_file, 1);
	if (ret)
		return ret;

	while (len > 0) {
		loff_t done = iomap_apply(inode, pos, len, IOMAP_OP_REPORT, ops, &isi, iomap_swapfile_activate_actor);
		if (done <= 0)
			return int(done);
		pos += done;
		len -= done;
	}

	if (isi.iomap.length) {
		ret = iomap_swapfile_add_extent(&isi);
		if (ret)
			return ret;
	}

	if (isi.nr_pages == 0) {
		pr_warn("swapon: Cannot find a single usable page in file.\n");
		return -EINVAL;
	}

	*pagespan = 1 + isi.highest_ppage - isi.lowest_ppage;
	sis->max = unsigned(isi.nr_pages);
	sis->pages = unsigned(isi.nr_pages - 1);
	sis->highest_bit = unsigned(isi.nr_pages - 1);
	return isi.nr_extents;
}
