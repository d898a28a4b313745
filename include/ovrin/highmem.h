// Temporary kernel mappings of pages.  All RAM is low memory on the boards
// this kernel runs on, so a mapping is the page's direct-mapped address.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/mm.h>

__BEGIN_DECLS
void *kmap(struct page *page);
void kunmap(struct page *page);
void *kmap_atomic(struct page *page);
void kunmap_atomic(void *addr);
__END_DECLS
