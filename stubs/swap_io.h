// The swap-I/O stand-in's test hooks (see swap_io.cpp).
#pragma once

#include <ovrin/compiler.h>

struct page;

__BEGIN_DECLS
struct stub_swap_io_record {
	// Fills a page read from a slot; null: the read fails (the page stays
	// not up to date).  Either way the page is unlocked.
	void (*read)(struct page *page, unsigned type, unsigned long offset);
	// The slots read, in order (the first 16).
	unsigned long read_offsets[16];
	unsigned reads;
	bool polled; // of the last read
	unsigned writes;
};
extern struct stub_swap_io_record stub_swap_io;
__END_DECLS
