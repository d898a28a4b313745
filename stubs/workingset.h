// The refault-detection stand-in's test hooks (see workingset.cpp).
#pragma once

#include <ovrin/compiler.h>

struct page;

__BEGIN_DECLS
struct stub_workingset_record {
	unsigned refaults;
	struct page *page; // of the last refault
	void *shadow;
};
extern struct stub_workingset_record stub_workingset;
__END_DECLS
