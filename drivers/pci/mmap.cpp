// Memory BARs mapped into a program's address space, through a function's
// "resource%d" files and its /proc/bus/pci file.  Only memory space can be
// mapped; the pages are device memory, mapped in full when the area is
// made.
#include "pci.h"

#include <asm/pgtable.h>
#include <ovrin/errno.h>
#include <ovrin/ioport.h>
#include <ovrin/mm_pgtable.h>
#include <ovrin/security.h>
#include <ovrin/sysfs.h>
#include <ovrin/vm_area.h>

namespace {

// No fault handler and no remote access: the whole area is populated at
// once.
constinit const struct vm_operations_struct pci_phys_vm_ops = {};

bool bar_empty(const struct resource *res)
{
	return (!res->start && !res->end) || res->end + 1 == res->start;
}

unsigned long bar_pages(const struct resource *res)
{
	return static_cast<unsigned long>((res->end - res->start) >> PAGE_SHIFT) + 1;
}

unsigned long vma_pages_of(const struct vm_area_struct *vma)
{
	return (vma->vm_end - vma->vm_start) >> PAGE_SHIFT;
}

int pci_mmap_resource(struct kobject *kobj, struct bin_attribute *attr, struct vm_area_struct *vma, int write_combine)
{
	struct pci_dev *pdev = to_pci_dev(kobj_to_dev(kobj));
	int bar = int(reinterpret_cast<unsigned long>(attr->private_));
	struct resource *res = &pdev->resource[bar];

	int ret = security_locked_down(LOCKDOWN_PCI_ACCESS);
	if (ret)
		return ret;
	if ((res->flags & IORES_TYPE_MEM) && iomem_is_exclusive(res->start))
		return -EINVAL;
	if (!pci_mmap_fits(pdev, bar, vma, PCI_MMAP_SYSFS))
		return -EINVAL;
	return pci_mmap_resource_range(pdev, bar, vma, (res->flags & IORES_TYPE_MEM) ? pci_mmap_mem : pci_mmap_io,
				       write_combine);
}

} // namespace

extern "C" {

int pci_mmap_fits(struct pci_dev *pdev, int resno, struct vm_area_struct *vma, enum pci_mmap_api mmap_api)
{
	struct resource *res = &pdev->resource[resno];
	if (bar_empty(res))
		return 0;
	unsigned long n = vma_pages_of(vma);
	unsigned long p = vma->vm_pgoff;
	unsigned long len = bar_pages(res);
	unsigned long s = 0;
	if (mmap_api == PCI_MMAP_PROCFS) {
		resource_size_t start, end;
		pci_resource_to_user(pdev, resno, res, &start, &end);
		s = static_cast<unsigned long>(start >> PAGE_SHIFT);
	}
	// Written so that no sum can wrap.
	return p >= s && p - s < len && n <= len - (p - s);
}

int pci_mmap_resource_range(struct pci_dev *pdev, int bar, struct vm_area_struct *vma, enum pci_mmap_state mmap_state,
			    int write_combine)
{
	struct resource *res = &pdev->resource[bar];
	if (bar_empty(res))
		return -EINVAL;
	unsigned long len = bar_pages(res);
	unsigned long n = vma_pages_of(vma);
	if (vma->vm_pgoff > len || n > len - vma->vm_pgoff)
		return -EINVAL;
	pgprot_t prot = vma->vm_page_prot & ~pgprot_t(L_PTE_MT_MASK);
	if (write_combine)
		prot = pgprot_writecombine(vma->vm_page_prot);
	else
		prot |= L_PTE_MT_DEV_SHARED | L_PTE_SHARED | L_PTE_DIRTY | L_PTE_XN;
	// Port space has no memory mapping here.
	if (mmap_state == pci_mmap_io)
		return -EINVAL;
	vma->vm_pgoff += static_cast<unsigned long>(res->start >> PAGE_SHIFT);
	vma->vm_ops = &pci_phys_vm_ops;
	vma->vm_page_prot = prot;
	return remap_pfn_range(vma, vma->vm_start, vma->vm_pgoff, vma->vm_end - vma->vm_start, prot);
}

int pci_mmap_page_range(struct pci_dev *pdev, int bar, struct vm_area_struct *vma, enum pci_mmap_state mmap_state,
			int write_combine)
{
	resource_size_t start, end;
	pci_resource_to_user(pdev, bar, &pdev->resource[bar], &start, &end);
	unsigned long s = static_cast<unsigned long>(start >> PAGE_SHIFT);
	if (vma->vm_pgoff < s)
		return -EINVAL;
	vma->vm_pgoff -= s;
	return pci_mmap_resource_range(pdev, bar, vma, mmap_state, write_combine);
}

int pci_mmap_resource_uc(struct file *, struct kobject *kobj, struct bin_attribute *attr, struct vm_area_struct *vma)
{
	return pci_mmap_resource(kobj, attr, vma, 0);
}

int pci_mmap_resource_wc(struct file *, struct kobject *kobj, struct bin_attribute *attr, struct vm_area_struct *vma)
{
	return pci_mmap_resource(kobj, attr, vma, 1);
}

} // extern "C"
