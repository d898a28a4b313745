// Frame vectors: the frames under a user range pinned into a caller-owned
// array, and converted between pages and frame numbers.
#include <ovrin/bug.h>
#include <ovrin/errno.h>
#include <ovrin/frame_vector.h>
#include <ovrin/mm.h>
#include <ovrin/mm_fault.h>
#include <ovrin/mm_struct.h>
#include <ovrin/mmap.h>

extern "C" {

struct frame_vector *frame_vector_create(unsigned int nr_frames)
{
	if (WARN_ON_ONCE(nr_frames == 0))
		return nullptr;
	// The largest int over the pointer size, halved: no size overflows.
	if (WARN_ON_ONCE(nr_frames > 0x0fffffffU))
		return nullptr;
	size_t size = sizeof(struct frame_vector) + sizeof(void *) * nr_frames;
	auto *vec = static_cast<struct frame_vector *>(kvmalloc(size, GFP_KERNEL));
	if (!vec)
		return nullptr;
	vec->nr_allocated = nr_frames;
	vec->nr_frames = 0;
	vec->got_ref = false;
	vec->is_pfns = false;
	return vec;
}

void frame_vector_destroy(struct frame_vector *vec)
{
	kvfree(vec);
}

int get_vaddr_frames(unsigned long start, unsigned int nr_frames, unsigned int gup_flags, struct frame_vector *vec)
{
	struct mm_struct *mm = current_mm();
	if (nr_frames == 0)
		return 0;
	if (WARN_ON_ONCE(nr_frames > vec->nr_allocated))
		nr_frames = vec->nr_allocated;
	start &= PAGE_MASK;
	mmap_read_lock(mm);
	int locked = 1;
	long ret;
	struct vm_area_struct *vma = find_vma_intersection(mm, start, start + 1);
	if (!vma) {
		ret = -EFAULT;
	} else if (vma->vm_flags & (VM_IO | VM_PFNMAP)) {
		// No pages to pin behind such an area.
		vec->nr_frames = 0;
		ret = -EFAULT;
	} else {
		vec->got_ref = true;
		vec->is_pfns = false;
		ret = pin_user_pages_locked(start, nr_frames, gup_flags, reinterpret_cast<struct page **>(vec->ptrs),
					    &locked);
		if (ret <= 0)
			vec->nr_frames = 0;
	}
	if (locked)
		mmap_read_unlock(mm);
	if (!ret)
		ret = -EFAULT;
	if (ret > 0)
		vec->nr_frames = unsigned(ret);
	return int(ret);
}

void put_vaddr_frames(struct frame_vector *vec)
{
	if (vec->got_ref) {
		if (WARN_ON_ONCE(frame_vector_to_pages(vec) < 0)) {
			vec->nr_frames = 0;
			return;
		}
		unpin_user_pages(frame_vector_pages(vec), vec->nr_frames);
		vec->got_ref = false;
	}
	vec->nr_frames = 0;
}

int frame_vector_to_pages(struct frame_vector *vec)
{
	if (!vec->is_pfns)
		return 0;
	unsigned long *nums = frame_vector_pfns(vec);
	for (unsigned i = 0; i < vec->nr_frames; i++)
		if (!pfn_valid(nums[i]))
			return -EINVAL;
	for (unsigned i = 0; i < vec->nr_frames; i++)
		vec->ptrs[i] = pfn_to_page(nums[i]);
	vec->is_pfns = false;
	return 0;
}

void frame_vector_to_pfns(struct frame_vector *vec)
{
	if (vec->is_pfns)
		return;
	struct page **pages = frame_vector_pages(vec);
	for (unsigned i = 0; i < vec->nr_frames; i++)
		vec->ptrs[i] = reinterpret_cast<void *>(page_to_pfn(pages[i]));
	vec->is_pfns = true;
}

} // extern "C"
