// Page directories, address-space layout and page attributes: a new
// process table and its release, protection changes of kernel pages (seen
// through the MMU), what /dev/mem may reach, where user mappings go, and
// the identity table of the restart path.
#include "../../../mm/mm_env.h"
#include "../../../mm/mmu_on.h"
#include "../../../mm/user_mm.h"
#include "../../../mm/vmalloc_fixture.h"
#include "../kernel/trap_fixture.h"

#include <asm/cp15.h>
#include <asm/idmap.h>
#include <asm/io.h>
#include <asm/mmap.h>
#include <asm/pgalloc.h>
#include <asm/set_memory.h>
#include <ovrin/ioport.h>
#include <ovrin/memblock.h>
#include <ovrin/mm.h>
#include <ovrin/mm_struct.h>
#include <ovrin/mman.h>
#include <ovrin/mmap.h>
#include <ovrin/pgtable.h>
#include <ovrin/slab.h>
#include <ovrin/vmalloc.h>
#include <ovrin/vmstat.h>

using namespace vmtest;

namespace {

// The vectors' place as the control register says, for one scope.
class vectors_at {
public:
	explicit vectors_at(bool high) : cr_(get_cr()) { set_cr(high ? cr_ | CR_V : cr_ & ~CR_V); }
	~vectors_at() { set_cr(cr_); }

private:
	unsigned long cr_;
};

unsigned long nr_pagetable()
{
	return zone_page_state(&contig_page_data.node_zones[ZONE_NORMAL], NR_PAGETABLE);
}

} // namespace

OVTEST(pgd, new_table_has_no_user_entries_and_the_kernel_ones)
{
	// Entries for the first kernel pair, the modules and the top.
	pmd_t *k = swapper_pg_dir;
	const unsigned idx[] = {1528 * 2, 1536 * 2, 4094};
	pmd_t saved[3];
	for (int i = 0; i < 3; i++) {
		saved[i] = k[idx[i]];
		k[idx[i]] = 0x12300000u + i * 0x100000 + 0x41e;
	}
	struct mm_struct mm = {};
	pmd_t *pgd;
	{
		vectors_at high(true);
		pgd = pgd_alloc(&mm);
	}
	ASSERT_TRUE(pgd);
	bool user_empty = true;
	for (unsigned i = 0; i < 1528 * 2; i++)
		user_empty &= pgd[i] == 0;
	EXPECT_TRUE(user_empty);
	EXPECT_EQ(memcmp(pgd + 1528 * 2, swapper_pg_dir + 1528 * 2, 0x1040), 0);
	EXPECT_EQ(pgd[1536 * 2], 0x1240041eu);
	for (int i = 0; i < 3; i++)
		k[idx[i]] = saved[i];
	pgd_free(&mm, pgd);
	pgd_free(&mm, nullptr);
}

// A new table's kernel half is a fresh copy: it is as current as the
// kernel's mappings, so its first switch must not copy the kernel's
// entries again (in the test image that copy would cover user addresses).
OVTEST(pgd, new_table_is_as_current_as_the_kernel_mappings)
{
	unsigned int saved = init_mm.context.vmalloc_seq;
	init_mm.context.vmalloc_seq = saved + 5;
	struct mm_struct mm = {};
	pmd_t *pgd;
	{
		vectors_at high(true);
		pgd = pgd_alloc(&mm);
	}
	ASSERT_TRUE(pgd);
	EXPECT_EQ(mm.context.vmalloc_seq, saved + 5);
	pgd_free(&mm, pgd);
	init_mm.context.vmalloc_seq = saved;
}

OVTEST(pgd, low_vectors_get_a_table_of_their_own_released_with_the_table)
{
	// The kernel's vectors at address 0: two pages of a kernel table.
	struct page *ktable = alloc_page(GFP_KERNEL | __GFP_ZERO);
	phys_addr_t kpa = PFN_PHYS(page_to_pfn(ktable));
	pmd_t saved[2] = {swapper_pg_dir[0], swapper_pg_dir[1]};
	swapper_pg_dir[0] = (kpa + 2048) | PMD_KERNEL_TABLE;
	swapper_pg_dir[1] = (kpa + 3072) | PMD_KERNEL_TABLE;
	pte_t *kpte = static_cast<pte_t *>(page_address(ktable));
	set_pte_ext(&kpte[0], 0x0123f0cf, 0);
	set_pte_ext(&kpte[1], 0x0124f0cf, 0);

	struct mm_struct mm = {};
	unsigned long tables = nr_pagetable();
	pmd_t *pgd;
	{
		vectors_at low(false);
		pgd = pgd_alloc(&mm);
	}
	swapper_pg_dir[0] = saved[0];
	swapper_pg_dir[1] = saved[1];
	ASSERT_TRUE(pgd);
	ASSERT_EQ(pgd[0] & PMD_TYPE_MASK, u32(PMD_TYPE_TABLE));
	EXPECT_EQ(pgd[0] & PMD_DOMAIN_MASK, u32(PMD_DOMAIN(DOMAIN_VECTORS)));
	pte_t *upte = pte_offset_map(pgd, 0);
	const pte_t entries[3] = {upte[0], upte[1], upte[2]};
	pte_unmap(upte);
	EXPECT_EQ(entries[0], 0x0123f0cfu);
	EXPECT_EQ(entries[1], 0x0124f0cfu);
	EXPECT_EQ(entries[2], 0u);
	EXPECT_EQ(atomic_long_read(&mm.pgtables_bytes), 2048);
	EXPECT_EQ(nr_pagetable(), tables + 1);

	pgd_free(&mm, pgd);
	EXPECT_EQ(atomic_long_read(&mm.pgtables_bytes), 0);
	EXPECT_EQ(nr_pagetable(), tables);
	__free_page(ktable);
}

OVTEST(pageattr, read_only_vmalloc_page_faults_on_write)
{
	auto *p = static_cast<volatile u32 *>(vmalloc(2 * PAGE_SIZE));
	ASSERT_TRUE(p);
	unsigned long a = reinterpret_cast<unsigned long>(p);
	pte_t before = pte_of(a), second = pte_of(a + PAGE_SIZE);
	EXPECT_EQ(set_memory_ro(a, 1), 0);
	EXPECT_EQ(pte_of(a), before | L_PTE_RDONLY);
	EXPECT_EQ(pte_of(a + PAGE_SIZE), second);
	bool first_faulted, second_faulted;
	u32 read_back;
	{
		mmtest::mmu_on on;
		first_faulted = mmtest::store_faults(p, 0x11111111);
		second_faulted = mmtest::store_faults(p + PAGE_SIZE / 4, 0x22222222);
		read_back = p[0];
	}
	EXPECT_TRUE(first_faulted);
	EXPECT_FALSE(second_faulted);
	EXPECT_NE(read_back, 0x11111111u);

	EXPECT_EQ(set_memory_rw(a, 1), 0);
	EXPECT_EQ(pte_of(a), before);
	{
		mmtest::mmu_on on;
		first_faulted = mmtest::store_faults(p, 0x33333333);
		read_back = p[0];
	}
	EXPECT_FALSE(first_faulted);
	EXPECT_EQ(read_back, 0x33333333u);

	EXPECT_EQ(set_memory_nx(a, 2), 0);
	EXPECT_TRUE(pte_of(a) & L_PTE_XN);
	EXPECT_EQ(set_memory_x(a, 2), 0);
	EXPECT_FALSE(pte_of(a + PAGE_SIZE) & L_PTE_XN);
	vfree(const_cast<u32 *>(p));
}

OVTEST(pageattr, only_module_and_vmalloc_ranges_change)
{
	auto *buf = static_cast<u32 *>(vmalloc(PAGE_SIZE));
	ASSERT_TRUE(buf);
	unsigned long v = reinterpret_cast<unsigned long>(buf);
	void *lin = kmalloc(64, GFP_KERNEL);
	unsigned long flushes = unit_tlb_flushes;
	static const struct {
		const char *row;
		unsigned long addr;
		int pages, result;
	} cases[] = {
		{"linear map", reinterpret_cast<unsigned long>(lin) & PAGE_MASK, 1, -EINVAL},
		{"runs past the vmalloc end", VMALLOC_END - PAGE_SIZE, 2, -EINVAL},
		{"wraps the address space", 0xfffff000, 0x7fffffff, -EINVAL},
		{"negative count", v, -1, -EINVAL},
		{"no pages", v, 0, 0},
	};
	pte_t before = pte_of(v);
	for (const auto &c : cases) {
		t->context = c.row;
		EXPECT_EQ(set_memory_ro(c.addr, c.pages), c.result);
	}
	EXPECT_EQ(pte_of(v), before);
	EXPECT_EQ(unit_tlb_flushes, flushes); // nothing was changed
	kfree(lin);
	vfree(buf);
}

OVTEST(devmem, what_dev_mem_may_reach)
{
	// The resources start-up and drivers register: the RAM, the register
	// window, and a UART a driver claimed.
	struct resource *saved = iomem_resource.child;
	iomem_resource.child = nullptr;
	struct resource ram = {PFN_PHYS(min_low_pfn),
			       PFN_PHYS(max_pfn) - 1,
			       "System RAM",
			       IORES_SYSTEM_RAM_BUSY,
			       0,
			       nullptr,
			       nullptr,
			       nullptr};
	struct resource regs = {0xf1000000, 0xf10fffff, "regs", IORES_TYPE_MEM, 0, nullptr, nullptr, nullptr};
	struct resource uart = {0xf1012000, 0xf10120ff, "serial", IORES_TYPE_MEM | IORES_BUSY,
				0,	    nullptr,	nullptr,  nullptr};
	ASSERT_EQ(request_resource(&iomem_resource, &ram), 0);
	ASSERT_EQ(request_resource(&iomem_resource, &regs), 0);
	ASSERT_EQ(request_resource(&regs, &uart), 0);
	struct page *page = alloc_page(GFP_KERNEL);
	const struct {
		const char *row;
		unsigned long pfn;
		int allowed;
	} cases[] = {
		{"RAM", page_to_pfn(page), 0},
		{"device registers", 0xf1020, 1},
		{"claimed device", 0xf1012, 0},
		{"nothing there", 0xe0000, 1},
	};
	for (const auto &c : cases) {
		t->context = c.row;
		EXPECT_EQ(devmem_is_allowed(c.pfn), c.allowed);
	}
	__free_page(page);
	iomem_resource.child = saved;

	t->context = "ranges";
	phys_addr_t end = __pa(static_cast<char *>(high_memory) - 1) + 1;
	EXPECT_EQ(valid_phys_addr_range(end - PAGE_SIZE, PAGE_SIZE), 1);
	EXPECT_EQ(valid_phys_addr_range(end - PAGE_SIZE, PAGE_SIZE + 1), 0);
	EXPECT_EQ(valid_phys_addr_range(end - PAGE_SIZE, 0xfffff000u), 0); // would wrap
	EXPECT_EQ(valid_mmap_phys_addr_range(0xfffff, PAGE_SIZE), 1);
	EXPECT_EQ(valid_mmap_phys_addr_range(0xfffff, 2 * PAGE_SIZE), 0);
	EXPECT_EQ(valid_mmap_phys_addr_range(0xffffffff, 2 * PAGE_SIZE), 0);
}

namespace {

// An address space with two areas: [0x10000000, 0x10100000) and a stack
// growing down from 0x30000000 to 0x30100000.
struct user_layout {
	mmtest::user_mm um;
	user_layout(unsigned long base)
	{
		um.add(0x10000000, 0x10100000, VM_READ);
		um.add(0x30000000, 0x30100000, VM_READ | VM_WRITE | VM_GROWSDOWN);
		um.mm()->mmap_base = base;
	}
};

} // namespace

OVTEST(mmap, hints_fixed_mappings_and_the_search)
{
	user_layout us(0x40000000);
	const unsigned long gap = stack_guard_gap;
	static const struct {
		const char *row;
		unsigned long hint, len, flags, result;
	} cases[] = {
		{"free hint", 0x20000000, 0x10000, 0, 0x20000000},
		{"unaligned hint", 0x20000123, 0x1000, 0, 0x20001000},
		{"hint inside an area", 0x10010000, 0x1000, 0, 0x40000000},
		{"hint running into the stack's guard gap", 0x30000000 - 0x1000, 0x1000, 0, 0x40000000},
		{"fixed inside an area", 0x10010000, 0x1000, MMAP_FIXED, 0x10010000},
		{"longer than user space", 0, TASK_SIZE + 1, 0, static_cast<unsigned long>(-ENOMEM)},
		{"hint near the top", 0xbefff000, 0x2000, 0, 0x40000000},
		// The search runs from the base up to TASK_SIZE, page-aligned
		// whatever the file offset.
		{"the whole room above the base", 0, TASK_SIZE - 0x40000000, 0, 0x40000000},
		{"more than the room above the base", 0, TASK_SIZE - 0x40000000 + 0x1000, 0,
		 static_cast<unsigned long>(-ENOMEM)},
	};
	for (const auto &c : cases) {
		t->context = c.row;
		EXPECT_EQ(arch_get_unmapped_area(nullptr, c.hint, c.len, 0, c.flags), c.result);
	}
	t->context = "search";
	EXPECT_EQ(arch_get_unmapped_area(nullptr, 0, 0x1000, 3, 0), 0x40000000ul); // no colour alignment
	EXPECT_EQ(arch_get_unmapped_area(nullptr, 0x30000000 - gap - 0x1000, 0x1000, 0, 0), 0x30000000 - gap - 0x1000);
}

OVTEST(mmap, top_down_falls_back_above_the_base)
{
	user_layout us(0x30000000);
	// Below the base: room for 128 KiB just under the stack's gap.
	unsigned long below = arch_get_unmapped_area_topdown(nullptr, 0, 0x20000, 0, 0);
	EXPECT_EQ(below, 0x30000000 - stack_guard_gap - 0x20000);

	// 1 GiB fits nowhere below the base: bottom-up from it, up to
	// TASK_SIZE.
	unsigned long above = arch_get_unmapped_area_topdown(nullptr, 0, 0x40000000, 0, 0);
	EXPECT_EQ(above, 0x30100000ul);
	EXPECT_EQ(arch_get_unmapped_area_topdown(nullptr, 0, TASK_SIZE - 0x30100000, 0, 0), 0x30100000ul);
	EXPECT_EQ(arch_get_unmapped_area_topdown(nullptr, 0, TASK_SIZE - 0x30100000 + 0x1000, 0, 0),
		  static_cast<unsigned long>(-ENOMEM));

	// With the hole between the areas filled, the search below the base
	// reaches down to 0x2000 and no lower.
	ASSERT_TRUE(us.um.add(0x10100000, 0x30000000 - stack_guard_gap, VM_READ) != nullptr);
	EXPECT_EQ(arch_get_unmapped_area_topdown(nullptr, 0, 0x10000000 - 0x2000, 0, 0), 0x2000ul);
	EXPECT_EQ(arch_get_unmapped_area_topdown(nullptr, 0, 0x10000000 - 0x1000, 0, 0), 0x30100000ul);

	EXPECT_EQ(arch_get_unmapped_area_topdown(nullptr, 0x10000000, 0x1000, 0, MMAP_FIXED), 0x10000000ul);
	EXPECT_EQ(arch_get_unmapped_area_topdown(nullptr, 0, TASK_SIZE + 1, 0, MMAP_FIXED),
		  static_cast<unsigned long>(-ENOMEM));
}

OVTEST(idmap, restart_table_maps_the_reset_code_to_itself)
{
	pmd_t *saved = idmap_pgd;
	ovtest_capture_start();
	{
		// As on the booted system: the vectors are not at address 0,
		// where this image's identity range lies.
		vectors_at high(true);
		EXPECT_EQ(init_static_idmap(), 0);
	}
	ovtest_capture_stop();
	EXPECT_LOGGED("Setting up static identity map for 0x");
	ASSERT_TRUE(idmap_pgd);
	unsigned long pa = virt_to_phys(__idmap_text_start);
	const pmd_t *pmd = idmap_pgd + ((pa >> PGDIR_SHIFT) << 1);
	EXPECT_EQ(pmd[0], (pa & PGDIR_MASK) | 0x412);
	EXPECT_EQ(pmd[1], ((pa & PGDIR_MASK) + SECTION_SIZE) | 0x412);
	// The kernel's part is there too, and nothing else of the user part.
	unsigned used = 0;
	for (unsigned i = 0; i < 1528 * 2; i++)
		used += idmap_pgd[i] != 0;
	EXPECT_EQ(used, 2u);

	// The restart switches the table base to it.
	unsigned long ttb;
	__asm__ __volatile__("mrc p15, 0, %0, c2, c0, 0" : "=r"(ttb));
	setup_mm_for_reboot();
	unsigned long now;
	__asm__ __volatile__("mrc p15, 0, %0, c2, c0, 0" : "=r"(now));
	__asm__ __volatile__("mcr p15, 0, %0, c2, c0, 0" : : "r"(ttb) : "memory");
	EXPECT_EQ(now, virt_to_phys(idmap_pgd));

	struct mm_struct mm = {};
	pgd_free(&mm, idmap_pgd);
	idmap_pgd = saved;
}
