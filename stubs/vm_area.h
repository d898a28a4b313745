// The user-memory-area stand-in's test hooks (see vm_area.cpp).
#pragma once

#include <ovrin/compiler.h>

struct page;

__BEGIN_DECLS
// The insertions vm_insert_page made, the first 64 recorded.
struct stub_vm_insert {
	unsigned long addr;
	struct page *page;
};
extern struct stub_vm_insert stub_vm_inserts[64];
extern unsigned int stub_vm_insert_count;
// The insertion with this index fails with -ENOMEM (-1: none).
extern int stub_vm_insert_fail_at;
__END_DECLS
