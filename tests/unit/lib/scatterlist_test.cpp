// Scatterlists: tables in page-sized arrays with chain and end marks,
// release after a failure part-way, lengths, building from pages with
// contiguous frames merged, buffer copies, whole lists with pages and the
// chained pools.
#include "ovtest.h"

#include <ovrin/err.h>
#include <ovrin/gfp.h>
#include <ovrin/scatterlist.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>

namespace {

// Allocation through counting wrappers: sizes asked for and freed, and
// the allocation (1-based) that fails.
unsigned int alloc_sizes[8], free_sizes[8];
unsigned int allocs, frees, fail_at;

struct scatterlist *counting_alloc(unsigned int nents, gfp_t gfp)
{
	if (++allocs == fail_at)
		return nullptr;
	if (allocs <= 8)
		alloc_sizes[allocs - 1] = nents;
	return sg_kmalloc(nents, gfp);
}

void counting_free(struct scatterlist *sg, unsigned int nents)
{
	if (frees < 8)
		free_sizes[frees] = nents;
	frees++;
	sg_kfree(sg, nents);
}

void reset_counts(unsigned int fail)
{
	allocs = frees = 0;
	fail_at = fail;
}

} // namespace

OVTEST(scatterlist, tables_in_page_sized_arrays)
{
	struct {
		unsigned int nents;
		unsigned int arrays[3];
		int n;
	} cases[] = {
		{300, {256, 45}, 2}, // 255 entries and a chain slot, then 45
		{256, {256}, 1},     // exactly one page, no chain slot
		{1, {1}, 1},	     {511, {256, 256}, 2}, {512, {256, 256, 2}, 3},
	};
	for (auto &c : cases) {
		struct sg_table table;
		reset_counts(0);
		ASSERT_EQ(
			__sg_alloc_table(&table, c.nents, SG_MAX_SINGLE_ALLOC, nullptr, 0, GFP_KERNEL, counting_alloc),
			0);
		EXPECT_EQ(allocs, (unsigned)c.n);
		for (int i = 0; i < c.n; i++)
			EXPECT_EQ(alloc_sizes[i], c.arrays[i]);
		EXPECT_EQ(table.orig_nents, c.nents);
		EXPECT_EQ(table.nents, c.nents);
		EXPECT_EQ(sg_nents(table.sgl), (int)c.nents);
		if (c.n > 1) {
			EXPECT_TRUE(sg_is_chain(&table.sgl[255]));
			EXPECT_FALSE(sg_is_last(&table.sgl[254]));
		}
		EXPECT_TRUE(sg_is_last(sg_last(table.sgl, c.nents)));

		__sg_free_table(&table, SG_MAX_SINGLE_ALLOC, 0, counting_free);
		EXPECT_EQ(frees, (unsigned)c.n);
		for (int i = 0; i < c.n; i++)
			EXPECT_EQ(free_sizes[i], c.arrays[i]);
		EXPECT_EQ(table.sgl, nullptr);
	}

	// The public form: one page for a full array.
	struct sg_table table;
	ASSERT_EQ(sg_alloc_table(&table, 256, GFP_KERNEL), 0);
	EXPECT_EQ((unsigned long)table.sgl & ~PAGE_MASK, 0UL);
	sg_free_table(&table);
	EXPECT_EQ(sg_alloc_table(&table, 0, GFP_KERNEL), -EINVAL);
}

OVTEST(scatterlist, a_failure_part_way_frees_everything)
{
	struct {
		unsigned int nents, fail_at;
		unsigned int freed[2];
		int nfreed;
	} cases[] = {
		{300, 2, {256}, 1}, // the chain slot's array is freed whole
		{600, 3, {256, 256}, 2},
		{300, 1, {}, 0},
	};
	for (auto &c : cases) {
		struct sg_table table;
		reset_counts(c.fail_at);
		EXPECT_EQ(
			__sg_alloc_table(&table, c.nents, SG_MAX_SINGLE_ALLOC, nullptr, 0, GFP_KERNEL, counting_alloc),
			-ENOMEM);
		__sg_free_table(&table, SG_MAX_SINGLE_ALLOC, 0, counting_free);
		EXPECT_EQ(frees, (unsigned)c.nfreed);
		for (int i = 0; i < c.nfreed; i++)
			EXPECT_EQ(free_sizes[i], c.freed[i]);
	}
}

OVTEST(scatterlist, lengths_and_copies)
{
	u8 *mem = (u8 *)kmalloc(1024, GFP_KERNEL);
	for (int i = 0; i < 1000; i++)
		mem[i] = u8(i);
	struct scatterlist sg[3];
	sg_init_table(sg, 3);
	sg_set_buf(&sg[0], mem, 400);
	sg_set_buf(&sg[1], mem + 400, 100);
	sg_set_buf(&sg[2], mem + 500, 500);

	EXPECT_EQ(sg_nents_for_len(sg, 0), 0);
	EXPECT_EQ(sg_nents_for_len(sg, 400), 1);
	EXPECT_EQ(sg_nents_for_len(sg, 401), 2);
	EXPECT_EQ(sg_nents_for_len(sg, 1000), 3);
	EXPECT_EQ(sg_nents_for_len(sg, 1001), -EINVAL);

	u8 buf[1000];
	EXPECT_EQ(sg_pcopy_to_buffer(sg, 3, buf, 200, 350), 200U);
	for (int i = 0; i < 200; i++)
		EXPECT_EQ(buf[i], u8(350 + i));
	EXPECT_EQ(sg_pcopy_to_buffer(sg, 3, buf, 200, 900), 100U);
	EXPECT_EQ(sg_pcopy_to_buffer(sg, 3, buf, 10, 1000), 0U);
	EXPECT_EQ(sg_pcopy_to_buffer(sg, 3, buf, 10, 5000), 0U);
	EXPECT_EQ(sg_copy_to_buffer(sg, 2, buf, 1000), 500U); // two entries only

	memset(buf, 0xcc, sizeof buf);
	EXPECT_EQ(sg_pcopy_from_buffer(sg, 3, buf, 20, 390), 20U);
	EXPECT_EQ(mem[389], u8(389));
	EXPECT_EQ(mem[390], 0xcc);
	EXPECT_EQ(mem[409], 0xcc);
	EXPECT_EQ(mem[410], u8(410));
	EXPECT_EQ(sg_zero_buffer(sg, 3, 5, 998), 2U);
	EXPECT_EQ(mem[998], 0);
	kfree(mem);
}

OVTEST(scatterlist, contiguous_frames_merge)
{
	struct page *block = alloc_pages(GFP_KERNEL, 4);
	ASSERT_TRUE(block);
	// Frames 5, 6, 7 and 9 of the block.
	struct page *pages[] = {nth_page(block, 5), nth_page(block, 6), nth_page(block, 7), nth_page(block, 9)};
	struct sg_table table;
	ASSERT_EQ(sg_alloc_table_from_pages(&table, pages, 4, 100, 16000, GFP_KERNEL), 0);
	EXPECT_EQ(table.nents, 2U);
	struct scatterlist *sg = table.sgl;
	EXPECT_EQ(sg_page(sg), pages[0]);
	EXPECT_EQ(sg->offset, 100U);
	EXPECT_EQ(sg->length, 12188U);
	sg = sg_next(sg);
	EXPECT_EQ(sg_page(sg), pages[3]);
	EXPECT_EQ(sg->offset, 0U);
	EXPECT_EQ(sg->length, 16000U - 12188U);
	EXPECT_TRUE(sg_is_last(sg));
	sg_free_table(&table);

	// A segment limit of one page splits every frame.
	struct scatterlist *last =
		__sg_alloc_table_from_pages(&table, pages, 3, 0, 3 * PAGE_SIZE, PAGE_SIZE, nullptr, 0, GFP_KERNEL);
	ASSERT_TRUE(!IS_ERR(last));
	EXPECT_EQ(table.nents, 3U);
	sg_free_table(&table);
	EXPECT_EQ(PTR_ERR(__sg_alloc_table_from_pages(&table, pages, 3, 0, 100, 100, nullptr, 0, GFP_KERNEL)), -EINVAL);
	__free_pages(block, 4);
}

OVTEST(scatterlist, page_iteration_from_an_offset_beyond_the_first_page)
{
	struct page *block = alloc_pages(GFP_KERNEL, 2);
	struct scatterlist sg[2];
	sg_init_table(sg, 2);
	sg_set_page(&sg[0], block, 100, PAGE_SIZE + 4050); // second and third page
	sg_set_page(&sg[1], block, 10, 0);

	struct sg_mapping_iter miter;
	sg_miter_start(&miter, sg, 2, SG_MITER_FROM_SG | SG_MITER_ATOMIC);
	size_t lens[4];
	struct page *pgs[4];
	int n = 0;
	while (sg_miter_next(&miter) && n < 4) {
		lens[n] = miter.length;
		pgs[n++] = miter.page;
	}
	sg_miter_stop(&miter);
	ASSERT_EQ(n, 3);
	EXPECT_EQ(lens[0], 46U);
	EXPECT_EQ(pgs[0], nth_page(block, 1));
	EXPECT_EQ(lens[1], 54U);
	EXPECT_EQ(pgs[1], nth_page(block, 2));
	EXPECT_EQ(lens[2], 10U);
	EXPECT_EQ(pgs[2], block);
	__free_pages(block, 2);
}

OVTEST(scatterlist, whole_lists_with_pages)
{
	unsigned int nents = 0;
	struct scatterlist *sgl = sgl_alloc(10000, GFP_KERNEL, &nents);
	ASSERT_TRUE(sgl);
	EXPECT_EQ(nents, 3U);
	EXPECT_EQ(sgl[0].length, 4096U);
	EXPECT_EQ(sgl[2].length, 10000U - 8192U);
	EXPECT_TRUE(sg_is_last(&sgl[2]));
	sgl_free(sgl);

	sgl = sgl_alloc_order(10000, 1, true, GFP_KERNEL, &nents);
	ASSERT_TRUE(sgl);
	EXPECT_EQ(nents, 2U);
	EXPECT_EQ(sgl[1].length, 10000U - 8192U);
	EXPECT_FALSE(sg_is_last(&sgl[1])); // the slot for a chain follows
	EXPECT_TRUE(sg_is_last(&sgl[2]));
	sgl_free_order(sgl, 1);
}

OVTEST(scatterlist, chained_tables_from_the_pools)
{
	static bool pools;
	if (!pools) {
		ASSERT_EQ(sg_pool_init(), 0);
		pools = true;
	}

	struct scatterlist first[4];
	struct sg_table table;
	table.sgl = first;
	reset_counts(0);
	ASSERT_EQ(sg_alloc_table_chained(&table, 4, first, 4), 0);
	EXPECT_EQ(table.sgl, first);
	EXPECT_EQ(table.orig_nents, 4U);
	EXPECT_TRUE(sg_is_last(&first[3]));
	sg_free_table_chained(&table, 4);

	// Beyond the first chunk: arrays of up to 128 from the pools.
	table.sgl = first;
	ASSERT_EQ(sg_alloc_table_chained(&table, 200, first, 4), 0);
	EXPECT_EQ(table.sgl, first);
	EXPECT_EQ(table.orig_nents, 200U);
	EXPECT_TRUE(sg_is_chain(&first[3]));
	EXPECT_EQ(sg_nents(table.sgl), 200);
	sg_free_table_chained(&table, 4);

	// Without a first chunk.
	ASSERT_EQ(sg_alloc_table_chained(&table, 9, nullptr, 0), 0);
	EXPECT_EQ(sg_nents(table.sgl), 9);
	sg_free_table_chained(&table, 0);
}
