// Page fragments: a run of bytes inside one page or a run of pages.
#pragma once

#include <ovrin/types.h>

struct page;

struct bio_vec {
	struct page *bv_page;
	unsigned int bv_len;
	unsigned int bv_offset;
};
