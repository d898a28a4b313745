// Stand-in for the process address spaces' side of special mappings until
// that subsystem is built: no real areas exist, so a test says what the
// lock, the free-area search and the mapping calls answer, and reads back
// what was asked.  Weak, so the real ones replace these.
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

__weak int mmap_write_lock_killable(struct mm_struct *)
{
	if (stub_mm_special.lock_fails)
		return -EINTR;
	stub_mm_special.locked = true;
	return 0;
}

__weak void mmap_write_lock(struct mm_struct *)
{
	stub_mm_special.locked = true;
}

__weak void mmap_write_unlock(struct mm_struct *)
{
	stub_mm_special.locked = false;
}

// With no areas, any page-aligned hint is free; no hint gets a fixed
// address.
__weak unsigned long get_unmapped_area(void *, unsigned long addr, unsigned long len, unsigned long,
				       unsigned long)
{
	stub_mm_special.hint = addr;
	stub_mm_special.len = len;
	if (stub_mm_special.unmapped_error)
		return static_cast<unsigned long>(stub_mm_special.unmapped_error);
	return addr ? addr : 0x40000000UL;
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
