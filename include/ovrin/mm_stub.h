// Stand-in header (see stubs/README.md): the records through which tests
// steer the address-space stand-ins (stubs/mm_special.cpp, stubs/mmap.cpp)
// and read back what they were asked.  Goes with those stand-ins.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/mm_struct.h>

__BEGIN_DECLS
struct stub_mm_special_record {
	bool lock_fails;         // mmap_write_lock_killable says -EINTR
	bool locked;             // the lock is held
	long unmapped_error;     // get_unmapped_area fails with this (0: gives the hint)
	long install_error;      // _install_special_mapping fails with this
	unsigned long hint;      // what get_unmapped_area was asked for
	unsigned long len;
	unsigned long addr;      // where the mapping went
	unsigned long flags;
	const struct vm_special_mapping *mapping;
	unsigned installs;
};
extern struct stub_mm_special_record stub_mm_special;

struct stub_mmap_record {
	// do_mmap: the answer (0: the address asked for) and the bytes to
	// populate; what it was asked.
	long result;
	unsigned long populate;
	unsigned calls;
	struct file *file;
	unsigned long addr, len, prot, flags, pgoff;
	// __mm_populate: the last range.
	unsigned populates;
	unsigned long populate_addr, populate_len;
	// vm_unmapped_area: the requests, in order (the last four kept).
	unsigned searches;
	struct vm_unmapped_area_info search[4];
};
extern struct stub_mmap_record stub_mmap;
__END_DECLS
