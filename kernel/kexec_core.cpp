// Loaded kexec images: the checks of their segments, the page list that
// tells the relocation routine which page goes where, control pages, the
// images' freeing, and entering a normal image or the crash image.
//
// The page allocator hands out pages anywhere, some of them inside the
// new kernel's destinations.  Every source page is either its own
// destination or lies in no destination at all, so copying the pages in
// list order never overwrites one still to be copied.
#include <asm/system_misc.h>
#include <ovrin/atomic.h>
#include <ovrin/cred.h>
#include <ovrin/errno.h>
#include <ovrin/gfp.h>
#include <ovrin/hardirq.h>
#include <ovrin/highmem.h>
#include <ovrin/irqflags.h>
#include <ovrin/kexec.h>
#include <ovrin/math.h>
#include <ovrin/mm.h>
#include <ovrin/panic.h>
#include <ovrin/printk.h>
#include <ovrin/reboot.h>
#include <ovrin/sched.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/uaccess.h>
#include <ovrin/vmalloc.h>

extern "C" {
constinit struct kimage *kexec_image = nullptr;
constinit struct kimage *kexec_crash_image = nullptr;
constinit bool kexec_in_progress = false;
constinit int kexec_load_disabled = 0;
}

namespace {

constinit atomic_t kexec_lock_word = ATOMIC_INIT(0);

// No address limit on this board: every page may be a source, a control
// page or a destination.
constexpr unsigned long KEXEC_SOURCE_MEMORY_LIMIT = ~0UL;
constexpr unsigned long KEXEC_CONTROL_MEMORY_LIMIT = ~0UL;
constexpr unsigned long KEXEC_CRASH_CONTROL_MEMORY_LIMIT = ~0UL;
// A page wanted for no destination (the list's own pages).
constexpr unsigned long KIMAGE_NO_DEST = ~0UL;

phys_addr_t page_phys(const struct page *page)
{
	return PFN_PHYS(page_to_pfn(page));
}

// The kernel address of a list page.
kimage_entry_t *entry_page(kimage_entry_t entry)
{
	return static_cast<kimage_entry_t *>(phys_to_virt(entry & PAGE_MASK));
}

// The next slot of the list after ptr, which held entry, following an
// indirection.  The entry is the one read before the loop's body ran: a
// body that frees the list page ptr lies in (kimage_free, leaving it)
// must not have it read again.
__always_inline kimage_entry_t *next_entry(kimage_entry_t *ptr, kimage_entry_t entry)
{
	return (entry & IND_INDIRECTION) ? entry_page(entry) : ptr + 1;
}

#define for_each_kimage_entry(image, ptr, entry) \
	for (ptr = &(image)->head; (entry = *ptr) && !(entry & IND_DONE); ptr = next_entry(ptr, entry))

// Pages held by an image are reserved and remember their order.  A single
// page asked for without __GFP_ZERO is written whole by its user (a source
// page, a list page, a copy), so the allocator need not clear it.
struct page *kimage_alloc_pages(gfp_t gfp, unsigned int order)
{
	struct page *pages = order || (gfp & __GFP_ZERO) ? alloc_pages(gfp, order) : alloc_page_to_fill(gfp);
	if (!pages)
		return nullptr;
	set_page_private(pages, order);
	for (unsigned int i = 0; i < (1U << order); i++)
		SetPageReserved(pages + i);
	return pages;
}

void kimage_free_pages(struct page *page)
{
	unsigned int order = unsigned(page_private(page));
	for (unsigned int i = 0; i < (1U << order); i++)
		ClearPageReserved(page + i);
	set_page_private(page, 0);
	__free_pages(page, order);
}

void kimage_free_page_list(struct list_head *list)
{
	struct page *page, *next;
	list_for_each_entry_safe(page, next, list, lru) {
		list_del(&page->lru);
		kimage_free_pages(page);
	}
}

// Whether [start, end] meets a segment's destination.
bool kimage_is_destination_range(struct kimage *image, unsigned long start, unsigned long end)
{
	for (unsigned long i = 0; i < image->nr_segments; i++) {
		unsigned long mstart = image->segment[i].mem;
		unsigned long mend = mstart + image->segment[i].memsz - 1;
		if (image->segment[i].memsz && end >= mstart && start <= mend)
			return true;
	}
	return false;
}

struct page *kimage_alloc_normal_control_pages(struct kimage *image, unsigned int order)
{
	LIST_HEAD(extra_pages);
	struct page *pages = nullptr;
	unsigned long count = 1UL << order;
	for (;;) {
		pages = kimage_alloc_pages(GFP_KERNEL | __GFP_ZERO, order);
		if (!pages)
			break;
		unsigned long pfn = page_to_pfn(pages);
		unsigned long epfn = pfn + count;
		unsigned long addr = PFN_PHYS(pfn);
		unsigned long eaddr = PFN_PHYS(epfn);
		if (epfn - 1 <= (KEXEC_CONTROL_MEMORY_LIMIT >> PAGE_SHIFT) &&
		    !kimage_is_destination_range(image, addr, eaddr - 1))
			break;
		// Set aside, so that the next try gets another block.
		list_add(&pages->lru, &extra_pages);
	}
	if (pages)
		list_add(&pages->lru, &image->control_pages);
	kimage_free_page_list(&extra_pages);
	return pages;
}

struct page *kimage_alloc_crash_control_pages(struct kimage *image, unsigned int order)
{
	unsigned long size = (1UL << order) << PAGE_SHIFT;
	unsigned long hole_start = round_up(image->control_page, size);
	unsigned long hole_end = hole_start + size - 1;
	while (hole_end <= crashk_res.end && hole_end > hole_start) {
		if (hole_end > KEXEC_CRASH_CONTROL_MEMORY_LIMIT)
			break;
		bool clash = false;
		for (unsigned long i = 0; i < image->nr_segments; i++) {
			unsigned long mstart = image->segment[i].mem;
			unsigned long mend = mstart + image->segment[i].memsz - 1;
			if (hole_end >= mstart && hole_start <= mend) {
				// Try again after this segment.
				hole_start = round_up(mend + 1, size);
				hole_end = hole_start + size - 1;
				clash = true;
				break;
			}
		}
		if (!clash) {
			image->control_page = hole_end + 1;
			return pfn_to_page(hole_start >> PAGE_SHIFT);
		}
	}
	return nullptr;
}

// The slot whose source page is meant for destination page, if one is.
// Sources are most of the list: they are tested first.
kimage_entry_t *kimage_dst_used(struct kimage *image, unsigned long page)
{
	unsigned long destination = 0;
	for (kimage_entry_t *ptr = &image->head;;) {
		kimage_entry_t entry = *ptr;
		if (entry & IND_SOURCE) {
			if (destination == page)
				return ptr;
			destination += PAGE_SIZE;
			ptr++;
		} else if (!entry || (entry & IND_DONE)) {
			return nullptr;
		} else if (entry & IND_INDIRECTION) {
			ptr = entry_page(entry);
		} else {
			if (entry & IND_DESTINATION)
				destination = entry & PAGE_MASK;
			ptr++;
		}
	}
}

// A page kept on dest_pages carries the image's mark instead of its order
// (0), so that the page for a destination is found without walking the list.
unsigned long dest_page_mark(struct kimage *image)
{
	return reinterpret_cast<unsigned long>(image) | 1;
}

struct page *kimage_take_dest_page(struct kimage *image, unsigned long destination)
{
	unsigned long pfn = PHYS_PFN(destination);
	if (destination == KIMAGE_NO_DEST || !pfn_valid(pfn))
		return nullptr;
	struct page *page = pfn_to_page(pfn);
	if (!PageReserved(page) || page_private(page) != dest_page_mark(image))
		return nullptr;
	list_del(&page->lru);
	set_page_private(page, 0);
	return page;
}

void kimage_free_dest_pages(struct kimage *image)
{
	struct page *page;
	list_for_each_entry(page, &image->dest_pages, lru)
		set_page_private(page, 0);
	kimage_free_page_list(&image->dest_pages);
}

struct page *kimage_alloc_page(struct kimage *image, gfp_t gfp, unsigned long destination)
{
	struct page *page = kimage_take_dest_page(image, destination);
	if (page)
		return page;
	for (;;) {
		if (fatal_signal_pending(current))
			return nullptr;
		page = kimage_alloc_pages(gfp, 0);
		if (!page)
			return nullptr;
		if (page_to_pfn(page) > (KEXEC_SOURCE_MEMORY_LIMIT >> PAGE_SHIFT)) {
			list_add(&page->lru, &image->unusable_pages);
			continue;
		}
		unsigned long addr = page_phys(page);
		if (addr == destination || !kimage_is_destination_range(image, addr, addr + PAGE_SIZE - 1))
			return page;
		// The page is some destination: if that destination's source is
		// already listed, the page takes its data and the old source,
		// which lies in no destination, is ours.
		kimage_entry_t *old = kimage_dst_used(image, addr);
		if (old) {
			struct page *old_page = pfn_to_page(PHYS_PFN(*old & PAGE_MASK));
			void *to = kmap(page);
			void *from = kmap(old_page);
			copy_page(to, from);
			kunmap(old_page);
			kunmap(page);
			*old = addr | (*old & ~PAGE_MASK);
			if (!(gfp & __GFP_HIGHMEM) && PageHighMem(old_page)) {
				kimage_free_pages(old_page);
				continue;
			}
			return old_page;
		}
		// Kept for when its destination is asked for.
		set_page_private(page, dest_page_mark(image));
		list_add(&page->lru, &image->dest_pages);
	}
}

int kimage_add_entry(struct kimage *image, kimage_entry_t entry)
{
	if (*image->entry != 0)
		image->entry++;
	if (image->entry == image->last_entry) {
		struct page *page = kimage_alloc_page(image, GFP_KERNEL, KIMAGE_NO_DEST);
		if (!page)
			return -ENOMEM;
		auto *ind_page = static_cast<kimage_entry_t *>(page_address(page));
		*image->entry = page_phys(page) | IND_INDIRECTION;
		image->entry = ind_page;
		image->last_entry = ind_page + (PAGE_SIZE / sizeof(kimage_entry_t)) - 1;
	}
	*image->entry = entry;
	image->entry++;
	*image->entry = 0;
	return 0;
}

void kimage_free_entry(kimage_entry_t entry)
{
	kimage_free_pages(pfn_to_page(PHYS_PFN(entry & PAGE_MASK)));
}

int kimage_load_normal_segment(struct kimage *image, struct kexec_segment *segment)
{
	unsigned long maddr = segment->mem;
	size_t ubytes = segment->bufsz, mbytes = segment->memsz;
	user_ptr<const u8> buf = segment->buf.cast<const u8>();
	int result = kimage_add_entry(image, (maddr & PAGE_MASK) | IND_DESTINATION);
	if (result < 0)
		return result;
	while (mbytes) {
		struct page *page = kimage_alloc_page(image, GFP_HIGHUSER, maddr);
		if (!page)
			return -ENOMEM;
		result = kimage_add_entry(image, page_phys(page) | IND_SOURCE);
		if (result < 0) {
			kimage_free_pages(page);
			return result;
		}
		auto *ptr = static_cast<u8 *>(kmap(page));
		size_t offset = maddr & ~PAGE_MASK;
		size_t mchunk = ovrin::min<size_t>(mbytes, PAGE_SIZE - offset);
		size_t uchunk = ovrin::min(ubytes, mchunk);
		// Only what the data leaves is cleared.
		if (offset)
			memset(ptr, 0, offset);
		if (offset + uchunk < PAGE_SIZE)
			memset(ptr + offset + uchunk, 0, PAGE_SIZE - offset - uchunk);
		unsigned long left = uchunk ? copy_from_user(ptr + offset, buf, uchunk) : 0;
		kunmap(page);
		if (left)
			return -EFAULT;
		ubytes -= uchunk;
		buf += uchunk;
		maddr += mchunk;
		mbytes -= mchunk;
		cond_resched();
	}
	return 0;
}

// A crash image goes straight into the crash region.
int kimage_load_crash_segment(struct kimage *image, struct kexec_segment *segment)
{
	(void)image;
	unsigned long maddr = segment->mem;
	size_t ubytes = segment->bufsz, mbytes = segment->memsz;
	user_ptr<const u8> buf = segment->buf.cast<const u8>();
	while (mbytes) {
		unsigned long pfn = PHYS_PFN(maddr);
		if (!pfn_valid(pfn))
			return -ENOMEM;
		struct page *page = pfn_to_page(pfn);
		auto *ptr = static_cast<u8 *>(kmap(page));
		size_t offset = maddr & ~PAGE_MASK;
		size_t mchunk = ovrin::min<size_t>(mbytes, PAGE_SIZE - offset);
		size_t uchunk = ovrin::min(ubytes, mchunk);
		if (mchunk > uchunk)
			memset(ptr + offset + uchunk, 0, mchunk - uchunk);
		unsigned long left = uchunk ? copy_from_user(ptr + offset, buf, uchunk) : 0;
		kunmap(page);
		if (left)
			return -EFAULT;
		ubytes -= uchunk;
		buf += uchunk;
		maddr += mchunk;
		mbytes -= mchunk;
		cond_resched();
	}
	return 0;
}

bool in_crash_region(unsigned long start, unsigned long end)
{
	return crashk_res.end && start >= crashk_res.start && end <= crashk_res.end;
}

} // namespace

extern "C" {

bool kexec_trylock(void)
{
	return atomic_cmpxchg(&kexec_lock_word, 0, 1) == 0;
}

void kexec_unlock(void)
{
	atomic_set(&kexec_lock_word, 0);
}

int sanity_check_segment_list(struct kimage *image)
{
	unsigned long nr_segments = image->nr_segments;
	for (unsigned long i = 0; i < nr_segments; i++) {
		unsigned long mstart = image->segment[i].mem;
		unsigned long mend = mstart + image->segment[i].memsz;
		if (mstart > mend)
			return -EADDRNOTAVAIL;
		if ((mstart & ~PAGE_MASK) || (mend & ~PAGE_MASK))
			return -EADDRNOTAVAIL;
	}
	for (unsigned long i = 0; i < nr_segments; i++) {
		unsigned long mstart = image->segment[i].mem;
		unsigned long mend = mstart + image->segment[i].memsz;
		for (unsigned long j = 0; j < i; j++) {
			unsigned long pstart = image->segment[j].mem;
			unsigned long pend = pstart + image->segment[j].memsz;
			if (mend > pstart && mstart < pend)
				return -EINVAL;
		}
	}
	for (unsigned long i = 0; i < nr_segments; i++)
		if (image->segment[i].bufsz > image->segment[i].memsz)
			return -EINVAL;
	// No more than half of RAM, per segment and in all.
	unsigned long half = totalram_pages() / 2, total = 0;
	for (unsigned long i = 0; i < nr_segments; i++) {
		unsigned long pages = PAGE_ALIGN(image->segment[i].memsz) >> PAGE_SHIFT;
		if (pages > half)
			return -EINVAL;
		total += pages;
	}
	if (total > half)
		return -EINVAL;
	if (image->type == KEXEC_TYPE_CRASH) {
		for (unsigned long i = 0; i < nr_segments; i++) {
			unsigned long mstart = image->segment[i].mem;
			unsigned long mend = mstart + image->segment[i].memsz - 1;
			if (!in_crash_region(mstart, mend))
				return -EADDRNOTAVAIL;
		}
	}
	return 0;
}

struct page *kimage_alloc_control_pages(struct kimage *image, unsigned int order)
{
	if (image->type == KEXEC_TYPE_CRASH)
		return kimage_alloc_crash_control_pages(image, order);
	return kimage_alloc_normal_control_pages(image, order);
}

int kimage_load_segment(struct kimage *image, struct kexec_segment *segment)
{
	if (image->type == KEXEC_TYPE_CRASH)
		return kimage_load_crash_segment(image, segment);
	return kimage_load_normal_segment(image, segment);
}

void kimage_terminate(struct kimage *image)
{
	if (*image->entry != 0)
		image->entry++;
	*image->entry = IND_DONE;
}

void kimage_free(struct kimage *image)
{
	if (!image)
		return;
	if (image->vmcoreinfo_data_copy) {
		crash_update_vmcoreinfo_safecopy(nullptr);
		vunmap(image->vmcoreinfo_data_copy);
	}
	kimage_free_dest_pages(image);
	kimage_free_page_list(&image->unusable_pages);
	kimage_entry_t *ptr, entry, ind = 0;
	for_each_kimage_entry(image, ptr, entry) {
		if (entry & IND_INDIRECTION) {
			// The list page we leave is freed once we are off it.
			if (ind & IND_INDIRECTION)
				kimage_free_entry(ind);
			ind = entry;
		} else if (entry & IND_SOURCE) {
			kimage_free_entry(entry);
		}
	}
	if (ind & IND_INDIRECTION)
		kimage_free_entry(ind);
	machine_kexec_cleanup(image);
	kimage_free_page_list(&image->control_pages);
	kfree(image);
}

int kimage_crash_copy_vmcoreinfo(struct kimage *image)
{
	if (image->type != KEXEC_TYPE_CRASH)
		return 0;
	struct page *page = kimage_alloc_control_pages(image, 0);
	if (!page) {
		pr_warn("kexec_core: Could not allocate vmcoreinfo buffer\n");
		return -ENOMEM;
	}
	void *safecopy = vmap(&page, 1, VMAREA_VMAP, PAGE_KERNEL);
	if (!safecopy) {
		pr_warn("kexec_core: Could not vmap vmcoreinfo buffer\n");
		return -ENOMEM;
	}
	image->vmcoreinfo_data_copy = safecopy;
	crash_update_vmcoreinfo_safecopy(safecopy);
	return 0;
}

void arch_kexec_protect_crashkres(void)
{
}
void arch_kexec_unprotect_crashkres(void)
{
}

int machine_kexec_post_load(struct kimage *)
{
	return 0;
}

bool kexec_crash_loaded(void)
{
	return READ_ONCE(kexec_crash_image) != nullptr;
}

bool kexec_should_crash(struct task_struct *p)
{
	// The panic path starts it after its notifiers.
	if (crash_kexec_post_notifiers)
		return false;
	return in_interrupt() || !p->pid || is_global_init(p) || panic_on_oops;
}

void __crash_kexec(struct pt_regs *regs)
{
	// Whoever holds the lock is changing the images: no crash kernel now.
	if (!kexec_trylock())
		return;
	if (kexec_crash_image) {
		struct pt_regs fixed_regs;
		crash_setup_regs(&fixed_regs, regs);
		crash_save_vmcoreinfo();
		machine_crash_shutdown(&fixed_regs);
		machine_kexec(kexec_crash_image);
	}
	kexec_unlock();
}

void crash_kexec(struct pt_regs *regs)
{
	bool ours;
	{
		ovrin::irq_save_guard g;
		ours = panic_cpu == PANIC_CPU_INVALID;
		if (ours)
			panic_cpu = 0;
	}
	if (!ours)
		return;
	printk_safe_flush_on_panic();
	__crash_kexec(regs);
	// No crash kernel took over: the panic path may still run.
	WRITE_ONCE(panic_cpu, PANIC_CPU_INVALID);
}

ssize_t crash_get_memory_size(void)
{
	if (!kexec_trylock())
		return -EBUSY;
	ssize_t size = crashk_res.end ? ssize_t(crashk_res.end - crashk_res.start + 1) : 0;
	kexec_unlock();
	return size;
}

void crash_free_reserved_phys_range(unsigned long begin, unsigned long end)
{
	for (unsigned long addr = begin; addr < end; addr += PAGE_SIZE) {
		struct page *page = pfn_to_page(PHYS_PFN(addr));
		ClearPageReserved(page);
		init_page_count(page);
		__free_page(page);
		adjust_managed_page_count(page, 1);
	}
}

__cold int crash_shrink_memory(unsigned long new_size)
{
	if (!kexec_trylock())
		return -EBUSY;
	int ret = 0;
	if (kexec_crash_image) {
		ret = -ENOENT;
	} else {
		unsigned long start = crashk_res.start, end = crashk_res.end;
		unsigned long old_size = end ? end + 1 - start : 0;
		// Compared before rounding too: a size near the top of the
		// range would round up to 0 and free the whole region.
		if (new_size > old_size) {
			ret = -EINVAL;
		} else if ((new_size = PAGE_ALIGN(new_size)) != old_size) {
			auto *ram_res = static_cast<struct resource *>(kzalloc(sizeof(struct resource), GFP_KERNEL));
			if (!ram_res) {
				ret = -ENOMEM;
			} else {
				unsigned long free_start = start + new_size;
				crash_free_reserved_phys_range(free_start, end);
				if (!new_size && crashk_res.parent)
					release_resource(&crashk_res);
				ram_res->start = free_start;
				ram_res->end = end;
				ram_res->flags = IORES_SYSTEM_RAM_BUSY;
				ram_res->name = "System RAM";
				crashk_res.end = free_start - 1;
				insert_resource(&iomem_resource, ram_res);
			}
		}
	}
	kexec_unlock();
	return ret;
}

int kernel_kexec(void)
{
	if (!kexec_trylock())
		return -EBUSY;
	if (!kexec_image) {
		kexec_unlock();
		return -EINVAL;
	}
	kexec_in_progress = true;
	kernel_restart_prepare(nullptr);
	migrate_to_reboot_cpu();
	pr_notice("kexec_core: Starting new kernel\n");
	machine_shutdown();
	machine_kexec(kexec_image);
}

} // extern "C"
