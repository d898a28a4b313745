// Device mappings: which requests are refused, when a static mapping is
// reused, sections for 2 MiB-aligned ranges and pages otherwise, what the
// unmap leaves behind, and the PCI I/O window.  The MMU is off: entries are
// read back from the kernel's table.
#include "../../../mm/mm_env.h"
#include "../../../mm/vmalloc_fixture.h"

#include <asm/io.h>
#include <asm/map.h>
#include <ovrin/mm.h>
#include <ovrin/mm_fault.h>

using namespace vmtest;

namespace {

// A device range no RAM of the test image covers, 2 MiB-aligned.
constexpr phys_addr_t DEV = 0xe0000000;

// One static device mapping of 1 MiB, as a board's I/O table makes it.
class static_map {
public:
	static constexpr unsigned long VIRT = 0xfd000000;
	static constexpr phys_addr_t PHYS = 0xf1000000;

	static_map()
	{
		svm_.vm.addr = reinterpret_cast<void *>(VIRT);
		svm_.vm.size = SECTION_SIZE;
		svm_.vm.phys_addr = PHYS;
		svm_.vm.flags = VM_IOREMAP | VM_ARM_STATIC_MAPPING | VM_ARM_MTYPE(MT_DEVICE);
		list_add(&svm_.list, &static_vmlist);
	}
	~static_map() { list_del(&svm_.list); }

private:
	static_vm svm_ = {};
};

void *null_ptr()
{
	return nullptr;
}

} // namespace

OVTEST(ioremap, refusals_give_null)
{
	static const struct {
		const char *row;
		unsigned long pfn, offset;
		size_t size;
		unsigned int type;
	} cases[] = {
		{"zero size", DEV >> PAGE_SHIFT, 0, 0, MT_DEVICE},
		{"range past 4 GiB", 0xfffff, 0x800, 0x1000, MT_DEVICE},
		{"frame past 4 GiB", 0x100100, 0, 0x1000, MT_DEVICE},
		// 16 MiB-aligned: would have been mapped with the address cut
		// to 32 bits.
		{"16 MiB-aligned frame past 4 GiB", 0x100000, 0, 0x200000, MT_DEVICE},
		{"unknown memory type", DEV >> PAGE_SHIFT, 0, 0x1000, MT_NR_TYPES},
	};
	for (const auto &c : cases) {
		t->context = c.row;
		EXPECT_EQ(__arm_ioremap_pfn(c.pfn, c.offset, c.size, c.type), null_ptr());
	}
	t->context = "byte address forms";
	EXPECT_EQ(ioremap(DEV, 0), null_ptr());
	EXPECT_EQ(ioremap(0xfffff000, 0x2000), null_ptr()); // wraps
	EXPECT_EQ(ioremap_wc(0xffffffff, 2), null_ptr());
}

OVTEST(ioremap, ram_only_as_normal_memory)
{
	mmtest::ram_in_boot_map in_map;
	struct page *page = alloc_page(GFP_KERNEL);
	phys_addr_t ram = PFN_PHYS(page_to_pfn(page));
	ovtest_capture_start();
	void __iomem *dev = ioremap(ram, PAGE_SIZE);
	ovtest_capture_stop();
	EXPECT_EQ(dev, null_ptr());
	EXPECT_LOGGED("arch/arm/mm/ioremap");

	void *wb = arch_memremap_wb(ram + 0x10, 0x20);
	ASSERT_TRUE(wb);
	EXPECT_EQ(reinterpret_cast<unsigned long>(wb) & ~PAGE_MASK, 0x10ul);
	EXPECT_EQ(pte_of(wb), pfn_pte(page_to_pfn(page), get_mem_type(MT_MEMORY_RW)->prot_pte));
	EXPECT_TRUE(arch_memremap_can_ram_remap(ram, PAGE_SIZE, 0));
	EXPECT_FALSE(arch_memremap_can_ram_remap(DEV, PAGE_SIZE, 0));
	iounmap(wb);
	EXPECT_EQ(find_vm_area(wb), null_ptr());
	__free_page(page);
}

OVTEST(ioremap, sections_when_aligned_pages_otherwise)
{
	settle();
	// 2 MiB at a 2 MiB boundary: one first-level pair of sections.
	void __iomem *big = ioremap(DEV, 2 * SECTION_SIZE);
	ASSERT_TRUE(big);
	unsigned long va = reinterpret_cast<unsigned long>(big);
	EXPECT_EQ(va & ~PGDIR_MASK, 0ul);
	const mem_type *dev = get_mem_type(MT_DEVICE);
	EXPECT_EQ(pmd_off_k(va)[0], DEV | dev->prot_sect);
	EXPECT_EQ(pmd_off_k(va)[1], (DEV + SECTION_SIZE) | dev->prot_sect);
	struct vm_struct *area = find_vm_area(big);
	ASSERT_TRUE(area);
	EXPECT_TRUE(area->flags & VM_ARM_SECTION_MAPPING);
	EXPECT_EQ(area->phys_addr, DEV);

	unsigned int seq = init_mm.context.vmalloc_seq;
	iounmap(big);
	EXPECT_EQ(pmd_off_k(va)[0], 0u);
	EXPECT_EQ(pmd_off_k(va)[1], 0u);
	EXPECT_NE(init_mm.context.vmalloc_seq, seq);
	EXPECT_EQ(find_vm_area(big), null_ptr());

	// 4 KiB with an offset: a page entry of the type's protection.
	void __iomem *small = ioremap_cache(DEV + 0x3010, 0x20);
	ASSERT_TRUE(small);
	EXPECT_EQ(reinterpret_cast<unsigned long>(small) & ~PAGE_MASK, 0x10ul);
	EXPECT_EQ(pte_of(small), (DEV + 0x3000) | get_mem_type(MT_DEVICE_CACHED)->prot_pte);
	EXPECT_FALSE(find_vm_area(small)->flags & VM_ARM_SECTION_MAPPING);
	EXPECT_TRUE(pte_of(small) & L_PTE_PRESENT);
	ovtest_capture_start();
	iounmap(small);
	ovtest_capture_stop();
	EXPECT_FALSE(ovtest_captured_contains("WARNING")); // a present entry went
	EXPECT_EQ(find_vm_area(small), null_ptr());
	settle();
}

OVTEST(ioremap, a_static_mapping_of_the_same_type_is_reused)
{
	static_map sm;
	void __iomem *uart = ioremap(static_map::PHYS + 0x12004, 0x20);
	EXPECT_EQ(reinterpret_cast<unsigned long>(uart), static_map::VIRT + 0x12004);
	EXPECT_TRUE(find_static_vm_vaddr(uart) != nullptr);
	iounmap(uart); // a static mapping stays
	EXPECT_TRUE(find_static_vm_vaddr(uart) != nullptr);

	// Another type, or a range running past the static one: a new area.
	void __iomem *wc = ioremap_wc(static_map::PHYS + 0x12000, 0x1000);
	ASSERT_TRUE(wc);
	EXPECT_NE(reinterpret_cast<unsigned long>(wc) & PAGE_MASK, static_map::VIRT + 0x12000);
	iounmap(wc);
	void __iomem *past = ioremap(static_map::PHYS + SECTION_SIZE - 0x1000, 0x2000);
	ASSERT_TRUE(past);
	EXPECT_TRUE(find_vm_area(past) != nullptr);
	iounmap(past);
	settle();
}

OVTEST(ioremap, pci_io_window)
{
	EXPECT_EQ(reinterpret_cast<unsigned long>(ioport_map(0x1000, 8)), 0xfee01000ul);
	EXPECT_EQ(reinterpret_cast<unsigned long>(ioport_map(0x123456, 8)), 0xfee23456ul);
	// A port address is not a mapping of its own: nothing is unmapped
	// (an unmap of an unknown area would complain).
	ovtest_capture_start();
	pci_iounmap(nullptr, ioport_map(0x1000, 8));
	ovtest_capture_stop();
	EXPECT_EQ(ovtest_captured()[0], '\0');

	EXPECT_EQ(pci_ioremap_io(0x10000, 0xf2010000), 0);
	EXPECT_EQ(pte_of(0xfee10000ul), 0xf2010000u | get_mem_type(MT_DEVICE)->prot_pte);
	EXPECT_EQ(pte_of(0xfee1f000ul), 0xf201f000u | get_mem_type(MT_DEVICE)->prot_pte);
	unmap_kernel_range(0xfee10000ul, 0x10000);
	EXPECT_BUG(pci_ioremap_io(0xf8000, 0xf2000000));
}
