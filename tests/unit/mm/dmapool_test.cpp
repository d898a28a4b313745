// DMA pools on a device whose coherent memory comes from a test operations
// table: creation arguments, where blocks sit in a buffer (never ending at
// its end or at a boundary), the free list, foreign addresses, busy
// buffers at destruction, the device's "pools" file and device-managed
// pools.
#include "ovtest.h"
#include "../drivers/base/dm_fixture.h"

#include <ovrin/dma-mapping.h>
#include <ovrin/dmapool.h>
#include <ovrin/mm.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>

namespace {

// Bus addresses differ from kernel ones by this much, so a mix-up shows.
constexpr dma_addr_t BUS_OFFSET = 0x40000000;

struct coherent_calls {
	unsigned allocs, frees;
	size_t last_size;
	gfp_t last_gfp;
	unsigned long last_attrs;
	bool fail;
};
coherent_calls cc;

void *test_alloc(struct device *, size_t size, dma_addr_t *handle, gfp_t gfp, unsigned long attrs)
{
	cc.allocs++;
	cc.last_size = size;
	cc.last_gfp = gfp;
	cc.last_attrs = attrs;
	if (cc.fail)
		return nullptr;
	// Filled with a pattern: a block handed out must come back cleared.
	void *p = kmalloc(size, GFP_KERNEL);
	if (p) {
		memset(p, 0xa5, size);
		*handle = dma_addr_t(reinterpret_cast<unsigned long>(p)) + BUS_OFFSET;
	}
	return p;
}

void test_free(struct device *, size_t, void *vaddr, dma_addr_t handle, unsigned long)
{
	cc.frees++;
	if (handle != dma_addr_t(reinterpret_cast<unsigned long>(vaddr)) + BUS_OFFSET)
		cc.fail = true; // noticed by the next check of the counts
	kfree(vaddr);
}

constinit const struct dma_map_ops test_ops = {.alloc = test_alloc, .free = test_free};

// A registered device of the test bus with the test operations.
class pool_device {
public:
	explicit pool_device(const char *name)
	{
		cc = {};
		dev_ = dmtest::tdevice_new(name);
		dev_->dma_ops = &test_ops;
		added_ = device_add(dev_) == 0;
	}
	~pool_device()
	{
		if (added_)
			device_unregister(dev_);
		else
			put_device(dev_);
	}
	pool_device(const pool_device &) = delete;
	pool_device &operator=(const pool_device &) = delete;

	struct device *dev() const { return dev_; }
	bool added() const { return added_; }
	bool has_pools_file() const { return dmtest::exists(&dev_->kobj, "pools"); }
	// The "pools" file's text (empty when it cannot be read).
	const char *pools()
	{
		if (dmtest::read(&dev_->kobj, "pools", text_, sizeof text_) < 0)
			text_[0] = '\0';
		return text_;
	}

private:
	struct device *dev_;
	bool added_;
	char text_[512];
};

unsigned long offset_in(void *block, void *base)
{
	return static_cast<unsigned long>(static_cast<char *>(block) - static_cast<char *>(base));
}

} // namespace

OVTEST(dmapool, creation_arguments)
{
	pool_device d("dmapool-args");
	ASSERT_TRUE(d.added());
	struct row {
		const char *name;
		size_t size, align, boundary;
		size_t block; // the step between the first two blocks; 0: refused
	} rows[] = {
		{"size 3, align 0: 4-byte blocks", 3, 0, 0, 4},
		{"size 5, align 8", 5, 8, 0, 8},
		{"size 64, boundary 128: the second block would end on it", 64, 0, 128, 128},
		{"size 0", 0, 0, 0, 0},
		{"align 3", 16, 3, 0, 0},
		{"boundary 48 (not a power of two)", 64, 0, 48, 0},
		{"boundary 32 (below the size)", 64, 0, 32, 0},
	};
	for (const row &r : rows) {
		t->context = r.name;
		struct dma_pool *pool = dma_pool_create("args", d.dev(), r.size, r.align, r.boundary);
		EXPECT_EQ(pool != nullptr, r.block != 0);
		if (!pool)
			continue;
		dma_addr_t h1, h2;
		char *a = static_cast<char *>(dma_pool_alloc(pool, GFP_KERNEL, &h1));
		char *b = static_cast<char *>(dma_pool_alloc(pool, GFP_KERNEL, &h2));
		ASSERT_TRUE(a && b);
		EXPECT_EQ(size_t(b - a), r.block);
		EXPECT_EQ(size_t(h2 - h1), r.block);
		EXPECT_EQ(h1, dma_addr_t(reinterpret_cast<unsigned long>(a)) + BUS_OFFSET);
		dma_pool_free(pool, a, h1);
		dma_pool_free(pool, b, h2);
		dma_pool_destroy(pool);
	}
	t->context = nullptr;
	EXPECT_TRUE(dma_pool_create("nodev", nullptr, 64, 0, 0) == nullptr);
	EXPECT_EQ(cc.allocs, cc.frees);
}

// Blocks fill a buffer in address order; the one that would end exactly at
// the buffer's end, or at a boundary, is skipped.  The next block comes
// from a new buffer.  "pools" counts allocation / size blocks per buffer.
OVTEST(dmapool, block_placement_in_a_buffer)
{
	pool_device d("dmapool-place");
	ASSERT_TRUE(d.added());
	struct row {
		const char *name;
		size_t size, boundary;
		unsigned per_buffer;
		unsigned long offsets[5]; // the first five blocks' offsets
		size_t allocation;
		const char *line; // "pools" after one buffer's blocks
	} rows[] = {
		{"64 bytes", 64, 0, 63, {0, 64, 128, 192, 256}, 4096, "p                  63   64   64  1\n"},
		{"64 bytes, boundary 256",
		 64,
		 256,
		 48,
		 {0, 64, 128, 256, 320},
		 4096,
		 "p                  48   64   64  1\n"},
		{"6000 bytes", 6000, 0, 1, {0}, 6000, "p                   1    1 6000  1\n"},
	};
	static void *blocks[64];
	static dma_addr_t handles[64];
	for (const row &r : rows) {
		t->context = r.name;
		struct dma_pool *pool = dma_pool_create("p", d.dev(), r.size, 0, r.boundary);
		ASSERT_TRUE(pool != nullptr);
		unsigned allocs = cc.allocs;
		for (unsigned i = 0; i < r.per_buffer; i++) {
			blocks[i] = dma_pool_alloc(pool, GFP_KERNEL, &handles[i]);
			ASSERT_TRUE(blocks[i] != nullptr);
		}
		EXPECT_EQ(cc.allocs, allocs + 1);
		EXPECT_EQ(cc.last_size, r.allocation);
		for (unsigned i = 0; i < 5 && i < r.per_buffer; i++)
			EXPECT_EQ(offset_in(blocks[i], blocks[0]), r.offsets[i]);
		// No block reaches past a boundary or the buffer's end.
		size_t boundary = r.boundary ? r.boundary : r.allocation;
		for (unsigned i = 0; i < r.per_buffer; i++) {
			unsigned long o = offset_in(blocks[i], blocks[0]);
			EXPECT_LT(o + r.size, r.allocation + (r.size == r.allocation ? 1 : 0));
			EXPECT_EQ(o / boundary, (o + r.size - 1) / boundary);
		}
		static char want[64];
		strcpy(want, "poolinfo - 0.1\n");
		strcat(want, r.line);
		EXPECT_STREQ(d.pools(), want);

		// One more: a second buffer.
		dma_addr_t h;
		void *extra = dma_pool_alloc(pool, GFP_KERNEL, &h);
		ASSERT_TRUE(extra != nullptr);
		EXPECT_EQ(cc.allocs, allocs + 2);
		dma_pool_free(pool, extra, h);
		for (unsigned i = 0; i < r.per_buffer; i++)
			dma_pool_free(pool, blocks[i], handles[i]);
		dma_pool_destroy(pool);
		EXPECT_EQ(cc.frees, cc.allocs);
	}
	t->context = nullptr;
}

// A freed block heads its buffer's free list and is handed out next,
// cleared; an address of no buffer is reported and changes nothing.
OVTEST(dmapool, free_list_and_foreign_addresses)
{
	pool_device d("dmapool-free");
	ASSERT_TRUE(d.added());
	struct dma_pool *pool = dma_pool_create("fl", d.dev(), 32, 0, 0);
	ASSERT_TRUE(pool != nullptr);
	dma_addr_t h[3];
	char *b[3];
	for (int i = 0; i < 3; i++) {
		b[i] = static_cast<char *>(dma_pool_alloc(pool, GFP_KERNEL, &h[i]));
		ASSERT_TRUE(b[i] != nullptr);
	}
	memset(b[1], 0x5a, 32);
	dma_pool_free(pool, b[1], h[1]);
	dma_addr_t again;
	char *c = static_cast<char *>(dma_pool_alloc(pool, GFP_ATOMIC, &again));
	EXPECT_EQ(c, b[1]);
	EXPECT_EQ(again, h[1]);
	EXPECT_EQ(c[0] | c[31], 0);
	EXPECT_EQ(cc.allocs, 1u);
	EXPECT_EQ(cc.last_gfp, GFP_KERNEL);
	EXPECT_EQ(cc.last_attrs, 0ul);

	ovtest_capture_start();
	dma_pool_free(pool, b[0], h[0] + 0x100000);
	ovtest_capture_stop();
	EXPECT_LOGGED("dma_pool_free fl, ");
	EXPECT_LOGGED(" (bad dma)");
	// The free list is as it was: the next block is the fourth.
	dma_addr_t h4;
	char *d4 = static_cast<char *>(dma_pool_alloc(pool, GFP_KERNEL, &h4));
	EXPECT_EQ(d4, b[2] + 32);
	EXPECT_STREQ(d.pools(), "poolinfo - 0.1\nfl                  4  128   32  1\n");

	char *const out[] = {b[0], b[2], c, d4};
	for (char *p : out)
		dma_pool_free(pool, p, dma_addr_t(reinterpret_cast<unsigned long>(p)) + BUS_OFFSET);
	dma_pool_destroy(pool);
	EXPECT_EQ(cc.frees, 1u);
}

// The first pool of a device makes "pools", the last one's destruction
// removes it; pools are listed newest first.  A buffer with blocks still
// out is reported at destruction and its memory kept.  A failing coherent
// allocation gives null; the no-warning flag travels as its attribute.
OVTEST(dmapool, pools_file_and_destruction)
{
	pool_device d("dmapool-file");
	ASSERT_TRUE(d.added());
	EXPECT_FALSE(d.has_pools_file());
	struct dma_pool *first = dma_pool_create("first", d.dev(), 16, 0, 0);
	struct dma_pool *second = dma_pool_create("a-name-longer-than-31-characters", d.dev(), 100, 4, 0);
	ASSERT_TRUE(first && second);
	EXPECT_TRUE(d.has_pools_file());
	EXPECT_STREQ(d.pools(), "poolinfo - 0.1\n"
				"a-name-longer-than-31-character    0    0  100  0\n"
				"first               0    0   16  0\n");

	cc.fail = true;
	dma_addr_t h;
	EXPECT_TRUE(dma_pool_alloc(first, GFP_ATOMIC | __GFP_NOWARN, &h) == nullptr);
	EXPECT_EQ(cc.last_attrs, DMA_ATTR_NO_WARN);
	cc.fail = false;

	void *kept = dma_pool_alloc(second, GFP_KERNEL | __GFP_ZERO, &h);
	ASSERT_TRUE(kept != nullptr);
	EXPECT_EQ(cc.last_gfp, GFP_KERNEL);
	dma_pool_destroy(first);
	EXPECT_TRUE(d.has_pools_file());
	ovtest_capture_start();
	dma_pool_destroy(second);
	ovtest_capture_stop();
	EXPECT_LOGGED("dma_pool_destroy a-name-longer-than-31-character, ");
	EXPECT_LOGGED(" busy");
	EXPECT_FALSE(d.has_pools_file());
	EXPECT_EQ(cc.frees, 0u);
	kfree(static_cast<char *>(kept)); // the buffer starts with the block
	dma_pool_destroy(nullptr);
}

// A managed pool goes with the device's resources (its driver detaching).
OVTEST(dmapool, managed_pools_go_with_the_device_resources)
{
	pool_device d("dmapool-managed");
	ASSERT_TRUE(d.added());
	struct dma_pool *a = dmam_pool_create("ma", d.dev(), 64, 0, 0);
	struct dma_pool *b = dmam_pool_create("mb", d.dev(), 64, 0, 0);
	ASSERT_TRUE(a && b);
	dma_addr_t h;
	void *blk = dma_pool_alloc(a, GFP_KERNEL, &h);
	ASSERT_TRUE(blk != nullptr);
	dma_pool_free(a, blk, h);
	dmam_pool_destroy(b);
	EXPECT_STREQ(d.pools(), "poolinfo - 0.1\nma                  0   64   64  1\n");
	devres_release_all(d.dev());
	EXPECT_FALSE(d.has_pools_file());
	EXPECT_EQ(cc.frees, 1u);
}
