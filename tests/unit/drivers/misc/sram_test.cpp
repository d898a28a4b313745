// On-chip SRAM: the main pool is the region less its reserved children;
// partitions become named pools, "%llx.sram" files and executable pools;
// bad layouts fail the probe with their message; a code copy changes the
// protection of the pages it writes and no others.  The regions are
// vmalloc memory, so that protection changes have page entries to work on
// (read back from the table: the MMU stays off).
#include "ovtest.h"
#include "../base/dm_fixture.h"
#include "../of/of_test.h"
#include "../../../../drivers/misc/sram.h"
#include "../../../../drivers/of/of_private.h"
#include "../../mm/vmalloc_fixture.h"
#include "../../image/image.h"

#include <asm/io.h>
#include <asm/pgtable.h>
#include <asm/set_memory.h>
#include <ovrin/dynamic_debug.h>
#include <ovrin/genalloc.h>
#include <ovrin/kernfs.h>
#include <ovrin/of.h>
#include <ovrin/of_platform.h>
#include <ovrin/platform_device.h>
#include <ovrin/printk.h>
#include <ovrin/sram.h>
#include <ovrin/string.h>
#include <ovrin/vmalloc.h>

namespace {

constexpr unsigned long SRAM_BASE = 0xe0400000;
constexpr unsigned long REGION = 0x10000;
constexpr unsigned int REGIONS = 5;

// One vmalloc block per region of the test tree, made once.
void *regions[REGIONS];

void __iomem *map(phys_addr_t phys, size_t size, unsigned int, void *)
{
	unsigned long i = (phys - SRAM_BASE) / REGION;
	if (phys < SRAM_BASE || i >= REGIONS || phys + size > SRAM_BASE + (i + 1) * REGION)
		return nullptr;
	return static_cast<u8 *>(regions[i]) + (phys - SRAM_BASE - i * REGION);
}

bool unmap(volatile void __iomem *addr)
{
	unsigned long a = reinterpret_cast<unsigned long>(addr);
	for (void *r : regions) {
		unsigned long b = reinterpret_cast<unsigned long>(r);
		if (a >= b && a < b + REGION)
			return true;
	}
	return false;
}

// The tree's own memory: the shared lasting area may be used up by the
// tests before.
alignas(8) u8 tree_area[16 * 1024];
size_t tree_used;

void *tree_alloc(u64 size, u64 align)
{
	size_t at = (tree_used + size_t(align) - 1) & ~(size_t(align) - 1);
	if (at + size > sizeof(tree_area))
		return nullptr;
	tree_used = at + size_t(size);
	return tree_area + at;
}

class sram_board {
public:
	sram_board()
	{
		static struct device_node *root;
		dmtest::ready();
		saved_root_ = of_root;
		if (!root) {
			__unflatten_device_tree(oftest::sram_dtb().begin, nullptr, &root, tree_alloc, false);
			for (void *&r : regions)
				r = vmalloc(REGION);
			sram_init();
		}
		set_root(root);
		saved_ioremap_ = arch_ioremap_caller;
		arch_ioremap_caller = map;
		unit_iounmap_hook = unmap;
	}
	~sram_board()
	{
		for (unsigned int i = ndevs_; i-- > 0;)
			of_platform_device_destroy(&devs_[i]->dev, nullptr);
		unit_iounmap_hook = nullptr;
		arch_ioremap_caller = saved_ioremap_;
		set_root(saved_root_);
	}
	sram_board(const sram_board &) = delete;
	sram_board &operator=(const sram_board &) = delete;

	// The region's device, probed: null when the probe refused it.
	struct sram_dev *create(unsigned long phys)
	{
		char path[32];
		snprintf(path, sizeof(path), "/sram@%lx", phys);
		struct platform_device *pdev = of_platform_device_create(of_find_node_by_path(path), nullptr, nullptr);
		if (!pdev)
			return nullptr;
		devs_[ndevs_++] = pdev;
		return pdev->dev.driver ? static_cast<struct sram_dev *>(platform_get_drvdata(pdev)) : nullptr;
	}

private:
	static void set_root(struct device_node *root)
	{
		of_root = root;
		memset(phandle_cache, 0, sizeof(phandle_cache));
	}
	struct device_node *saved_root_;
	void __iomem *(*saved_ioremap_)(phys_addr_t, size_t, unsigned int, void *);
	struct platform_device *devs_[REGIONS];
	unsigned int ndevs_ = 0;
};

struct chunk_list {
	unsigned long base;
	unsigned long start[4], end[4];
	unsigned int n;
};

void record_chunk(struct gen_pool *, struct gen_pool_chunk *chunk, void *data)
{
	auto *c = static_cast<chunk_list *>(data);
	if (c->n < 4) {
		c->start[c->n] = chunk->start_addr - c->base;
		c->end[c->n] = chunk->end_addr - c->base;
	}
	c->n++;
}

} // namespace

OVTEST(sram, main_pool_is_the_region_less_reserved_stretches)
{
	sram_board b;
	struct sram_dev *sram = b.create(0xe0400000);
	ASSERT_TRUE(sram != nullptr);
	EXPECT_EQ(sram->partitions, 0u);
	EXPECT_EQ(sram->pool->min_alloc_order, 5);
	chunk_list c = {.base = reinterpret_cast<unsigned long>(sram->virt_base), .start = {}, .end = {}, .n = 0};
	gen_pool_for_each_chunk(sram->pool, record_chunk, &c);
	// Newest first: 0x2000-0xffff, then 0x0-0xfff; the exported stretch
	// of no size is only a boundary.
	ASSERT_EQ(c.n, 3u);
	EXPECT_EQ(c.start[2], 0x0ul);
	EXPECT_EQ(c.end[2], 0xffful);
	EXPECT_EQ(c.start[1], 0x2000ul);
	EXPECT_EQ(c.end[1], 0x3ffful);
	EXPECT_EQ(c.start[0], 0x4000ul);
	EXPECT_EQ(c.end[0], 0xfffful);
	EXPECT_EQ(gen_pool_size(sram->pool), size_t(REGION - 0x1000));
	EXPECT_FALSE(dmtest::exists(&sram->dev->kobj, "e0404000.sram"));
}

// The probe's layout reports are debug records, printed once switched on.
OVTEST(sram, the_layout_is_reported_at_debug_level)
{
	struct _ddebug *first = nullptr;
	unsigned int n = 0;
	for (struct _ddebug *d = __start___dyndbg; d < __stop___dyndbg; d++) {
		if (strcmp(d->filename, "drivers/misc/sram.cpp"))
			continue;
		if (!first)
			first = d;
		ASSERT_TRUE(d == first + n);
		n++;
	}
	ASSERT_TRUE(first != nullptr);
	static const char table[] = "ddtest_sram";
	ddebug_add_module(first, n, table);
	char on[] = "file sram.cpp +p";
	EXPECT_EQ(ddebug_exec_queries(on, nullptr), int(n));
	int saved_level = console_loglevel;
	console_loglevel = 8; // debug messages reach the console
	{
		sram_board b;
		ovtest_capture_start();
		struct sram_dev *sram = b.create(0xe0400000);
		ovtest_capture_stop();
		EXPECT_TRUE(sram != nullptr);
	}
	console_loglevel = saved_level;
	char off[] = "file sram.cpp -p";
	EXPECT_EQ(ddebug_exec_queries(off, nullptr), int(n));
	ddebug_remove_module(table);
	EXPECT_LOGGED("adding chunk 0x0-0x1000\n");
	EXPECT_LOGGED("adding chunk 0x2000-0x4000\n");
	EXPECT_LOGGED("SRAM pool: 60 KiB @ 0x");
}

OVTEST(sram, partitions_of_every_kind)
{
	sram_board b;
	ovtest_capture_start();
	struct sram_dev *sram = b.create(0xe0410000);
	ovtest_capture_stop();
	// "pool" and "protect-exec" together make one pool, not a refused
	// second one.
	ASSERT_TRUE(sram != nullptr);
	EXPECT_EQ(sram->partitions, 3u);
	struct gen_pool *exec = gen_pool_get(sram->dev, "exec-pool");
	ASSERT_TRUE(exec != nullptr);
	EXPECT_EQ(gen_pool_size(exec), 0x2000u);
	struct gen_pool *named = gen_pool_get(sram->dev, "named");
	ASSERT_TRUE(named != nullptr);
	EXPECT_EQ(gen_pool_size(named), 0x100u);
	EXPECT_EQ(gen_pool_size(sram->pool), size_t(REGION - 0x2000 - 0x200));
	struct kernfs_node *kn = dmtest::node(&sram->dev->kobj, "e0418000.sram");
	ASSERT_TRUE(kn != nullptr);
	EXPECT_EQ(kn->mode & 0777, 0600);

	// A code copy at an offset inside the partition: the page it writes
	// becomes read-only and executable, the partition's first page keeps
	// its protection.
	unsigned long first = gen_pool_alloc(exec, 0x1000);
	unsigned long dst = gen_pool_alloc(exec, 0x100);
	ASSERT_EQ(dst, first + 0x1000);
	alignas(8) static u32 code[16] = {0xe3a00001, 0xe12fff1e}; // mov r0, #1; bx lr
	pte_t first_before = vmtest::pte_of(first), dst_before = vmtest::pte_of(dst);
	void *entry = sram_exec_copy(exec, reinterpret_cast<void *>(dst), code, sizeof(code));
	EXPECT_EQ(reinterpret_cast<unsigned long>(entry), dst);
	EXPECT_EQ(vmtest::pte_of(first), first_before);
	EXPECT_TRUE(vmtest::pte_of(dst) & L_PTE_RDONLY);
	EXPECT_FALSE(vmtest::pte_of(dst) & L_PTE_XN);
	EXPECT_TRUE(dst_before != vmtest::pte_of(dst));
	EXPECT_EQ(*reinterpret_cast<volatile u32 *>(dst + 4), 0xe12fff1eu);
	// Not an executable pool, or a range outside its chunk: nothing.
	unsigned long other = gen_pool_alloc(named, 0x20);
	EXPECT_TRUE(sram_exec_copy(named, reinterpret_cast<void *>(other), code, 8) == nullptr);
	EXPECT_TRUE(sram_exec_copy(exec, reinterpret_cast<void *>(first + 0x1ff8), code, 16) == nullptr);
	gen_pool_free(named, other, 0x20);
	gen_pool_free(exec, dst, 0x100);
	gen_pool_free(exec, first, 0x1000);
	// Back to writable for the memory's next user.
	set_memory_rw(dst & PAGE_MASK, 1);
}

OVTEST(sram, bad_layouts_fail_the_probe)
{
	const struct {
		unsigned long phys;
		const char *message;
	} cases[] = {
		{0xe0420000, "block at 0x1000 starts after current offset 0x2000"},
		{0xe0430000, "SRAM pool marked with 'protect-exec' is not page aligned and will not be created."},
		{0xe0440000, "reserved block /sram@e0440000/past@f000 outside the sram area"},
	};
	for (const auto &c : cases) {
		sram_board b;
		ovtest_capture_start();
		EXPECT_TRUE(b.create(c.phys) == nullptr);
		ovtest_capture_stop();
		EXPECT_LOGGED(c.message);
	}
}
