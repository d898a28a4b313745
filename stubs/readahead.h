// The readahead stand-in's test hooks (see readahead.cpp).
#pragma once

#include <ovrin/compiler.h>

__BEGIN_DECLS
struct stub_readahead_record {
	unsigned sync_calls, async_calls, window_calls; // page_cache_sync_ra, _async_ra, do_page_cache_ra
	unsigned long index;	       // of the last call
	unsigned long nr_to_read;      // of the last call
	unsigned long lookahead_size;  // of the last do_page_cache_ra
};
extern struct stub_readahead_record stub_readahead;
__END_DECLS
