// Reserved memory regions of the flat tree: fixed and dynamic regions
// reserved in the boot memory map, their records, overlaps, the region
// types' initialisers, the table's limit and the look-up by node.
#include "ovtest.h"

#include "of_test.h"
#include "../../mm/mm_env.h"

#include "../../image/image.h"

#include <asm/dma-mapping.h>
#include <asm/io.h>
#include <ovrin/device.h>
#include <ovrin/dma-mapping.h>
#include <ovrin/errno.h>
#include <ovrin/memblock.h>
#include <ovrin/of_reserved_mem.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>

#include <libfdt.h>

using namespace oftest;

namespace {

struct reserved_mem *accepted;

int accepts(struct reserved_mem *rmem)
{
	accepted = rmem;
	return 0;
}

int refuses(struct reserved_mem *)
{
	return -EINVAL;
}

} // namespace

RESERVEDMEM_OF_DECLARE(ovtest_accepts, "ovtest,rmem-accepts", accepts);
RESERVEDMEM_OF_DECLARE(ovtest_refuses, "ovtest,rmem-refuses", refuses);

namespace {

// A boot memory map of its own (256 MiB of RAM, nothing reserved), an empty
// region table and the blob as the boot tree; all put back afterwards.
class rmem_env {
public:
	explicit rmem_env(const void *blob)
	{
		memblock_add(0, 0x10000000);
		reserved_mem_count = 0;
		accepted = nullptr;
		dt_root_addr_cells = dt_root_size_cells = 1;
		initial_boot_params = const_cast<void *>(blob);
	}
	~rmem_env()
	{
		reserved_mem_count = 0;
		initial_boot_params = nullptr;
	}
	rmem_env(const rmem_env &) = delete;
	rmem_env &operator=(const rmem_env &) = delete;

private:
	mmtest::scratch_map map_;
};

const struct reserved_mem *record(const char *name)
{
	for (int i = 0; i < reserved_mem_count; i++)
		if (!strcmp(reserved_mem[i].name, name))
			return &reserved_mem[i];
	return nullptr;
}

} // namespace

OVTEST(reserved_mem, regions_are_reserved_and_recorded)
{
	rmem_env env(reserved_mem_dtb().begin);
	ovtest_capture_start();
	early_init_fdt_scan_reserved_mem();
	ovtest_capture_stop();

	static const struct {
		phys_addr_t addr;
		bool reserved;
	} cases[] = {
		// Both ranges of a fixed region, and not a byte more.
		{0x01000000, true},
		{0x010fffff, true},
		{0x01100000, false},
		{0x01800000, true},
		{0x018fffff, true},
		// A disabled region, and a "reg" outside the node.
		{0x02000000, false},
		{0x07000000, false},
		// A region whose type took it; one whose type refused it goes back.
		{0x06000000, true},
		{0x06100000, false},
		// Overlapping regions are only reported.
		{0x05001000, true},
		{0x05003fff, true},
	};
	for (const auto &c : cases) {
		char context[32];
		snprintf(context, sizeof context, "0x%08x", c.addr);
		t->context = context;
		EXPECT_EQ(memblock_is_reserved(c.addr), c.reserved);
	}
	t->context = nullptr;

	// The second range of a region makes no record of its own.
	EXPECT_EQ(reserved_mem_count, 8);
	const struct reserved_mem *two = record("two@1000000");
	ASSERT_TRUE(two);
	EXPECT_EQ(two->base, 0x01000000u);
	EXPECT_EQ(two->size, 0x00100000u);
	EXPECT_TRUE(record("off@2000000") == nullptr);

	// No-map: out of the linear map, not reserved; its phandle is kept.
	const struct reserved_mem *nomap = record("nomap@3000000");
	ASSERT_TRUE(nomap);
	EXPECT_EQ(nomap->phandle, 0x42u);
	EXPECT_TRUE(memblock_is_memory(0x03000000));
	EXPECT_FALSE(memblock_is_map_memory(0x03000000));
	EXPECT_FALSE(memblock_is_reserved(0x03000000));

	// A dynamic region is allocated, aligned, inside its window.
	const struct reserved_mem *pool = record("pool");
	ASSERT_TRUE(pool);
	EXPECT_EQ(pool->size, 0x00200000u);
	EXPECT_GE(pool->base, 0x04000000u);
	EXPECT_LE(pool->base + pool->size, 0x05000000u);
	EXPECT_EQ(pool->base & 0xfffff, 0u);
	EXPECT_TRUE(memblock_is_region_reserved(pool->base, pool->size));
	// One whose window is taken gets nothing.
	const struct reserved_mem *full = record("full");
	ASSERT_TRUE(full);
	EXPECT_EQ(full->size, 0u);
	EXPECT_LOGGED("OF: reserved mem: failed to allocate memory for node 'full'\n");

	EXPECT_LOGGED("OF: reserved mem: OVERLAP DETECTED!\n"
		      "a@5001000 (0x05001000--0x05003000) overlaps with b@5002000 (0x05002000--0x05004000)\n");
	EXPECT_LOGGED("OF: reserved mem: initialized node good@6000000, compatible id ovtest,rmem-accepts\n");
	EXPECT_TRUE(accepted == record("good@6000000"));
	EXPECT_LOGGED("OF: reserved mem: node bad@6100000 compatible matching fail\n");
	// Sorted by base before the dynamic regions (base 0) got theirs.
	EXPECT_TRUE(&reserved_mem[0] == pool || &reserved_mem[0] == full);
	EXPECT_TRUE(&reserved_mem[1] == pool || &reserved_mem[1] == full);
	EXPECT_TRUE(&reserved_mem[2] == two);
	EXPECT_STREQ(reserved_mem[reserved_mem_count - 1].name, "bad@6100000");
}

OVTEST(reserved_mem, cells_unlike_the_roots_disable_the_scan)
{
	u8 *w = work_copy(reserved_mem_dtb(), 64);
	ASSERT_TRUE(w && !fdt_open_into(w, w, int(reserved_mem_dtb().size() + 64)));
	const int node = fdt_path_offset(w, "/reserved-memory");
	ASSERT_EQ(fdt_setprop_u32(w, node, "#size-cells", 2), 0);
	rmem_env env(w);
	ovtest_capture_start();
	early_init_fdt_scan_reserved_mem();
	ovtest_capture_stop();
	EXPECT_LOGGED("OF: fdt: Reserved memory: unsupported node format, ignoring\n");
	EXPECT_EQ(reserved_mem_count, 0);
	EXPECT_FALSE(memblock_is_reserved(0x01000000));
}

OVTEST(reserved_mem, table_holds_64_regions)
{
	rmem_env env(nullptr);
	for (int i = 0; i < MAX_RESERVED_REGIONS; i++)
		fdt_reserved_mem_save_node(0, "r", phys_addr_t(i) << 12, 0x1000);
	ovtest_capture_start();
	fdt_reserved_mem_save_node(0, "one too many", 0x100000, 0x1000);
	ovtest_capture_stop();
	EXPECT_LOGGED("OF: reserved mem: not enough space for all defined regions.\n");
	EXPECT_EQ(reserved_mem_count, MAX_RESERVED_REGIONS);
	EXPECT_STREQ(reserved_mem[MAX_RESERVED_REGIONS - 1].name, "r");
}

OVTEST(reserved_mem, lookup_by_node_name)
{
	rmem_env env(reserved_mem_dtb().begin);
	ovtest_capture_start();
	early_init_fdt_scan_reserved_mem();
	ovtest_capture_stop();
	struct device_node np = {};
	EXPECT_TRUE(of_reserved_mem_lookup(&np) == nullptr);
	np.full_name = "nomap@3000000";
	const struct reserved_mem *r = of_reserved_mem_lookup(&np);
	ASSERT_TRUE(r);
	EXPECT_EQ(r->base, 0x03000000u);
	np.full_name = "nomap@3000001";
	EXPECT_TRUE(of_reserved_mem_lookup(&np) == nullptr);
}

namespace {

struct rmem_calls {
	int inits, releases;
	int init_result;
	struct device *last;
} calls;

int count_init(struct reserved_mem *, struct device *dev)
{
	calls.inits++;
	calls.last = dev;
	return calls.init_result;
}

void count_release(struct reserved_mem *, struct device *dev)
{
	calls.releases++;
	calls.last = dev;
}

const struct reserved_mem_ops counting_ops = {.device_init = count_init, .device_release = count_release};

} // namespace

OVTEST(reserved_mem, regions_assigned_to_devices)
{
	rmem_env env(reserved_mem_dtb().begin);
	ovtest_capture_start();
	early_init_fdt_scan_reserved_mem();
	ovtest_capture_stop();
	live_tree(reserved_mem_dtb().begin);
	struct device_node *consumer = of_find_node_by_path("/consumer");
	ASSERT_TRUE(consumer);
	struct device_node np = {};
	np.full_name = "nomap@3000000";
	struct reserved_mem *nomap = of_reserved_mem_lookup(&np);
	ASSERT_TRUE(nomap);
	EXPECT_EQ(nomap->phandle, 0x42u);
	static struct device dev;
	dev.init_name = "rmemdev";
	calls = {};

	// A region of no type (no operations) cannot be used.
	EXPECT_EQ(of_reserved_mem_device_init_by_idx(&dev, consumer, 0), -EINVAL);
	nomap->ops = &counting_ops;
	struct row {
		const char *name;
		int result;
		int inits;
	} rows[] = {
		{"nomap", 0, 1},
		{"off", 0, 1},	       // a disabled region: nothing assigned
		{"later", -EINVAL, 1}, // a node that is no region
		{"absent", -ENODEV, 1},
	};
	for (const row &r : rows) {
		EXPECT_EQ(of_reserved_mem_device_init_by_name(&dev, consumer, r.name), r.result);
		EXPECT_EQ(calls.inits, r.inits);
	}
	EXPECT_EQ(of_reserved_mem_device_init_by_idx(nullptr, consumer, 0), -EINVAL);
	EXPECT_EQ(of_reserved_mem_device_init_by_idx(&dev, consumer, 3), -ENODEV);

	// A refusal of the region's type is the caller's, and nothing is kept.
	calls.init_result = -EBUSY;
	EXPECT_EQ(of_reserved_mem_device_init_by_idx(&dev, consumer, 0), -EBUSY);
	calls.init_result = 0;

	of_reserved_mem_device_release(&dev);
	EXPECT_EQ(calls.releases, 1);
	EXPECT_EQ(calls.last, &dev);
	of_reserved_mem_device_release(&dev);
	EXPECT_EQ(calls.releases, 1);
	nomap->ops = nullptr;
}

namespace {

// The memory behind a 64 KiB pool: its mapping is this array (the image
// runs with the MMU off, so a new mapping could not be written through).
constexpr phys_addr_t POOL_PHYS = 0x03000000;
alignas(4096) u8 pool_mem[64 << 10];

void __iomem *map_pool(phys_addr_t phys, size_t size, unsigned int, void *)
{
	return phys == POOL_PHYS && size <= sizeof pool_mem ? pool_mem : nullptr;
}

bool unmap_pool(volatile void __iomem *addr)
{
	return addr == pool_mem;
}

} // namespace

OVTEST(reserved_mem, shared_dma_pools)
{
	// "nomap" (no-map, phandle 0x42) becomes a 64 KiB pool; "two" has no
	// "no-map" and "off"'s twin "a" is reusable: both refused.
	u8 *w = work_copy(reserved_mem_dtb(), 256);
	ASSERT_TRUE(w && !fdt_open_into(w, w, int(reserved_mem_dtb().size() + 256)));
	int nomap = fdt_path_offset(w, "/reserved-memory/nomap@3000000");
	ASSERT_TRUE(nomap >= 0);
	ASSERT_EQ(fdt_setprop_string(w, nomap, "compatible", "shared-dma-pool"), 0);
	fdt32_t reg[2] = {cpu_to_fdt32(u32(POOL_PHYS)), cpu_to_fdt32(sizeof pool_mem)};
	ASSERT_EQ(fdt_setprop(w, nomap, "reg", reg, sizeof reg), 0);
	int two = fdt_path_offset(w, "/reserved-memory/two@1000000");
	ASSERT_EQ(fdt_setprop_string(w, two, "compatible", "shared-dma-pool"), 0);
	int a = fdt_path_offset(w, "/reserved-memory/a@5001000");
	ASSERT_EQ(fdt_setprop_string(w, a, "compatible", "shared-dma-pool"), 0);
	ASSERT_EQ(fdt_setprop(w, a, "no-map", nullptr, 0), 0);
	ASSERT_EQ(fdt_setprop(w, a, "reusable", nullptr, 0), 0);

	rmem_env env(w);
	ovtest_capture_start();
	early_init_fdt_scan_reserved_mem();
	ovtest_capture_stop();
	EXPECT_LOGGED("Reserved memory: created DMA memory pool at 0x03000000, size 0 MiB\n");
	EXPECT_LOGGED("Reserved memory: regions without no-map are not yet supported\n");
	EXPECT_LOGGED("OF: reserved mem: node two@1000000 compatible matching fail\n");
	EXPECT_LOGGED("OF: reserved mem: node a@5001000 compatible matching fail\n");

	live_tree(w);
	struct device_node *consumer = of_find_node_by_path("/consumer");
	ASSERT_TRUE(consumer);
	static u64 mask = 0xffffffffULL;
	static struct device dev;
	dev = {};
	dev.init_name = "pooldev";
	dev.dma_mask = &mask;
	dev.coherent_dma_mask = mask;
	arch_setup_dma_ops(&dev, 0, 0, nullptr, false);

	auto *saved = arch_ioremap_caller;
	arch_ioremap_caller = map_pool;
	unit_iounmap_hook = unmap_pool;
	ASSERT_EQ(of_reserved_mem_device_init_by_name(&dev, consumer, "nomap"), 0);
	arch_ioremap_caller = saved;

	// 12 KiB takes a naturally aligned run of 4 pages: four of them fill
	// the pool, and a fifth gets nothing though the page allocator could
	// give it.
	memset(pool_mem, 0xa5, sizeof pool_mem);
	void *bufs[4];
	for (int i = 0; i < 4; i++) {
		dma_addr_t h = 0;
		bufs[i] = dma_alloc_coherent(&dev, 12 << 10, &h, GFP_KERNEL);
		ASSERT_EQ(bufs[i], static_cast<void *>(pool_mem + i * (16 << 10)));
		EXPECT_EQ(h, dma_addr_t(POOL_PHYS) + dma_addr_t(i) * (16 << 10));
		EXPECT_EQ(static_cast<u8 *>(bufs[i])[(12 << 10) - 1], 0);
	}
	dma_addr_t h = 0;
	EXPECT_EQ(dma_alloc_coherent(&dev, PAGE_SIZE, &h, GFP_KERNEL), nullptr);
	dma_free_coherent(&dev, 12 << 10, bufs[2], dma_addr_t(POOL_PHYS) + (32 << 10));
	EXPECT_EQ(dma_alloc_coherent(&dev, 8 << 10, &h, GFP_KERNEL), bufs[2]);
	EXPECT_EQ(dma_alloc_coherent(&dev, 8 << 10, &h, GFP_KERNEL), static_cast<void *>(pool_mem + (40 << 10)));

	of_reserved_mem_device_release(&dev);
	EXPECT_EQ(dev.dma_mem, nullptr);
	unit_iounmap_hook = nullptr;
}
