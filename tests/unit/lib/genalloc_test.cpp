// Special-memory pools: granules, the search policies, owners and physical
// addresses, exhaustion, and the misuse that must stop (double free,
// destroying a pool in use).
#include "ovtest.h"

#include <ovrin/genalloc.h>
#include <ovrin/string.h>

namespace {

// Address ranges only: nothing is ever written through them, except by
// the zeroing allocations, which get real memory.
constexpr unsigned long BASE = 0x40000000;

struct pool_fixture {
	struct gen_pool *pool;

	explicit pool_fixture(int order) : pool(gen_pool_create(order, -1)) {}
	~pool_fixture()
	{
		// Each test frees what it allocated; leftovers would BUG here.
		gen_pool_destroy(pool);
	}
};

} // namespace

OVTEST(genalloc, granules_and_accounting)
{
	pool_fixture f(5); // 32-byte granules
	ASSERT_TRUE(f.pool != nullptr);
	ASSERT_EQ(gen_pool_add(f.pool, BASE, 1024, -1), 0);
	EXPECT_EQ(gen_pool_size(f.pool), 1024u);
	EXPECT_EQ(gen_pool_avail(f.pool), 1024u);
	unsigned long a = gen_pool_alloc(f.pool, 1);
	EXPECT_EQ(a, BASE);
	EXPECT_EQ(gen_pool_avail(f.pool), 992u);
	unsigned long b = gen_pool_alloc(f.pool, 33); // two granules
	EXPECT_EQ(b, BASE + 32);
	EXPECT_EQ(gen_pool_avail(f.pool), 928u);
	EXPECT_EQ(gen_pool_alloc(f.pool, 0), 0ul);
	gen_pool_free(f.pool, a, 1);
	gen_pool_free(f.pool, b, 33);
	EXPECT_EQ(gen_pool_avail(f.pool), 1024u);
}

OVTEST(genalloc, first_fit_reuses_and_exhausts)
{
	pool_fixture f(4); // 16-byte granules, 64 of them: two bitmap words
	ASSERT_EQ(gen_pool_add(f.pool, BASE, 1024, -1), 0);
	unsigned long blk[8];
	for (int k = 0; k < 8; k++)
		blk[k] = gen_pool_alloc(f.pool, 128);
	for (int k = 0; k < 8; k++)
		EXPECT_EQ(blk[k], BASE + 128 * k);
	EXPECT_EQ(gen_pool_avail(f.pool), 0u);
	EXPECT_EQ(gen_pool_alloc(f.pool, 1), 0ul);
	gen_pool_free(f.pool, blk[3], 128);		// a hole across no word boundary
	gen_pool_free(f.pool, blk[4], 128);		// and the next, crossing into word 1
	EXPECT_EQ(gen_pool_alloc(f.pool, 200), blk[3]); // spans the word edge
	EXPECT_EQ(gen_pool_avail(f.pool), 48u);
	EXPECT_EQ(gen_pool_alloc(f.pool, 64), 0ul); // only 48 left
	EXPECT_EQ(gen_pool_alloc(f.pool, 48), blk[3] + 208);
	EXPECT_EQ(gen_pool_avail(f.pool), 0u);
	gen_pool_free(f.pool, blk[3], 200);
	gen_pool_free(f.pool, blk[3] + 208, 48);
	for (int k = 0; k < 8; k++)
		if (k != 3 && k != 4)
			gen_pool_free(f.pool, blk[k], 128);
	EXPECT_EQ(gen_pool_avail(f.pool), 1024u);
}

OVTEST(genalloc, chunks_owner_and_physical_addresses)
{
	pool_fixture f(3);
	int tag_a, tag_b;
	ASSERT_EQ(gen_pool_add_owner(f.pool, BASE, 0x10000, 64, -1, &tag_a), 0);
	ASSERT_EQ(gen_pool_add_owner(f.pool, BASE + 0x1000, 0x20000, 256, -1, &tag_b), 0);
	EXPECT_EQ(gen_pool_size(f.pool), 320u);
	void *owner = nullptr;
	// The newest chunk is searched first.
	unsigned long a = gen_pool_alloc_owner(f.pool, 200, &owner);
	EXPECT_EQ(a, BASE + 0x1000);
	EXPECT_EQ(owner, &tag_b);
	// Too big for what is left in it: the older chunk.
	unsigned long b = gen_pool_alloc_owner(f.pool, 64, &owner);
	EXPECT_EQ(b, BASE);
	EXPECT_EQ(owner, &tag_a);
	owner = &tag_a;
	EXPECT_EQ(gen_pool_alloc_owner(f.pool, 64, &owner), 0ul);
	EXPECT_TRUE(owner == nullptr);

	EXPECT_EQ(gen_pool_virt_to_phys(f.pool, BASE + 0x1010), 0x20010u);
	EXPECT_EQ(gen_pool_virt_to_phys(f.pool, BASE + 63), 0x1003fu);
	EXPECT_EQ(gen_pool_virt_to_phys(f.pool, BASE + 64), phys_addr_t(-1));
	EXPECT_TRUE(gen_pool_has_addr(f.pool, BASE + 0x1000, 256));
	EXPECT_FALSE(gen_pool_has_addr(f.pool, BASE + 0x1000, 257));
	EXPECT_FALSE(gen_pool_has_addr(f.pool, BASE + 60, 8));

	int chunks = 0;
	gen_pool_for_each_chunk(
		f.pool, [](struct gen_pool *, struct gen_pool_chunk *, void *data) { ++*static_cast<int *>(data); },
		&chunks);
	EXPECT_EQ(chunks, 2);

	gen_pool_free_owner(f.pool, a, 200, &owner);
	EXPECT_EQ(owner, &tag_b);
	gen_pool_free_owner(f.pool, b, 64, &owner);
	EXPECT_EQ(owner, &tag_a);

	dma_addr_t dma = 0;
	void *p = gen_pool_dma_alloc(f.pool, 16, &dma);
	EXPECT_EQ(reinterpret_cast<unsigned long>(p), BASE + 0x1000);
	EXPECT_EQ(dma, 0x20000u);
	gen_pool_free(f.pool, BASE + 0x1000, 16);
	EXPECT_TRUE(gen_pool_dma_alloc(nullptr, 16, &dma) == nullptr);
}

OVTEST(genalloc, search_policies)
{
	pool_fixture f(4); // 16-byte granules
	// A chunk that starts 48 bytes past a 256-byte boundary.
	const unsigned long start = BASE + 48;
	ASSERT_EQ(gen_pool_add(f.pool, start, 2048, -1), 0);

	struct genpool_data_align al = {.align = 256};
	unsigned long a = gen_pool_alloc_algo(f.pool, 16, gen_pool_first_fit_align, &al);
	EXPECT_EQ(a, BASE + 256);
	EXPECT_EQ(a % 256, 0u);
	unsigned long a2 = gen_pool_alloc_algo(f.pool, 16, gen_pool_first_fit_align, &al);
	EXPECT_EQ(a2, BASE + 512);

	// Order alignment: 3 granules round up to 4, so runs start at bits 0, 4, ...
	unsigned long o = gen_pool_alloc_algo(f.pool, 48, gen_pool_first_fit_order_align, nullptr);
	EXPECT_EQ(o, start);
	unsigned long o2 = gen_pool_alloc_algo(f.pool, 16, gen_pool_first_fit, nullptr);
	EXPECT_EQ(o2, start + 48); // first fit takes bit 3
	unsigned long o3 = gen_pool_alloc_algo(f.pool, 48, gen_pool_first_fit_order_align, nullptr);
	EXPECT_EQ(o3, start + 64);

	struct genpool_data_fixed fx = {.offset = 1024};
	unsigned long x = gen_pool_alloc_algo(f.pool, 32, gen_pool_fixed_alloc, &fx);
	EXPECT_EQ(x, start + 1024);
	EXPECT_EQ(gen_pool_alloc_algo(f.pool, 32, gen_pool_fixed_alloc, &fx), 0ul); // taken
	struct genpool_data_fixed odd = {.offset = 1000};
	ovtest_capture_start();
	EXPECT_EQ(gen_pool_alloc_algo(f.pool, 32, gen_pool_fixed_alloc, &odd), 0ul);
	ovtest_capture_stop();
	EXPECT_LOGGED("WARNING");

	const unsigned long singles[] = {a, a2, o2};
	for (unsigned long p : singles)
		gen_pool_free(f.pool, p, 16);
	gen_pool_free(f.pool, o, 48);
	gen_pool_free(f.pool, o3, 48);
	gen_pool_free(f.pool, x, 32);
	EXPECT_EQ(gen_pool_avail(f.pool), 2048u);
}

OVTEST(genalloc, best_fit_prefers_the_smallest_hole)
{
	pool_fixture f(4);
	ASSERT_EQ(gen_pool_add(f.pool, BASE, 1024, -1), 0);
	gen_pool_set_algo(f.pool, gen_pool_best_fit, nullptr);
	// Holes of 5, 2, 3 granules between taken blocks; 2 after the last.
	static const unsigned long layout[][2] = {
		{0, 5}, {5, 1}, {6, 2}, {8, 1}, {9, 3}, {12, 50}, {62, 2},
	};
	unsigned long addr[ARRAY_SIZE(layout)];
	for (size_t k = 0; k < ARRAY_SIZE(layout); k++)
		addr[k] = gen_pool_alloc_algo(f.pool, layout[k][1] * 16, gen_pool_first_fit, nullptr);
	gen_pool_free(f.pool, addr[0], 5 * 16);
	gen_pool_free(f.pool, addr[2], 2 * 16);
	gen_pool_free(f.pool, addr[4], 3 * 16);
	gen_pool_free(f.pool, addr[6], 2 * 16);
	EXPECT_EQ(gen_pool_alloc(f.pool, 3 * 16), BASE + 9 * 16);  // the 3-hole exactly
	EXPECT_EQ(gen_pool_alloc(f.pool, 16), BASE + 6 * 16);	   // lowest of the 2-holes
	EXPECT_EQ(gen_pool_alloc(f.pool, 4 * 16), BASE);	   // only the 5-hole fits
	EXPECT_EQ(gen_pool_alloc(f.pool, 2 * 16), BASE + 62 * 16); // the last exact 2-hole
	EXPECT_EQ(gen_pool_alloc(f.pool, 2 * 16), 0ul);
	gen_pool_free(f.pool, BASE + 9 * 16, 3 * 16);
	gen_pool_free(f.pool, BASE + 6 * 16, 16);
	gen_pool_free(f.pool, BASE, 4 * 16);
	gen_pool_free(f.pool, BASE + 62 * 16, 2 * 16);
	gen_pool_free(f.pool, addr[1], 16);
	gen_pool_free(f.pool, addr[3], 16);
	gen_pool_free(f.pool, addr[5], 50 * 16);
	EXPECT_EQ(gen_pool_avail(f.pool), 1024u);
	gen_pool_set_algo(f.pool, nullptr, nullptr);
	EXPECT_TRUE(f.pool->algo == gen_pool_first_fit);
}

OVTEST(genalloc, zeroing_allocation_and_misuse)
{
	static u8 sram[256] __aligned(128);
	memset(sram, 0xa5, sizeof sram);
	pool_fixture f(6);
	ASSERT_EQ(gen_pool_add_virt(f.pool, reinterpret_cast<unsigned long>(sram), 0x9000, sizeof sram, -1), 0);
	dma_addr_t dma;
	u8 *p = static_cast<u8 *>(gen_pool_dma_zalloc_align(f.pool, 100, &dma, 128));
	ASSERT_TRUE(p == sram);
	EXPECT_EQ(dma, 0x9000u);
	EXPECT_EQ(p[0], 0);
	EXPECT_EQ(p[99], 0);
	EXPECT_EQ(p[100], 0xa5);
	// Freeing what is already free, or outside every chunk, stops.
	EXPECT_BUG(gen_pool_free(f.pool, reinterpret_cast<unsigned long>(sram) + 128, 64));
	EXPECT_BUG(gen_pool_free(f.pool, BASE, 64));
	EXPECT_BUG(gen_pool_free(f.pool, reinterpret_cast<unsigned long>(sram) + 192, 128));
	// A pool still in use cannot be destroyed.
	struct gen_pool *busy = gen_pool_create(6, -1);
	ASSERT_EQ(gen_pool_add(busy, BASE, 256, -1), 0);
	ASSERT_EQ(gen_pool_alloc(busy, 64), BASE);
	EXPECT_BUG(gen_pool_destroy(busy));
	gen_pool_free(f.pool, reinterpret_cast<unsigned long>(p), 100);
}
