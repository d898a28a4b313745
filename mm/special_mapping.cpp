// Special mappings: areas whose pages the kernel itself provides (the
// signal-return page), faulted in from a page array or the mapping's own
// handler, and told when the user moves them.
#include "mmap_internal.h"

#include <ovrin/bug.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/mm.h>
#include <ovrin/mmap.h>
#include <ovrin/perf_event.h>
#include <ovrin/sched.h>
#include <ovrin/sched_mm.h>

namespace {

void special_mapping_close(struct vm_area_struct *)
{
}

const char *special_mapping_name(struct vm_area_struct *vma)
{
	return static_cast<const struct vm_special_mapping *>(vma->vm_private_data)->name;
}

vm_fault_t special_mapping_fault(struct vm_fault *vmf);

int special_mapping_mremap(struct vm_area_struct *new_vma)
{
	auto *sm = static_cast<const struct vm_special_mapping *>(new_vma->vm_private_data);
	if (WARN_ON_ONCE(current_mm() != new_vma->vm_mm))
		return -EFAULT;
	return sm->mremap ? sm->mremap(sm, new_vma) : 0;
}

constexpr struct vm_operations_struct special_mapping_vmops = {
	.close = special_mapping_close,
	.mremap = special_mapping_mremap,
	.fault = special_mapping_fault,
	.name = special_mapping_name,
};

constexpr struct vm_operations_struct legacy_special_mapping_vmops = {
	.close = special_mapping_close,
	.fault = special_mapping_fault,
};

// The page at the fault's offset in the array (special areas keep a
// page offset of 0), or SIGBUS past its end.
vm_fault_t special_mapping_fault(struct vm_fault *vmf)
{
	struct vm_area_struct *vma = vmf->vma;
	struct page **pages;
	if (vma->vm_ops == &legacy_special_mapping_vmops) {
		pages = static_cast<struct page **>(vma->vm_private_data);
	} else {
		auto *sm = static_cast<const struct vm_special_mapping *>(vma->vm_private_data);
		if (sm->fault)
			return sm->fault(sm, vma, vmf);
		pages = sm->pages;
	}
	unsigned long pgoff = vmf->pgoff;
	for (; pgoff && *pages; ++pages)
		pgoff--;
	if (!*pages)
		return VM_FAULT_SIGBUS;
	get_page(*pages);
	vmf->page = *pages;
	return 0;
}

struct vm_area_struct *__install_special_mapping(struct mm_struct *mm, unsigned long addr, unsigned long len,
						 unsigned long vm_flags, const struct vm_operations_struct *ops,
						 void *priv)
{
	struct vm_area_struct *vma = vm_area_alloc(mm);
	if (!vma)
		return static_cast<struct vm_area_struct *>(ERR_PTR(-ENOMEM));
	vma->vm_start = addr;
	vma->vm_end = addr + len;
	vma->vm_flags = vm_flags | mm->def_flags | VM_DONTEXPAND;
	vma->vm_page_prot = vm_get_page_prot(vma->vm_flags);
	vma->vm_ops = ops;
	vma->vm_private_data = priv;
	int ret = insert_vm_struct(mm, vma);
	if (ret) {
		vm_area_free(vma);
		return static_cast<struct vm_area_struct *>(ERR_PTR(ret));
	}
	vm_stat_account(mm, vma->vm_flags, long(len >> PAGE_SHIFT));
	perf_event_mmap(vma);
	return vma;
}

} // namespace

extern "C" {

struct vm_area_struct *_install_special_mapping(struct mm_struct *mm, unsigned long addr, unsigned long len,
						unsigned long flags, const struct vm_special_mapping *mapping)
{
	return __install_special_mapping(mm, addr, len, flags, &special_mapping_vmops,
					 const_cast<struct vm_special_mapping *>(mapping));
}

int install_special_mapping(struct mm_struct *mm, unsigned long addr, unsigned long len, unsigned long flags,
			    struct page **pages)
{
	struct vm_area_struct *vma =
		__install_special_mapping(mm, addr, len, flags, &legacy_special_mapping_vmops, pages);
	return IS_ERR(vma) ? int(PTR_ERR(vma)) : 0;
}

bool vma_is_special_mapping(const struct vm_area_struct *vma, const struct vm_special_mapping *sm)
{
	return vma->vm_private_data == sm &&
	       (vma->vm_ops == &special_mapping_vmops || vma->vm_ops == &legacy_special_mapping_vmops);
}

} // extern "C"
