// Stand-in for readahead until it is built: no page is read ahead; the
// calls are recorded for tests (the readers then read the page they need
// themselves).  A file's window size comes from its backing device.
#include <ovrin/backing-dev.h>
#include <ovrin/pagemap.h>

#include "readahead.h"

extern "C" {

constinit struct stub_readahead_record stub_readahead = {};

void file_ra_state_init(struct file_ra_state *ra, struct address_space *mapping)
{
	ra->ra_pages = unsigned(inode_to_bdi(mapping->host)->ra_pages);
	ra->prev_pos = -1;
}

void page_cache_sync_ra(struct readahead_control *ractl, struct file_ra_state *, unsigned long req_count)
{
	stub_readahead.sync_calls++;
	stub_readahead.index = ractl->_index;
	stub_readahead.nr_to_read = req_count;
}

void page_cache_async_ra(struct readahead_control *ractl, struct file_ra_state *, struct page *,
			 unsigned long req_count)
{
	stub_readahead.async_calls++;
	stub_readahead.index = ractl->_index;
	stub_readahead.nr_to_read = req_count;
}

void do_page_cache_ra(struct readahead_control *ractl, unsigned long nr_to_read, unsigned long lookahead_size)
{
	stub_readahead.window_calls++;
	stub_readahead.index = ractl->_index;
	stub_readahead.nr_to_read = nr_to_read;
	stub_readahead.lookahead_size = lookahead_size;
}

} // extern "C"
