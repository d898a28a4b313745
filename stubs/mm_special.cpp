// Stand-in for installing special mappings of kernel pages until stack
// growth and special mappings are built: installing records address,
// flags and mapping in stub_mm_special (or fails with install_error) and
// hands back an area that is on no list.  Weak, so the real one replaces it.
#include <ovrin/compiler.h>
#include <ovrin/errno.h>
#include <ovrin/err.h>
#include <ovrin/mm_struct.h>

#include "mm_special.h"

extern "C" {
constinit struct stub_mm_special_record stub_mm_special = {};

namespace {
constinit struct vm_area_struct stub_vma = {};
}

__weak struct vm_area_struct *_install_special_mapping(struct mm_struct *mm, unsigned long addr,
						       unsigned long len, unsigned long flags,
						       const struct vm_special_mapping *mapping)
{
	if (stub_mm_special.install_error)
		return static_cast<struct vm_area_struct *>(ERR_PTR(stub_mm_special.install_error));
	stub_mm_special.addr = addr;
	stub_mm_special.flags = flags;
	stub_mm_special.mapping = mapping;
	stub_mm_special.installs++;
	stub_vma = {};
	stub_vma.vm_start = addr;
	stub_vma.vm_end = addr + len;
	stub_vma.vm_mm = mm;
	stub_vma.vm_flags = flags;
	return &stub_vma;
}
}
