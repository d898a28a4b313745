// The managed BAR mapping table: one per function, each BAR mapped at most
// once, unmapped by hand or when the driver detaches; regions requested
// with their mappings all or none, and the other BARs' regions of
// "request all" given back when the mapping fails.
#include "pci_fixture.h"

#include <ovrin/errno.h>
#include <ovrin/ioport.h>
#include <ovrin/vmalloc.h>

using namespace pcitest;

namespace {

// Whether a memory BAR's mapping (a real one of the vmalloc space) is
// still there.
bool mapped(void __iomem *addr)
{
	return find_vm_area(const_cast<void *>(addr)) != nullptr;
}

// Two memory BARs, an I/O BAR and an empty one.
struct space {
	fake_space s;
	space()
	{
		s.add(0, 0)
			.endpoint(0x1234, 1)
			.bar(0, 0, 0x1000)
			.bar(1, 0, 0x1000)
			.bar(2, PCI_BASE_ADDRESS_SPACE_IO, 0x100);
	}
};

// The function, placed; whatever its managed records hold is undone at
// the end.
struct function : space {
	fake_host h{s};
	struct pci_dev *dev = nullptr;

	function()
	{
		h.assign();
		dev = h.dev(0, 0);
	}
	~function()
	{
		if (dev)
			devres_release_all(&dev->dev);
	}
	function(const function &) = delete;
	function &operator=(const function &) = delete;

	// Nothing holds the BAR's range.
	bool region_free(int bar)
	{
		resource_size_t start = pci_resource_start(dev, bar), len = pci_resource_len(dev, bar);
		struct resource *r = (pci_resource_flags(dev, bar) & IORES_TYPE_IO)
					     ? request_region(start, len, "probe")
					     : request_mem_region(start, len, "probe");
		if (!r)
			return false;
		if (pci_resource_flags(dev, bar) & IORES_TYPE_IO)
			release_region(start, len);
		else
			release_mem_region(start, len);
		return true;
	}
};

} // namespace

OVTEST(pcim_iomap, each_bar_mapped_once_and_unmapped_at_detach)
{
	function f;
	ASSERT_TRUE(f.dev != nullptr);
	void __iomem *const *tbl = pcim_iomap_table(f.dev);
	ASSERT_TRUE(tbl != nullptr);
	EXPECT_TRUE(pcim_iomap_table(f.dev) == tbl); // one per function
	for (int i = 0; i < PCIM_IOMAP_MAX; i++)
		EXPECT_TRUE(tbl[i] == nullptr);

	void __iomem *bar0 = pcim_iomap(f.dev, 0, 0);
	ASSERT_TRUE(bar0 != nullptr);
	EXPECT_TRUE(tbl[0] == bar0);
	EXPECT_TRUE(pcim_iomap(f.dev, 0, 0) == nullptr); // already mapped
	EXPECT_TRUE(tbl[0] == bar0);
	EXPECT_TRUE(mapped(bar0));

	void __iomem *bar1 = pcim_iomap(f.dev, 1, 0x100);
	ASSERT_TRUE(bar1 != nullptr);
	pcim_iounmap(f.dev, bar1);
	EXPECT_TRUE(tbl[1] == nullptr);
	EXPECT_FALSE(mapped(bar1));
	bar1 = pcim_iomap(f.dev, 1, 0);
	ASSERT_TRUE(bar1 != nullptr);
	// An I/O BAR is mapped in the port window.
	EXPECT_TRUE(pcim_iomap(f.dev, 2, 0) != nullptr);

	// An address the table never held is unmapped with a warning.
	static u8 stray;
	ovtest_capture_start();
	pcim_iounmap(f.dev, &stray);
	ovtest_capture_stop();
	EXPECT_LOGGED("WARNING");
	EXPECT_TRUE(tbl[0] == bar0 && tbl[1] == bar1);

	// Detach: every mapped memory BAR is unmapped, and the next driver
	// starts from an empty table.
	ASSERT_TRUE(mapped(bar0) && mapped(bar1));
	devres_release_all(&f.dev->dev);
	EXPECT_FALSE(mapped(bar0));
	EXPECT_FALSE(mapped(bar1));
	tbl = pcim_iomap_table(f.dev);
	ASSERT_TRUE(tbl != nullptr);
	for (int i = 0; i < PCIM_IOMAP_MAX; i++)
		EXPECT_TRUE(tbl[i] == nullptr);
}

OVTEST(pcim_iomap, regions_with_their_mappings_all_or_none)
{
	function f;
	ASSERT_TRUE(f.dev != nullptr);
	void __iomem *const *tbl = pcim_iomap_table(f.dev);
	ASSERT_TRUE(tbl != nullptr);

	ASSERT_EQ(pcim_iomap_regions(f.dev, 0x5, "t"), 0);
	EXPECT_TRUE(tbl[0] != nullptr && tbl[1] == nullptr && tbl[2] != nullptr);
	EXPECT_FALSE(f.region_free(0));
	EXPECT_TRUE(f.region_free(1));
	EXPECT_FALSE(f.region_free(2));
	void __iomem *bar0 = tbl[0];
	pcim_iounmap_regions(f.dev, 0x5);
	EXPECT_TRUE(tbl[0] == nullptr && tbl[2] == nullptr);
	EXPECT_FALSE(mapped(bar0));
	EXPECT_TRUE(f.region_free(0) && f.region_free(2));

	static const struct {
		const char *what;
		bool all; // pcim_iomap_regions_request_all
		int mask;
		int squat; // the BAR someone else holds, or -1
		int result;
	} rows[] = {
		{"an empty BAR after two good ones", false, 0xb, -1, -EINVAL},
		{"a BAR held elsewhere after a good one", false, 0x3, 1, -EBUSY},
		{"the mask's BAR held elsewhere: the others given back", true, 0x1, 0, -EBUSY},
		{"a BAR outside the mask held elsewhere", true, 0x1, 2, -EBUSY},
	};
	for (const auto &r : rows) {
		t->context = r.what;
		struct resource *held = nullptr;
		if (r.squat >= 0) {
			resource_size_t start = pci_resource_start(f.dev, r.squat),
					len = pci_resource_len(f.dev, r.squat);
			held = (pci_resource_flags(f.dev, r.squat) & IORES_TYPE_IO)
				       ? request_region(start, len, "squatter")
				       : request_mem_region(start, len, "squatter");
			ASSERT_TRUE(held != nullptr);
		}
		ovtest_capture_start();
		int ret = r.all ? pcim_iomap_regions_request_all(f.dev, r.mask, "t")
				: pcim_iomap_regions(f.dev, r.mask, "t");
		ovtest_capture_stop();
		EXPECT_EQ(ret, r.result);
		if (held) {
			resource_size_t start = pci_resource_start(f.dev, r.squat),
					len = pci_resource_len(f.dev, r.squat);
			if (pci_resource_flags(f.dev, r.squat) & IORES_TYPE_IO)
				release_region(start, len);
			else
				release_mem_region(start, len);
		}
		// Nothing is left mapped or held.
		for (int i = 0; i < 3; i++) {
			EXPECT_TRUE(tbl[i] == nullptr);
			EXPECT_TRUE(f.region_free(i));
		}
	}
	t->context = nullptr;

	// A BAR mapped already is not mapped again: its region goes back, and
	// so do the BARs before it.
	void __iomem *bar1 = pcim_iomap(f.dev, 1, 0);
	ASSERT_TRUE(bar1 != nullptr);
	EXPECT_EQ(pcim_iomap_regions(f.dev, 0x3, "t"), -ENOMEM);
	EXPECT_TRUE(tbl[0] == nullptr && tbl[1] == bar1);
	EXPECT_TRUE(f.region_free(0) && f.region_free(1));
	pcim_iounmap(f.dev, bar1);

	// Request all: the mask's BARs mapped, the others only held.
	ASSERT_EQ(pcim_iomap_regions_request_all(f.dev, 0x1, "t"), 0);
	EXPECT_TRUE(tbl[0] != nullptr && tbl[1] == nullptr && tbl[2] == nullptr);
	for (int i = 0; i < 3; i++)
		EXPECT_FALSE(f.region_free(i));
	pcim_iounmap_regions(f.dev, 0x1);
	pci_release_selected_regions(f.dev, 0x6);
	for (int i = 0; i < 3; i++)
		EXPECT_TRUE(f.region_free(i));
}
