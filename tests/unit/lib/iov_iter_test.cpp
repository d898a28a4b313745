// The I/O vector iterator over kernel vectors, page fragments, discard and
// pipe iterators: every byte lands in the right place, the cursor moves by
// exactly what moved, advance/revert agree across segment edges, and a
// page copy may cover any part of a compound page.
#include "ovtest.h"

#include <ovrin/checksum.h>
#include <ovrin/errno.h>
#include <ovrin/gfp.h>
#include <ovrin/mm.h>
#include <ovrin/pipe_fs_i.h>
#include <ovrin/string.h>
#include <ovrin/uio.h>

namespace {

// Segments of odd sizes with empty ones between: 3+0+7+1+13+0+5 = 29 bytes.
constexpr size_t SEG_LENS[] = {3, 0, 7, 1, 13, 0, 5};
constexpr size_t NSEGS = ARRAY_SIZE(SEG_LENS);
constexpr size_t TOTAL = 29;

u8 src_stream(size_t k)
{
	return u8(0xa0 + k * 7);
}

// A kvec over one backing buffer with a guard byte between segments, so a
// copy that strays into the gaps shows.
struct kvec_fixture {
	u8 backing[64];
	struct kvec vec[NSEGS];
	struct iov_iter it;

	explicit kvec_fixture(unsigned dir, size_t count = TOTAL)
	{
		memset(backing, 0xee, sizeof backing);
		size_t at = 0;
		for (size_t s = 0; s < NSEGS; s++) {
			vec[s].iov_base = backing + at;
			vec[s].iov_len = SEG_LENS[s];
			at += SEG_LENS[s] + 1;
		}
		iov_iter_kvec(&it, dir, vec, NSEGS, count);
	}

	// Byte k of the stream the vector describes.
	u8 &byte(size_t k)
	{
		for (size_t s = 0;; s++) {
			if (k < SEG_LENS[s])
				return static_cast<u8 *>(vec[s].iov_base)[k];
			k -= SEG_LENS[s];
		}
	}

	size_t guard_damage() const
	{
		size_t at = 0, bad = 0;
		for (size_t s = 0; s < NSEGS; s++) {
			at += SEG_LENS[s];
			bad += backing[at] != 0xee;
			at++;
		}
		return bad;
	}
};

const char *row_name(const char *what, size_t a, size_t b)
{
	static char text[40];
	char *p = text;
	for (const char *w = what; *w; w++)
		*p++ = *w;
	*p++ = ' ';
	*p++ = char('0' + a / 10);
	*p++ = char('0' + a % 10);
	*p++ = '/';
	*p++ = char('0' + b / 10);
	*p++ = char('0' + b % 10);
	*p = 0;
	return text;
}

} // namespace

OVTEST(iov_iter, kvec_copy_to_in_odd_steps)
{
	static u8 src[TOTAL];
	for (size_t k = 0; k < TOTAL; k++)
		src[k] = src_stream(k);
	for (size_t step = 1; step <= 10; step++) {
		t->context = row_name("step", step, 0);
		kvec_fixture f(READ);
		size_t done = 0;
		while (done < TOTAL) {
			size_t n = _copy_to_iter(src + done, step, &f.it);
			size_t want = step < TOTAL - done ? step : TOTAL - done;
			ASSERT_EQ(n, want);
			done += n;
			EXPECT_EQ(iov_iter_count(&f.it), TOTAL - done);
		}
		EXPECT_EQ(_copy_to_iter(src, 4, &f.it), 0u); // exhausted
		for (size_t k = 0; k < TOTAL; k++)
			EXPECT_EQ(f.byte(k), src[k]);
		EXPECT_EQ(f.guard_damage(), 0u);
		// Everything consumed: no segment is left.
		EXPECT_EQ(f.it.nr_segs, 0ul);
	}
	t->context = nullptr;
}

OVTEST(iov_iter, kvec_copy_from_and_short_copy_at_the_end)
{
	kvec_fixture f(WRITE, 20); // the iterator covers only the first 20 bytes
	for (size_t k = 0; k < TOTAL; k++)
		f.byte(k) = src_stream(k);
	u8 dst[40];
	memset(dst, 0, sizeof dst);
	EXPECT_EQ(_copy_from_iter(dst, 5, &f.it), 5u);
	EXPECT_EQ(_copy_from_iter(dst + 5, 40, &f.it), 15u);
	for (size_t k = 0; k < 20; k++)
		EXPECT_EQ(dst[k], src_stream(k));
	EXPECT_EQ(dst[20], 0);
	EXPECT_EQ(iov_iter_count(&f.it), 0u);

	// All or nothing: too little left means no copy and no move.
	kvec_fixture g(WRITE, 10);
	u8 out[16];
	memset(out, 0x5a, sizeof out);
	EXPECT_FALSE(_copy_from_iter_full(out, 11, &g.it));
	EXPECT_EQ(iov_iter_count(&g.it), 10u);
	EXPECT_EQ(g.it.iov_offset, 0u);
	EXPECT_EQ(out[0], 0x5a);
	EXPECT_TRUE(_copy_from_iter_full(out, 10, &g.it));
	EXPECT_EQ(iov_iter_count(&g.it), 0u);
}

OVTEST(iov_iter, advance_then_revert_restores_the_position)
{
	for (size_t a = 0; a <= TOTAL; a++)
		for (size_t r = 0; r <= a; r++) {
			t->context = row_name("adv/rev", a, r);
			kvec_fixture f(WRITE);
			for (size_t k = 0; k < TOTAL; k++)
				f.byte(k) = src_stream(k);
			iov_iter_advance(&f.it, a);
			ASSERT_EQ(iov_iter_count(&f.it), TOTAL - a);
			iov_iter_revert(&f.it, r);
			ASSERT_EQ(iov_iter_count(&f.it), TOTAL - a + r);
			if (r == a) {
				// Back to the start, exactly.
				EXPECT_EQ(f.it.kvec, f.vec);
				EXPECT_EQ(f.it.iov_offset, 0u);
				EXPECT_EQ(f.it.nr_segs, NSEGS);
			}
			// Whatever the representation, the rest of the stream
			// comes out from the new position.
			u8 out[TOTAL];
			size_t pos = a - r;
			ASSERT_EQ(_copy_from_iter(out, TOTAL, &f.it), TOTAL - pos);
			for (size_t k = pos; k < TOTAL; k++)
				if (out[k - pos] != src_stream(k)) {
					EXPECT_EQ(out[k - pos], src_stream(k));
					return;
				}
		}
	t->context = nullptr;
}

OVTEST(iov_iter, segment_queries)
{
	kvec_fixture f(READ);
	EXPECT_EQ(iov_iter_single_seg_count(&f.it), 3u);
	iov_iter_advance(&f.it, 3); // onto the empty segment
	EXPECT_EQ(iov_iter_single_seg_count(&f.it), 0u);
	iov_iter_advance(&f.it, 2);
	EXPECT_EQ(iov_iter_single_seg_count(&f.it), 5u);

	// Save, move on, restore.
	struct iov_iter_state st;
	iov_iter_save_state(&f.it, &st);
	iov_iter_advance(&f.it, 20);
	iov_iter_restore(&f.it, &st);
	EXPECT_EQ(iov_iter_count(&f.it), TOTAL - 5);
	EXPECT_EQ(f.it.kvec, &f.vec[2]);
	EXPECT_EQ(f.it.iov_offset, 2u);

	// Alignment: every remaining chunk's start and length.
	static struct kvec v[2];
	v[0] = {reinterpret_cast<void *>(0x1000), 0x40};
	v[1] = {reinterpret_cast<void *>(0x2002), 0x10};
	struct iov_iter it;
	iov_iter_kvec(&it, WRITE, v, 2, 0x50);
	EXPECT_EQ(iov_iter_alignment(&it), 0x1000ul | 0x40 | 0x2002 | 0x10);
	// Gaps: starts of all chunks but the first, remaining sizes before
	// every chunk but the last.
	EXPECT_EQ(iov_iter_gap_alignment(&it), 0x2002ul | 0x50);
	iov_iter_kvec(&it, WRITE, v, 2, 0x48); // second chunk cut to 8
	EXPECT_EQ(iov_iter_alignment(&it), 0x1000ul | 0x40 | 0x2002 | 0x8);
	// Pages: 0x1000-0x103f is one page, 0x2002-0x2009 another.
	EXPECT_EQ(iov_iter_npages(&it, 16), 2);
	EXPECT_EQ(iov_iter_npages(&it, 1), 1);
	v[0].iov_len = 0x1001; // now 0x1000-0x2000: two pages
	iov_iter_kvec(&it, WRITE, v, 2, 0x1011);
	EXPECT_EQ(iov_iter_npages(&it, 16), 3);

	// Reverting more than one I/O can move is refused; so is a direction
	// with other bits (the direction bit alone is kept).
	ovtest_capture_start();
	iov_iter_revert(&it, MAX_RW_COUNT + 1);
	EXPECT_EQ(iov_iter_count(&it), 0x1011u);
	iov_iter_kvec(&it, WRITE | 4, v, 2, 0x10);
	ovtest_capture_stop();
	EXPECT_LOGGED("WARNING");
	EXPECT_EQ(iov_iter_rw(&it), unsigned(WRITE));
	EXPECT_TRUE(iov_iter_is_kvec(&it));

	// Kernel vectors have no pages to pin.
	struct page *pages[2];
	size_t start;
	EXPECT_EQ(iov_iter_get_pages(&it, pages, 100, 2, &start), ssize_t(-EFAULT));
}

OVTEST(iov_iter, dup_iter_copies_the_array)
{
	kvec_fixture f(READ);
	iov_iter_advance(&f.it, 4);
	struct iov_iter n;
	const void *arr = dup_iter(&n, &f.it, GFP_KERNEL);
	ASSERT_TRUE(arr != nullptr);
	EXPECT_EQ(n.kvec, arr);
	EXPECT_EQ(n.nr_segs, f.it.nr_segs);
	EXPECT_EQ(n.iov_offset, f.it.iov_offset);
	EXPECT_EQ(n.kvec[0].iov_base, f.it.kvec[0].iov_base);
	EXPECT_EQ(n.kvec[n.nr_segs - 1].iov_len, 5u);
	struct iov_iter d;
	iov_iter_discard(&d, READ, 10);
	EXPECT_TRUE(dup_iter(&n, &d, GFP_KERNEL) == nullptr);
}

namespace {

alignas(4096) u8 frames[3][4096];

// The descriptor of a frame.
struct page *frame_page(unsigned k)
{
	return virt_to_page(frames[k]);
}

} // namespace

OVTEST(iov_iter, bvec_chunks_never_cross_a_page)
{
	// 200 bytes from 4000 in frame 0 (crossing into frame 1), an empty
	// vector, and 10 bytes in frame 2.
	struct bio_vec bv[3] = {
		{frame_page(0), 200, 4000},
		{frame_page(2), 0, 0},
		{frame_page(2), 10, 7},
	};
	memset(frames, 0, sizeof frames);
	struct iov_iter it;
	iov_iter_bvec(&it, READ, bv, 3, 210);
	EXPECT_EQ(iov_iter_npages(&it, 10), 3); // one per chunk: 96 + 104 + 10
	EXPECT_EQ(iov_iter_single_seg_count(&it), 200u);
	// Alignment of the page-sized chunks: 4000+96, 0+104, 7+10.
	EXPECT_EQ(iov_iter_alignment(&it), 4000ul | 96 | 104 | 7 | 10);

	struct page *pages[4];
	size_t start = 0;
	EXPECT_EQ(iov_iter_get_pages(&it, pages, 500, 4, &start), ssize_t(96));
	EXPECT_EQ(pages[0], frame_page(0));
	EXPECT_EQ(start, 4000u);

	static u8 src[210];
	for (size_t k = 0; k < sizeof src; k++)
		src[k] = u8(k + 1);
	EXPECT_EQ(_copy_to_iter(src, 150, &it), 150u);
	EXPECT_EQ(it.iov_offset, 150u);
	EXPECT_EQ(iov_iter_get_pages(&it, pages, 500, 4, &start), ssize_t(50));
	EXPECT_EQ(pages[0], frame_page(1));
	EXPECT_EQ(start, 54u);
	EXPECT_EQ(_copy_to_iter(src + 150, 100, &it), 60u);
	for (size_t k = 0; k < 96; k++)
		EXPECT_EQ(frames[0][4000 + k], src[k]);
	for (size_t k = 96; k < 200; k++)
		EXPECT_EQ(frames[1][k - 96], src[k]);
	for (size_t k = 0; k < 10; k++)
		EXPECT_EQ(frames[2][7 + k], src[200 + k]);
	EXPECT_EQ(frames[2][17], 0);
	EXPECT_EQ(frames[1][104], 0);

	// Back across both edges, then zero the last 30 bytes again.
	iov_iter_revert(&it, 30);
	EXPECT_EQ(it.bvec, &bv[0]);
	EXPECT_EQ(it.iov_offset, 180u);
	EXPECT_EQ(iov_iter_zero(100, &it), 30u);
	EXPECT_EQ(frames[1][83], src[179]);
	EXPECT_EQ(frames[1][84], 0);
	EXPECT_EQ(frames[2][7], 0);
}

OVTEST(iov_iter, bvec_past_the_end_warns_once)
{
	struct bio_vec bv[1] = {{frame_page(0), 8, 0}};
	struct iov_iter it;
	iov_iter_bvec(&it, WRITE, bv, 1, 20); // count claims more than there is
	ovtest_capture_start();
	iov_iter_advance(&it, 12);
	ovtest_capture_stop();
	EXPECT_LOGGED("Attempted to advance past end of bvec iter");
	EXPECT_EQ(iov_iter_count(&it), 12u);
}

OVTEST(iov_iter, discard_only_counts)
{
	struct iov_iter it;
	iov_iter_discard(&it, READ, 100);
	u8 buf[64] = {};
	EXPECT_EQ(_copy_to_iter(buf, 64, &it), 64u);
	EXPECT_EQ(copy_page_to_iter(frame_page(0), 0, 64, &it), 36u);
	EXPECT_EQ(iov_iter_count(&it), 0u);
	iov_iter_revert(&it, 10);
	EXPECT_EQ(iov_iter_count(&it), 10u);
	iov_iter_advance(&it, 4);
	EXPECT_EQ(iov_iter_count(&it), 6u);
	EXPECT_EQ(iov_iter_npages(&it, 5), 0);
	ovtest_capture_start();
	EXPECT_EQ(copy_page_from_iter(frame_page(0), 0, 4, &it), 0u);
	EXPECT_EQ(iov_iter_gap_alignment(&it), ~0ul);
	ovtest_capture_stop();
	EXPECT_LOGGED("WARNING");
	EXPECT_BUG(iov_iter_discard(&it, WRITE, 1));
}

OVTEST(iov_iter, size_checks_in_front_of_the_copies)
{
	kvec_fixture f(READ);
	u8 small[4] = {1, 2, 3, 4};
	ovtest_capture_start();
	EXPECT_EQ(copy_to_iter(small, 8, &f.it), 0u);
	ovtest_capture_stop();
	EXPECT_LOGGED("Buffer overflow detected (4 < 8)!");
	EXPECT_EQ(iov_iter_count(&f.it), TOTAL);
	EXPECT_EQ(copy_to_iter(small, 4, &f.it), 4u);
	// Page copies check the range inside the page.
	ovtest_capture_start();
	EXPECT_EQ(copy_page_to_iter(frame_page(0), 4090, 8, &f.it), 0u);
	ovtest_capture_stop();
	EXPECT_LOGGED("WARNING");
}

// A compound page is one range: a socket's fragment block carves pieces
// from all of it, at offsets past its first page and from its tail pages.
OVTEST(iov_iter, page_copies_reach_through_a_compound_page)
{
	struct page *head = alloc_pages(GFP_KERNEL | __GFP_COMP, 2);
	ASSERT_TRUE(head != nullptr);
	u8 *block = static_cast<u8 *>(page_address(head));
	for (size_t k = 0; k < 4 * PAGE_SIZE; k++)
		block[k] = u8(k * 13 + 5);
	const struct {
		unsigned tail;
		size_t offset, bytes, copied;
	} rows[] = {
		{0, 5000, 300, 300},	       // past the first page
		{0, 4000, 200, 200},	       // across a page edge
		{1, 4000, 2000, 2000},	       // from a tail page, into the next
		{3, 4000, 96, 96},	       // the last bytes of the block
		{0, 4 * PAGE_SIZE - 8, 16, 0}, // out of the block
		{2, 2 * PAGE_SIZE, 1, 0},      // from a tail page, past the block
	};
	for (const auto &row : rows) {
		static u8 out[2048];
		memset(out, 0, sizeof out);
		struct kvec v = {out, row.bytes};
		struct iov_iter it;
		iov_iter_kvec(&it, READ, &v, 1, row.bytes);
		ovtest_capture_start();
		size_t n = copy_page_to_iter(head + row.tail, row.offset, row.bytes, &it);
		ovtest_capture_stop();
		EXPECT_EQ(n, row.copied);
		if (!row.copied) {
			EXPECT_LOGGED("WARNING");
			continue;
		}
		size_t at = row.tail * PAGE_SIZE + row.offset;
		EXPECT_EQ(memcmp(out, block + at, row.bytes), 0);
	}
	__free_pages(head, 2);
}

// Pipes: a ring of four slots.
namespace {

struct pipe_fixture {
	struct pipe_buffer bufs[4];
	struct pipe_inode_info pipe;
	struct iov_iter it;

	explicit pipe_fixture(size_t count, unsigned max_usage = 4)
	{
		memset(bufs, 0, sizeof bufs);
		pipe = {.head = 6, .tail = 6, .max_usage = max_usage, .ring_size = 4, .bufs = bufs};
		iov_iter_pipe(&it, READ, &pipe, count);
	}
	~pipe_fixture()
	{
		while (pipe.head != pipe.tail)
			pipe_buf_release(&pipe, &bufs[--pipe.head & 3]);
	}
	struct pipe_buffer &slot(unsigned k) { return bufs[k & 3]; }
};

u8 big[3 * 4096 + 100];

} // namespace

OVTEST(iov_iter, pipe_fills_buffers_and_extends_its_own)
{
	for (size_t k = 0; k < sizeof big; k++)
		big[k] = u8(k * 13 + 5);
	pipe_fixture f(100000);
	EXPECT_EQ(_copy_to_iter(big, 5000, &f.it), 5000u);
	EXPECT_EQ(f.pipe.head, 8u);
	EXPECT_EQ(f.it.head, 7u);
	EXPECT_EQ(f.it.iov_offset, 904u);
	EXPECT_EQ(f.slot(6).len, 4096u);
	EXPECT_EQ(f.slot(7).len, 904u);
	// Our own buffer with room is extended, not a new one.
	EXPECT_EQ(_copy_to_iter(big + 5000, 100, &f.it), 100u);
	EXPECT_EQ(f.pipe.head, 8u);
	EXPECT_EQ(f.slot(7).len, 1004u);
	const u8 *p0 = static_cast<u8 *>(page_address(f.slot(6).page));
	const u8 *p1 = static_cast<u8 *>(page_address(f.slot(7).page));
	for (size_t k = 0; k < 4096; k++)
		if (p0[k] != big[k]) {
			EXPECT_EQ(p0[k], big[k]);
			break;
		}
	for (size_t k = 0; k < 1004; k++)
		if (p1[k] != big[4096 + k]) {
			EXPECT_EQ(p1[k], big[4096 + k]);
			break;
		}
	EXPECT_EQ(iov_iter_alignment(&f.it), iov_iter_count(&f.it) | 1004u);
	// Two more slots, one page each: the rest of the current page and two.
	EXPECT_EQ(iov_iter_npages(&f.it, 16), 3);
	EXPECT_EQ(iov_iter_count(&f.it), 100000u - 5100);

	// A page handed in is referenced, not copied; the pipe then fills.
	EXPECT_EQ(copy_page_to_iter(frame_page(1), 10, 20, &f.it), 20u);
	EXPECT_EQ(f.pipe.head, 9u);
	EXPECT_EQ(f.slot(8).page, frame_page(1));
	EXPECT_EQ(f.slot(8).ops, &page_cache_pipe_buf_ops);
	EXPECT_EQ(f.slot(8).offset, 10u);
	// The same page right where that buffer ends lengthens it.
	EXPECT_EQ(copy_page_to_iter(frame_page(1), 30, 5, &f.it), 5u);
	EXPECT_EQ(f.slot(8).len, 25u);
	EXPECT_EQ(f.pipe.head, 9u);
	// One slot left: a copy gets one page's worth.
	EXPECT_EQ(_copy_to_iter(big, 6000, &f.it), 4096u);
	EXPECT_EQ(f.pipe.head, 10u);
	EXPECT_EQ(_copy_to_iter(big, 10, &f.it), 0u);
	EXPECT_EQ(iov_iter_npages(&f.it, 16), 0);
}

OVTEST(iov_iter, pipe_revert_and_advance_truncate)
{
	pipe_fixture f(100000);
	EXPECT_EQ(_copy_to_iter(big, 9000, &f.it), 9000u); // 4096 + 4096 + 808
	EXPECT_EQ(f.pipe.head, 9u);
	iov_iter_revert(&f.it, 1000); // into the second buffer
	EXPECT_EQ(f.pipe.head, 8u);
	EXPECT_EQ(f.it.head, 7u);
	EXPECT_EQ(f.it.iov_offset, 3904u);
	EXPECT_EQ(f.slot(7).len, 3904u);
	EXPECT_EQ(iov_iter_count(&f.it), 100000u - 8000);
	// Reverting everything empties the pipe and leaves offset 0.
	iov_iter_revert(&f.it, 8000);
	EXPECT_EQ(f.pipe.head, 6u);
	EXPECT_EQ(f.it.head, 6u);
	EXPECT_EQ(f.it.iov_offset, 0u);
	EXPECT_EQ(iov_iter_count(&f.it), 100000u);
	// The freed pages are there again for a full refill.
	EXPECT_EQ(iov_iter_zero(4 * 4096, &f.it), 4u * 4096);
	EXPECT_EQ(f.pipe.head, 10u);
}

OVTEST(iov_iter, pipe_get_pages_and_mismatch_report)
{
	pipe_fixture f(10000);
	struct page *pages[4];
	size_t start = 99;
	EXPECT_EQ(iov_iter_get_pages(&f.it, pages, 6000, 4, &start), ssize_t(6000));
	EXPECT_EQ(start, 0u);
	EXPECT_EQ(pages[0], f.slot(6).page);
	EXPECT_EQ(pages[1], f.slot(7).page);
	EXPECT_EQ(f.pipe.head, 8u);
	// Nothing was written through the iterator yet: it disagrees with the
	// pipe now, and says so.
	ovtest_capture_start();
	EXPECT_EQ(_copy_to_iter(big, 10, &f.it), 0u);
	ovtest_capture_stop();
	EXPECT_LOGGED("idx = 6, offset = 0");
	EXPECT_LOGGED("head = 8, tail = 6, buffers = 4");
	EXPECT_LOGGED("WARNING");
	f.it.head = f.pipe.head;
	// _copy_from_iter has no meaning for a pipe.
	ovtest_capture_start();
	EXPECT_EQ(_copy_from_iter(big, 10, &f.it), 0u);
	ovtest_capture_stop();
	EXPECT_LOGGED("WARNING");
}

// Checksumming copies: however the data is cut into segments and calls,
// the folded sum is that of the whole stream.
namespace {

// Reference: 16-bit little-endian words of the flat stream, folded.
u16 ref_fold(const u8 *p, size_t len)
{
	u32 sum = 0;
	for (size_t k = 0; k < len; k++)
		sum += k & 1 ? u32(p[k]) << 8 : p[k];
	while (sum >> 16)
		sum = (sum & 0xffff) + (sum >> 16);
	return u16(~sum);
}

} // namespace

OVTEST(iov_iter, checksum_copies_fold_to_the_stream_sum)
{
	static u8 src[TOTAL];
	for (size_t k = 0; k < TOTAL; k++)
		src[k] = u8(0xf0 ^ (k * 11));
	const u16 want = ref_fold(src, TOTAL);
	for (size_t step = 1; step <= 8; step++) {
		t->context = row_name("csum step", step, 0);
		kvec_fixture f(READ);
		struct csum_state st = {0, 0};
		size_t done = 0;
		while (done < TOTAL)
			done += csum_and_copy_to_iter(src + done, step, &st, &f.it);
		EXPECT_EQ(st.off, TOTAL);
		EXPECT_EQ(csum_fold(st.csum), want);
		for (size_t k = 0; k < TOTAL; k++)
			EXPECT_EQ(f.byte(k), src[k]);

		// And back out, again in steps, with one running sum.
		kvec_fixture g(WRITE);
		for (size_t k = 0; k < TOTAL; k++)
			g.byte(k) = src[k];
		u8 out[TOTAL];
		u32 sum = 0;
		done = 0;
		while (done < TOTAL) {
			u32 part = 0;
			size_t n = csum_and_copy_from_iter(out + done, step, &part, &g.it);
			sum = csum_block_add(sum, part, int(done));
			done += n;
		}
		EXPECT_EQ(csum_fold(sum), want);
		EXPECT_EQ(memcmp(out, src, TOTAL), 0);
	}
	t->context = nullptr;

	kvec_fixture h(WRITE, 10);
	u8 out[16];
	u32 sum = 0x1234;
	EXPECT_FALSE(csum_and_copy_from_iter_full(out, 11, &sum, &h.it));
	EXPECT_EQ(sum, 0x1234u);
	EXPECT_EQ(iov_iter_count(&h.it), 10u);
	EXPECT_TRUE(csum_and_copy_from_iter_full(out, 10, &sum, &h.it));
	EXPECT_EQ(iov_iter_count(&h.it), 0u);

	// A pipe keeps summing from the state's offset.
	pipe_fixture p(100000);
	struct csum_state st = {0, 0};
	EXPECT_EQ(csum_and_copy_to_iter(src, 5, &st, &p.it), 5u);
	EXPECT_EQ(csum_and_copy_to_iter(src + 5, TOTAL - 5, &st, &p.it), TOTAL - 5);
	EXPECT_EQ(st.off, TOTAL);
	EXPECT_EQ(csum_fold(st.csum), want);
	EXPECT_EQ(memcmp(static_cast<u8 *>(page_address(p.slot(6).page)), src, TOTAL), 0);

	// Discard has nothing to sum.
	struct iov_iter d;
	iov_iter_discard(&d, READ, 10);
	ovtest_capture_start();
	EXPECT_EQ(csum_and_copy_to_iter(src, 4, &st, &d), 0u);
	ovtest_capture_stop();
	EXPECT_LOGGED("WARNING");
}
