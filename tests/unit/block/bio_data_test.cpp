// Bio data operations: merging contiguous ranges, a full or cloned bio
// left as it is, adding under a device's segment limits, splitting and
// truncating, filling from user memory and from bio vectors, and the
// release of pages after a direct read.
#include "block_fixture.h"
#include "../kernel/actors.h"
#include "../mm/user_mm.h"

#include <ovrin/page-flags.h>
#include <ovrin/uaccess.h>
#include <ovrin/uio.h>
#include <ovrin/workqueue.h>

using namespace blocktest;

namespace {

// Two physically contiguous pages and one apart from them.
struct pages3 {
	struct page *pair;
	struct page *other;
	pages3()
	{
		pair = alloc_pages(GFP_KERNEL, 1);
		// A page right before or after the pair would merge with it in a
		// bio: the first of up to three that is neither.
		struct page *tries[3];
		int n = 0;
		do
			tries[n] = alloc_page(GFP_KERNEL);
		while ((tries[n] + 1 == pair || tries[n] == pair + 2) && ++n < 3);
		other = tries[n < 3 ? n : 2];
		for (int i = 0; i < n && i < 2; i++)
			__free_page(tries[i]);
	}
	~pages3()
	{
		__free_pages(pair, 1);
		__free_page(other);
	}
	struct page *at(int i) const { return i == 2 ? other : pair + i; }
};

} // namespace

OVTEST(bio_data, merging_into_the_last_vector)
{
	struct row {
		const char *what;
		int page1;
		unsigned off1, len1;
		int page2;
		unsigned off2, len2;
		unsigned short max_vecs;
		int added; // what bio_add_page answers for the second range
		unsigned vcnt;
		bool same_page;
	};
	static constexpr row rows[] = {
		{"same page, contiguous", 0, 0, 512, 0, 512, 512, 4, 512, 1, true},
		{"across the page boundary", 0, 3584, 512, 1, 0, 512, 4, 512, 1, false},
		{"a gap", 0, 0, 512, 0, 1024, 512, 4, 512, 2, false},
		{"another page", 0, 0, 512, 2, 0, 512, 4, 512, 2, false},
		{"full, not contiguous", 0, 0, 512, 2, 0, 512, 1, 0, 1, false},
		{"full but contiguous", 0, 0, 512, 0, 512, 512, 1, 512, 1, true},
	};
	pages3 pg;
	for (const row &r : rows) {
		struct bio_vec table[4];
		struct bio bio;
		bio_init(&bio, table, r.max_vecs);
		EXPECT_EQ(bio_add_page(&bio, pg.at(r.page1), r.len1, r.off1), int(r.len1));
		bool same = false;
		if (r.added && r.vcnt == 1)
			EXPECT_TRUE(__bio_try_merge_page(&bio, pg.at(r.page2), r.len2, r.off2, &same));
		else
			EXPECT_EQ(bio_add_page(&bio, pg.at(r.page2), r.len2, r.off2), r.added);
		if (unsigned(bio.bi_vcnt) != r.vcnt)
			ovtest_fail(t, __FILE__, __LINE__, r.what, "vectors");
		EXPECT_EQ(unsigned(bio.bi_vcnt), r.vcnt);
		EXPECT_EQ(same, r.same_page);
		EXPECT_EQ(bio.bi_iter.bi_size, r.len1 + unsigned(r.added));
		bio_uninit(&bio);
	}
}

// Adding to a bio without room, or to a clone, warns and changes nothing:
// no vector is written past the table.
OVTEST(bio_data, adding_to_a_full_or_cloned_bio_leaves_it_unchanged)
{
	pages3 pg;
	struct bio_vec table[2];
	table[1] = {nullptr, 0xdeadbeef, 0xfeedface};
	struct bio bio;
	bio_init(&bio, table, 1);
	__bio_add_page(&bio, pg.at(0), 512, 0);
	ovtest_capture_start();
	__bio_add_page(&bio, pg.at(2), 512, 0);
	EXPECT_LOGGED("WARNING:");
	EXPECT_EQ(unsigned(bio.bi_vcnt), 1u);
	EXPECT_EQ(bio.bi_iter.bi_size, 512u);
	EXPECT_EQ(table[1].bv_len, 0xdeadbeefu);
	EXPECT_EQ(table[1].bv_offset, 0xfeedfaceu);

	struct bio_vec table2[2];
	struct bio clone;
	bio_init(&clone, table2, 2);
	__bio_clone_fast(&clone, &bio);
	__bio_add_page(&clone, pg.at(2), 512, 0);
	EXPECT_EQ(unsigned(clone.bi_vcnt), 0u);
	EXPECT_EQ(clone.bi_iter.bi_size, 512u);
	EXPECT_EQ(table[1].bv_len, 0xdeadbeefu);
	EXPECT_EQ(bio_add_page(&clone, pg.at(0), 512, 512), 0);
}

// Under a device's limits a merge must stay inside a segment boundary and
// the segment size; with a virtual boundary a range that cannot merge
// must start on it, unless it is the first.
OVTEST(bio_data, adding_under_hardware_limits)
{
	memdisk_block_init();
	struct request_queue *q = blk_alloc_queue(-1);
	ASSERT_TRUE(q != nullptr);
	pages3 pg;
	struct bio_vec table[4];
	struct bio bio;
	bool same = false;

	blk_queue_virt_boundary(q, 4095);
	bio_init(&bio, table, 4);
	EXPECT_EQ(bio_add_hw_page(q, &bio, pg.at(2), 512, 512, 255, &same), 512);
	EXPECT_EQ(bio_add_hw_page(q, &bio, pg.at(0), 512, 512, 255, &same), 0);
	// Contiguous with the first: it merges.
	EXPECT_EQ(bio_add_hw_page(q, &bio, pg.at(2), 512, 1024, 255, &same), 512);
	EXPECT_EQ(unsigned(bio.bi_vcnt), 1u);
	bio_uninit(&bio);

	blk_queue_virt_boundary(q, 0);
	blk_queue_segment_boundary(q, 0xfff);
	bio_init(&bio, table, 4);
	EXPECT_EQ(bio_add_hw_page(q, &bio, pg.at(0), 512, 3584, 255, &same), 512);
	EXPECT_EQ(bio_add_hw_page(q, &bio, pg.at(1), 512, 0, 255, &same), 512);
	EXPECT_EQ(unsigned(bio.bi_vcnt), 2u);
	bio_uninit(&bio);

	blk_queue_segment_boundary(q, 0xFFFFFFFF);
	blk_queue_max_segment_size(q, 4096);
	bio_init(&bio, table, 4);
	EXPECT_EQ(bio_add_hw_page(q, &bio, pg.at(0), 4096, 0, 255, &same), 4096);
	EXPECT_EQ(bio_add_hw_page(q, &bio, pg.at(1), 512, 0, 255, &same), 512);
	EXPECT_EQ(unsigned(bio.bi_vcnt), 2u);
	// Past the transfer limit nothing is added.
	EXPECT_EQ(bio_add_hw_page(q, &bio, pg.at(2), 512, 0, 9, &same), 0);
	blk_queue_max_segments(q, 2);
	EXPECT_EQ(bio_add_hw_page(q, &bio, pg.at(2), 512, 0, 255, &same), 0);
	bio_uninit(&bio);
	blk_cleanup_queue(q);
}

// The front part shares the table; the rest starts that many sectors on,
// its iterator inside the vectors.
OVTEST(bio_data, splitting_off_the_front)
{
	memdisk_block_init();
	struct row {
		int sectors;
		unsigned idx, done;
	};
	static constexpr row rows[] = {{8, 1, 0}, {4, 0, 2048}, {15, 1, 3584}};
	pages3 pg;
	for (const row &r : rows) {
		struct bio *bio = bio_alloc(GFP_KERNEL, 2);
		bio->bi_iter.bi_sector = 100;
		bio_add_page(bio, pg.at(2), PAGE_SIZE, 0);
		bio_add_page(bio, pg.at(0), PAGE_SIZE, 0);
		bio_set_flag(bio, BIO_TRACE_COMPLETION);
		struct bio *front = bio_split(bio, r.sectors, GFP_KERNEL, &fs_bio_set);
		ASSERT_TRUE(front != nullptr);
		EXPECT_EQ(front->bi_io_vec, bio->bi_io_vec);
		EXPECT_EQ(front->bi_iter.bi_sector, 100ull);
		EXPECT_EQ(front->bi_iter.bi_size, unsigned(r.sectors) * 512);
		EXPECT_TRUE(bio_flagged(front, BIO_CLONED));
		EXPECT_TRUE(bio_flagged(front, BIO_TRACE_COMPLETION));
		EXPECT_EQ(bio->bi_iter.bi_sector, 100ull + unsigned(r.sectors));
		EXPECT_EQ(bio->bi_iter.bi_size, 8192u - unsigned(r.sectors) * 512);
		EXPECT_EQ(bio->bi_iter.bi_idx, r.idx);
		EXPECT_EQ(bio->bi_iter.bi_bvec_done, r.done);
		bio_put(front);
		bio_put(bio);
	}
}

// Truncating a read zeroes what is cut off in every page touched; a
// write only shrinks.  guard_bio_eod cuts a bio that straddles the end
// and leaves one that starts past it to the submission checks.
OVTEST(bio_data, truncating_at_the_end_of_the_device)
{
	struct memdisk *md = disk({.capacity = 20});
	ASSERT_TRUE(!IS_ERR(md));
	pages3 pg;
	struct page *pages[2] = {pg.at(0), pg.at(2)};
	static constexpr unsigned ops[] = {REQ_OP_READ, REQ_OP_WRITE};
	for (unsigned op : ops) {
		fill(pages[0], 1);
		fill(pages[1], 2);
		struct bio *bio = make_bio(md, op, 14, pages, 2);
		guard_bio_eod(bio);
		EXPECT_EQ(bio->bi_iter.bi_size, 6u * 512);
		EXPECT_EQ(unsigned(bio->bi_vcnt), 2u);
		const u8 *second = static_cast<const u8 *>(page_address(pages[1]));
		const u8 *first = static_cast<const u8 *>(page_address(pages[0]));
		// The first page is whole up to the cut; the second page's data
		// is gone for a read only.
		EXPECT_EQ(first[0], u8(1));
		EXPECT_EQ(first[3071], u8(1 + 3071 * 13));
		EXPECT_EQ(first[3072], op == REQ_OP_READ ? u8(0) : u8(1 + 3072 * 13));
		EXPECT_EQ(second[4095], op == REQ_OP_READ ? u8(0) : u8(2 + 4095 * 13));
		bio_put(bio);
	}
	static constexpr sector_t starts[] = {20, 25};
	for (sector_t start : starts) {
		struct bio *bio = make_bio(md, REQ_OP_READ, start, pages, 1);
		guard_bio_eod(bio);
		EXPECT_EQ(bio->bi_iter.bi_size, 4096u);
		bio_put(bio);
	}
	memdisk_destroy(md);
}

// A 100-page user buffer fills a bio of 16 vectors as far as they go
// (physically contiguous pages merge into one vector, so more than 16
// pages may fit); each page placed holds one more reference until the bio
// releases it, and the iterator moves past exactly what was placed.
OVTEST(bio_data, a_user_buffer_fills_the_vectors)
{
	memdisk_block_init();
	constexpr unsigned long BASE = 0x10000000, P = PAGE_SIZE;
	constexpr unsigned N = 100;
	mmtest::user_mm um;
	um.add(BASE, BASE + N * P, VM_READ | VM_WRITE);
	static int refs[N];
	for (unsigned k = 0; k < N; k++) {
		ASSERT_EQ(um.fault(BASE + k * P, FAULT_WRITE), 0u);
	}
	for (unsigned k = 0; k < N; k++)
		refs[k] = page_ref_count(um.page_at(BASE + k * P));
	struct iovec iov = {user_ptr<void>(BASE + 512), N * P - 512};
	struct iov_iter iter;
	// The image runs with the kernel's address limit: the buffer is user
	// memory only under the user one.
	mm_segment_t old_fs = get_fs();
	set_fs(USER_DS);
	iov_iter_init(&iter, READ, &iov, 1, iov.iov_len);
	struct bio *bio = bio_alloc(GFP_KERNEL, 16);
	EXPECT_EQ(bio_iov_iter_get_pages(bio, &iter), 0);
	EXPECT_GT(unsigned(bio->bi_vcnt), 0u);
	EXPECT_LE(unsigned(bio->bi_vcnt), 16u);
	EXPECT_GE(bio->bi_iter.bi_size, 16 * P - 512);
	EXPECT_EQ(iov_iter_count(&iter), N * P - 512 - bio->bi_iter.bi_size);
	EXPECT_EQ(bio->bi_io_vec[0].bv_offset, 512u);
	EXPECT_FALSE(bio_flagged(bio, BIO_NO_PAGE_REF));
	unsigned placed = unsigned(DIV_ROUND_UP(512 + bio->bi_iter.bi_size, P));
	unsigned wrong = 0;
	for (unsigned k = 0; k < N; k++)
		wrong += page_ref_count(um.page_at(BASE + k * P)) != refs[k] + (k < placed);
	EXPECT_EQ(wrong, 0u);
	// A second fill of a bio that has vectors is refused.
	EXPECT_EQ(bio_iov_iter_get_pages(bio, &iter), -EINVAL);
	set_fs(old_fs);
	bio_release_pages(bio, false);
	for (unsigned k = 0; k < N; k++)
		wrong += page_ref_count(um.page_at(BASE + k * P)) != refs[k];
	EXPECT_EQ(wrong, 0u);
	bio_put(bio);
}

// Vectors borrowed from a bio-vector iterator take no page reference.
OVTEST(bio_data, bio_vectors_are_borrowed)
{
	memdisk_block_init();
	pages3 pg;
	struct bio_vec src[2] = {{pg.at(0), 1024, 512}, {pg.at(2), 4096, 0}};
	struct iov_iter iter;
	iov_iter_bvec(&iter, WRITE, src, 2, 1024 + 4096);
	int refs = page_ref_count(pg.at(2));
	struct bio *bio = bio_alloc(GFP_KERNEL, 4);
	EXPECT_EQ(bio_iov_iter_get_pages(bio, &iter), 0);
	EXPECT_EQ(unsigned(bio->bi_vcnt), 2u);
	EXPECT_EQ(bio->bi_iter.bi_size, 5120u);
	EXPECT_TRUE(bio_flagged(bio, BIO_NO_PAGE_REF));
	EXPECT_EQ(page_ref_count(pg.at(2)), refs);
	EXPECT_EQ(iov_iter_count(&iter), 0u);
	bio_release_pages(bio, false);
	EXPECT_EQ(page_ref_count(pg.at(2)), refs);
	bio_put(bio);
}

// Data copied between bios cut differently arrives whole.
OVTEST(bio_data, copying_between_differently_cut_bios)
{
	pages3 pg;
	fill(pg.at(0), 5);
	fill(pg.at(1), 6);
	memset(page_address(pg.at(2)), 0, PAGE_SIZE);
	struct bio_vec st[2], dt[3];
	struct bio src, dst;
	bio_init(&src, st, 2);
	bio_init(&dst, dt, 3);
	bio_add_page(&src, pg.at(0), 1000, 100);
	bio_add_page(&src, pg.at(2), 1, 4095); // not contiguous: a second vector
	bio_add_page(&dst, pg.at(1), 1, 0);
	bio_add_page(&dst, pg.at(1), 1000, 1000);
	EXPECT_EQ(unsigned(src.bi_vcnt), 2u);
	bio_copy_data(&dst, &src);
	const u8 *s = static_cast<const u8 *>(page_address(pg.at(0))) + 100;
	const u8 *d = static_cast<const u8 *>(page_address(pg.at(1)));
	EXPECT_EQ(d[0], s[0]);
	EXPECT_EQ(memcmp(d + 1000, s + 1, 999), 0);
	EXPECT_EQ(d[1999], u8(0));
	bio_uninit(&src);
	bio_uninit(&dst);
}

// After a direct read the pages are released at once while all of them
// are still dirty; with one cleaned meanwhile the work item dirties and
// releases them all.
OVTEST(bio_data, pages_dirtied_again_after_a_direct_read)
{
	memdisk_block_init();
	pages3 pg;
	for (int clean_one = 0; clean_one < 2; clean_one++) {
		struct page *pages[2] = {pg.at(0), pg.at(2)};
		struct bio *bio = bio_alloc(GFP_KERNEL, 2);
		int refs[2];
		for (int i = 0; i < 2; i++) {
			get_page(pages[i]);
			refs[i] = page_ref_count(pages[i]);
			bio_add_page(bio, pages[i], PAGE_SIZE, 0);
			SetPageDirty(pages[i]);
		}
		if (clean_one)
			ClearPageDirty(pages[1]);
		bio_get(bio); // watched past its put
		bio_check_pages_dirty(bio);
		if (clean_one) {
			EXPECT_EQ(page_ref_count(pages[0]), refs[0]);
			actors::settle(); // the work item runs
		}
		for (int i = 0; i < 2; i++) {
			EXPECT_EQ(page_ref_count(pages[i]), refs[i] - 1);
			EXPECT_TRUE(PageDirty(pages[i]));
			ClearPageDirty(pages[i]);
		}
		EXPECT_EQ(atomic_read(&bio->__bi_cnt), 1);
		bio_put(bio);
	}
}

// Advancing past the data warns and empties the iterator; a size-only
// operation only moves its window; trimming keeps a window inside.
OVTEST(bio_data, advancing_and_trimming)
{
	pages3 pg;
	struct bio_vec table[2];
	struct bio bio;
	bio_init(&bio, table, 2);
	bio_add_page(&bio, pg.at(2), 4096, 0);
	bio_add_page(&bio, pg.at(0), 4096, 0);
	bio.bi_iter.bi_sector = 10;
	bio_trim(&bio, 9, 4);
	EXPECT_EQ(bio.bi_iter.bi_sector, 19ull);
	EXPECT_EQ(bio.bi_iter.bi_size, 2048u);
	EXPECT_EQ(bio.bi_iter.bi_idx, 1u);
	EXPECT_EQ(bio.bi_iter.bi_bvec_done, 512u);
	ovtest_capture_start();
	bio_advance(&bio, 4096);
	EXPECT_LOGGED("Attempted to advance past end of bvec iter");
	EXPECT_EQ(bio.bi_iter.bi_size, 0u);
	bio_uninit(&bio);

	struct bio discard;
	bio_init(&discard, nullptr, 0);
	discard.bi_opf = REQ_OP_DISCARD;
	discard.bi_iter.bi_size = 1 << 20;
	bio_advance(&discard, 4096);
	EXPECT_EQ(discard.bi_iter.bi_size, (1u << 20) - 4096);
	EXPECT_EQ(discard.bi_iter.bi_sector, 8ull);
	EXPECT_EQ(discard.bi_iter.bi_idx, 0u);
}
