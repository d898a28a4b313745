// Removing a file range from every process that maps it: truncation,
// hole punching and invalidation take the pages out of each area's page
// tables before the pages leave the cache, so no space keeps a page the
// file no longer has.
#include <ovrin/fs.h>
#include <ovrin/limits.h>
#include <ovrin/mm.h>
#include <ovrin/mm_pgtable.h>
#include <ovrin/rmap.h>
#include <ovrin/rwsem.h>
#include <ovrin/vm_area.h>

namespace {

// Zaps, in each area of the tree that maps part of the file's index range,
// the addresses of that part.  The caller holds i_mmap_rwsem for writing.
void unmap_mapping_range_tree(struct rb_root_cached *root, struct zap_details *details)
{
	struct vm_area_struct *vma;
	vma_interval_tree_foreach(vma, root, details->first_index, details->last_index)
	{
		unsigned long vba = vma->vm_pgoff;
		unsigned long vea = vba + vma_pages(vma) - 1;
		unsigned long zba = details->first_index > vba ? details->first_index : vba;
		unsigned long zea = details->last_index < vea ? details->last_index : vea;
		zap_page_range_single(vma, ((zba - vba) << PAGE_SHIFT) + vma->vm_start, (zea - zba + 1) << PAGE_SHIFT,
				      details);
	}
}

void unmap_mapping_details(struct address_space *mapping, struct zap_details *details)
{
	down_write(&mapping->i_mmap_rwsem);
	if (!RB_EMPTY_ROOT(&mapping->i_mmap.rb_root))
		unmap_mapping_range_tree(&mapping->i_mmap, details);
	up_write(&mapping->i_mmap_rwsem);
}

} // namespace

extern "C" {

void unmap_mapping_page(struct page *page)
{
	struct address_space *mapping = page->mapping;
	struct zap_details details = {};
	details.check_mapping = mapping;
	details.first_index = page->index;
	details.last_index = page->index + compound_nr(page) - 1;
	details.single_page = page;
	unmap_mapping_details(mapping, &details);
}

void unmap_mapping_pages(struct address_space *mapping, unsigned long start, unsigned long nr, bool even_cows)
{
	struct zap_details details = {};
	// Private copies are pages of no mapping: naming the file's spares them.
	details.check_mapping = even_cows ? nullptr : mapping;
	details.first_index = start;
	details.last_index = start + nr - 1;
	if (details.last_index < details.first_index)
		details.last_index = ULONG_MAX;
	unmap_mapping_details(mapping, &details);
}

void unmap_mapping_range(struct address_space *mapping, loff_t const holebegin, loff_t const holelen, int even_cows)
{
	// Byte offsets reach 2^44; indexes stop at 2^32 - 1.
	const unsigned long long begin = (unsigned long long)holebegin;
	const unsigned long long len = (unsigned long long)holelen;
	unsigned long hba = (unsigned long)(begin >> PAGE_SHIFT);
	unsigned long hlen = (unsigned long)((len + PAGE_SIZE - 1) >> PAGE_SHIFT);
	const unsigned long long holeend = (begin + len + PAGE_SIZE - 1) >> PAGE_SHIFT;
	if (holeend > ULONG_MAX)
		hlen = ULONG_MAX - hba + 1;
	unmap_mapping_pages(mapping, hba, hlen, even_cows);
}

} // extern "C"
