// The special-mapping stand-in's test hooks (see mm_special.cpp).
#pragma once

#include <ovrin/compiler.h>

struct vm_special_mapping;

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
__END_DECLS
