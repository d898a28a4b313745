// What the partition-table readers share: sectors read through the whole
// disk's page cache, slots filled, and the log line they build.
#include "check.h"

#include <ovrin/blkdev.h>
#include <ovrin/err.h>
#include <ovrin/fs.h>
#include <ovrin/mm.h>
#include <ovrin/page-flags.h>
#include <ovrin/pagemap.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>

extern "C" {

sector_t pp_capacity(const struct parsed_partitions *state)
{
	return get_capacity(state->bdev->bd_disk);
}

unsigned pp_block_size(const struct parsed_partitions *state)
{
	return bdev_logical_block_size(state->bdev);
}

unsigned char *read_part_sector(struct parsed_partitions *state, sector_t n, Sector *sect)
{
	sect->v = nullptr;
	if (n >= pp_capacity(state)) {
		state->access_beyond_eod = true;
		return nullptr;
	}
	struct address_space *mapping = state->bdev->bd_inode->i_mapping;
	struct page *page =
		read_cache_page(mapping, static_cast<unsigned long>(n >> (PAGE_SHIFT - 9)), nullptr, nullptr);
	if (IS_ERR(page))
		return nullptr;
	if (PageError(page)) {
		put_page(page);
		return nullptr;
	}
	sect->v = page;
	return static_cast<unsigned char *>(page_address(page)) + ((unsigned(n) & ((1U << (PAGE_SHIFT - 9)) - 1)) << 9);
}

void put_dev_sector(Sector sect)
{
	if (sect.v)
		put_page(sect.v);
}

void pp_append(struct parsed_partitions *state, const char *fmt, ...)
{
	char piece[PP_PIECE_MAX + 1];
	va_list args;
	va_start(args, fmt);
	vsnprintf(piece, sizeof piece, fmt, args);
	va_end(args);
	size_t len = strlen(state->pp_buf);
	if (len < PP_BUF_SIZE - 1)
		strscpy(state->pp_buf + len, piece, PP_BUF_SIZE - len);
}

void put_partition_len(struct parsed_partitions *state, int n, sector_t from, sector_t size, size_t *len)
{
	if (n < 0 || n >= state->limit)
		return;
	state->parts[n].from = from;
	state->parts[n].size = size;
	// " %s%d" by hand, cut at PP_PIECE_MAX characters and at the end of
	// the buffer: this runs for every slot of a large table.
	char *buf = state->pp_buf;
	size_t at = *len;
	size_t end = at + PP_PIECE_MAX < PP_BUF_SIZE - 1 ? at + PP_PIECE_MAX : PP_BUF_SIZE - 1;
	if (at < end)
		buf[at++] = ' ';
	for (const char *c = state->name; *c && at < end; c++)
		buf[at++] = *c;
	char digits[12];
	int nd = 0;
	unsigned v = unsigned(n);
	do {
		unsigned q = v < 81920 ? (v * 52429U) >> 19 : v / 10; // v / 10
		digits[nd++] = char('0' + v - q * 10);
		v = q;
	} while (v);
	while (nd && at < end)
		buf[at++] = digits[--nd];
	buf[at] = 0;
	*len = at;
}

void put_partition(struct parsed_partitions *state, int n, sector_t from, sector_t size)
{
	size_t len = strlen(state->pp_buf);
	put_partition_len(state, n, from, size, &len);
}

} // extern "C"
