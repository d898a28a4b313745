// The kernel mapping builder over a first-level table of the test's own:
// sections and second-level pages by alignment and memory type, the
// refusals, and the records of static mappings and holes.  The MMU is off,
// so the entries are only inspected, never walked.
#include "ovtest.h"
#include "../kernel/memblock_fixture.h"

#include <asm/map.h>
#include <asm/pgtable.h>
#include <ovrin/memblock.h>
#include <ovrin/mm.h>
#include <ovrin/string.h>

// The table create_mapping fills is the kernel's own, swapper_pg_dir
// (tests/unit/mm/kernel_table.cpp in this image).  Each test works on a
// cleared table and puts the memory tests' entries back afterwards.

namespace {

// Second-level pages come from a boot-map arena of this test's own.
constexpr phys_addr_t ARENA = 0x06800000;
constexpr phys_addr_t ARENA_SIZE = 0x00200000;

class mapping_env {
public:
	mapping_env()
	{
		// Translation is the identity, as for the memory tests.
		__pv_offset = 0;
		fixup_pv_table(__pv_table_begin, (unsigned long)__pv_table_end - (unsigned long)__pv_table_begin);
		memcpy(saved_table_, swapper_pg_dir, sizeof(swapper_pg_dir));
		memset(swapper_pg_dir, 0, sizeof(swapper_pg_dir));
		memblock_add(ARENA, ARENA_SIZE);
		memblock_set_current_limit(ARENA + ARENA_SIZE);
		// Static mappings start from an empty list; they go to the
		// vmalloc layer's early list as they would before vmalloc_init.
		list_splice_init(&static_vmlist, &saved_static_);
		vmlist = nullptr;
		vmap_initialized = false;
		// Low memory up to 256 MiB: the vmalloc space starts at 0xd0800000.
		high_memory = reinterpret_cast<void *>(0xd0000000);
		early_mm_init(nullptr);
	}
	~mapping_env()
	{
		memblock_free(ARENA, ARENA_SIZE);
		memblock_set_current_limit(limit_);
		INIT_LIST_HEAD(&static_vmlist);
		list_splice_init(&saved_static_, &static_vmlist);
		vmlist = vmlist_;
		vmap_initialized = true;
		high_memory = high_;
		memcpy(swapper_pg_dir, saved_table_, sizeof(swapper_pg_dir));
	}

	// The page entry for virt, or NULL when its pair holds no table.
	static pte_t *pte(unsigned long virt)
	{
		pmd_t *pmd = pmd_off_k(virt);
		if ((pmd[0] & PMD_TYPE_MASK) != PMD_TYPE_TABLE)
			return nullptr;
		return static_cast<pte_t *>(phys_to_virt(pmd[0] & ~(PAGE_SIZE - 1))) +
		       ((virt >> PAGE_SHIFT) & (PTRS_PER_PTE - 1));
	}
	static pmd_t entry(unsigned long virt) { return swapper_pg_dir[virt >> SECTION_SHIFT]; }

private:
	archtest::memory_list_guard banks_;
	phys_addr_t limit_ = memblock_get_current_limit();
	struct list_head saved_static_ = LIST_HEAD_INIT(saved_static_);
	struct vm_struct *vmlist_ = vmlist;
	void *high_ = high_memory;
	static pmd_t saved_table_[4096];
};

pmd_t mapping_env::saved_table_[4096];

} // namespace

OVTEST(mapping, sections_where_aligned_pages_elsewhere)
{
	mapping_env env;
	// 1 MiB of device registers at an odd MiB: one section, the partner
	// entry stays empty.
	map_desc io = {0xfec00000, 0xf1000000 >> PAGE_SHIFT, 0x100000, MT_DEVICE};
	create_mapping(&io);
	EXPECT_EQ(mapping_env::entry(0xfec00000), 0xf1000452u);
	EXPECT_EQ(mapping_env::entry(0xfeb00000), 0u);

	// 3 MiB of memory from a MiB boundary: three sections over two pairs.
	map_desc ram = {0xc0100000, 0x00100000 >> PAGE_SHIFT, 0x300000, MT_MEMORY_RW};
	create_mapping(&ram);
	EXPECT_EQ(mapping_env::entry(0xc0000000), 0u);
	EXPECT_EQ(mapping_env::entry(0xc0100000), 0x0010041eu);
	EXPECT_EQ(mapping_env::entry(0xc0200000), 0x0020041eu);
	EXPECT_EQ(mapping_env::entry(0xc0300000), 0x0030041eu);

	// A device page off a MiB boundary, given with an offset inside its
	// page: a second-level table with both hardware halves wired.
	map_desc uart = {0xfe012010, 0xf1012000 >> PAGE_SHIFT, 0x10, MT_DEVICE};
	create_mapping(&uart);
	pmd_t *pair = pmd_off_k(0xfe012000);
	ASSERT_EQ(pair[0] & PMD_TYPE_MASK, u32(PMD_TYPE_TABLE));
	EXPECT_EQ(pair[0] & 0x3ff, 0x51u);
	EXPECT_EQ(pair[1], pair[0] + 1024);
	EXPECT_EQ(pair[0] & 0xc00, 0x800u); // the first MiB's hardware half
	pte_t *p = mapping_env::pte(0xfe012000);
	ASSERT_TRUE(p != nullptr);
	EXPECT_EQ(p[0], 0xf1012653u);
	EXPECT_EQ(p[512], 0xf1012552u); // hardware form: small page, kernel RW, uncached
	EXPECT_EQ(p[1], 0u);
	EXPECT_EQ(p[-1], 0u);

	// A range that starts inside a page and runs into the next: both
	// pages, the last one too.
	map_desc straddle = {0xfe021ff0, 0xf1021000 >> PAGE_SHIFT, 0x20, MT_DEVICE};
	create_mapping(&straddle);
	p = mapping_env::pte(0xfe021000);
	ASSERT_TRUE(p != nullptr);
	EXPECT_EQ(p[0], 0xf1021653u);
	EXPECT_EQ(p[1], 0xf1022653u);
	EXPECT_EQ(p[2], 0u);

	// Memory that starts in the middle of a MiB: pages up to the boundary,
	// sections after it.
	map_desc mixed = {0xc1ff0000, 0x01ff0000 >> PAGE_SHIFT, 0x110000, MT_MEMORY_RWX};
	create_mapping(&mixed);
	p = mapping_env::pte(0xc1ff0000);
	ASSERT_TRUE(p != nullptr);
	EXPECT_EQ(p[0], 0x01ff004fu);
	EXPECT_EQ(p[15], 0x01fff04fu);
	EXPECT_EQ(mapping_env::entry(0xc2000000), 0x0200041eu);

	// A whole MiB of virtual space over memory that starts off a MiB:
	// pages, each of its own frame, never a section of another MiB.
	map_desc offset = {0xc4100000, 0x04180000 >> PAGE_SHIFT, 0x100000, MT_MEMORY_RWX};
	create_mapping(&offset);
	EXPECT_EQ(mapping_env::entry(0xc4100000) & PMD_TYPE_MASK, u32(PMD_TYPE_TABLE));
	p = mapping_env::pte(0xc4100000);
	ASSERT_TRUE(p != nullptr);
	EXPECT_EQ(p[0], 0x0418004fu);
	EXPECT_EQ(p[255], 0x0427f04fu);
	EXPECT_EQ(p[-1], 0u); // the pair's other MiB is not mapped
}

OVTEST(mapping, refusals_leave_the_table_alone)
{
	static const struct {
		const char *row;
		map_desc md;
		const char *logged;
	} cases[] = {
		{"user region",
		 {0x10000000, 0x10000, 0x1000, MT_MEMORY_RW},
		 "BUG: not creating mapping for 0x10000000 at 0x10000000 in user region\n"},
		{"section-only type off a MiB",
		 {0xc0080000, 0x80, 0x100000, MT_ROM},
		 "BUG: map for 0x00080000 at 0xc0080000 can not be mapped using pages, ignoring.\n"},
		{"memory above 4 GiB",
		 {0xe0000000, 0x100000, 0x100000, MT_DEVICE},
		 "MM: CPU does not support supersection mapping for 0x100000000 at 0xe0000000\n"},
	};
	for (const auto &c : cases) {
		t->context = c.row;
		mapping_env env;
		ovtest_capture_start();
		create_mapping(&c.md);
		ovtest_capture_stop();
		EXPECT_LOGGED(c.logged);
		bool empty = true;
		for (pmd_t e : swapper_pg_dir)
			empty &= e == 0;
		EXPECT_TRUE(empty);
	}
}

OVTEST(mapping, device_map_outside_vmalloc_space_is_reported_and_made)
{
	mapping_env env;
	map_desc fpga = {0xff900000, 0xe8000000 >> PAGE_SHIFT, 0x100000, MT_DEVICE};
	ovtest_capture_start();
	create_mapping(&fpga);
	ovtest_capture_stop();
	EXPECT_LOGGED("BUG: mapping for 0xe8000000 at 0xff900000 out of vmalloc space\n");
	EXPECT_EQ(mapping_env::entry(0xff900000), 0xe8000452u);
}

OVTEST(mapping, pages_into_a_section_pair_is_a_bug)
{
	mapping_env env;
	map_desc sect = {0xc0400000, 0x00400000 >> PAGE_SHIFT, 0x100000, MT_MEMORY_RW};
	create_mapping(&sect);
	map_desc page = {0xc0500000, 0x00500000 >> PAGE_SHIFT, 0x1000, MT_MEMORY_RW};
	EXPECT_BUG(create_mapping(&page));
}

OVTEST(mapping, static_maps_and_holes_in_address_order)
{
	mapping_env env;
	static const map_desc io[] = {
		{0xfec00000, 0xf1000000 >> PAGE_SHIFT, 0x100000, MT_DEVICE},
		{0xfd000000, 0xf0000000 >> PAGE_SHIFT, 0x1000000, MT_DEVICE},
		{0xfe012004, 0xf1012000 >> PAGE_SHIFT, 0x100, MT_DEVICE_WC},
	};
	iotable_init(io, 3);
	vm_reserve_area_early(0xfee00000, 0x200000, nullptr);

	static const struct {
		unsigned long addr, size, flags;
		phys_addr_t phys;
	} want[] = {
		{0xfd000000, 0x1000000, 0x40000001, 0xf0000000},
		{0xfe012000, 0x1000, 0x40000001 | (MT_DEVICE_WC << 20), 0xf1012000},
		{0xfec00000, 0x100000, 0x40000001, 0xf1000000},
		{0xfee00000, 0x200000, 0x20000001, 0},
	};
	struct list_head *pos = static_vmlist.next;
	const struct vm_struct *early = vmlist;
	for (const auto &w : want) {
		ASSERT_TRUE(pos != &static_vmlist);
		const static_vm *svm = list_entry(pos, static_vm, list);
		EXPECT_EQ(reinterpret_cast<unsigned long>(svm->vm.addr), w.addr);
		EXPECT_EQ(svm->vm.size, w.size);
		EXPECT_EQ(svm->vm.flags, w.flags);
		if (w.flags & VM_ARM_STATIC_MAPPING)
			EXPECT_EQ(svm->vm.phys_addr, w.phys);
		// The vmalloc layer has the same area, in the same order.
		EXPECT_TRUE(early == &svm->vm);
		early = early ? early->next : nullptr;
		pos = pos->next;
	}
	EXPECT_TRUE(pos == &static_vmlist);
	EXPECT_TRUE(early == nullptr);
	EXPECT_EQ(sizeof(static_vm), 40u);
}
