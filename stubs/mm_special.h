// The special-mapping stand-in's test hooks (see mm_special.cpp).
#pragma once

#include <ovrin/compiler.h>

struct vm_special_mapping;

__BEGIN_DECLS
struct stub_mm_special_record {
	long install_error; // _install_special_mapping fails with this
	unsigned long addr; // where the mapping went
	unsigned long flags;
	const struct vm_special_mapping *mapping;
	unsigned installs;
};
extern struct stub_mm_special_record stub_mm_special;
__END_DECLS
