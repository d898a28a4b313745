// The mapping-services stand-in's test hooks (see mmap.cpp).
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/mm_struct.h>

__BEGIN_DECLS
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
