// "pci=": words applied in table order with prefix matching, empty words
// skipped, unknown ones logged; sizes with suffixes; device specifiers in
// both forms; alignment requests for named functions; the resource
// alignment attribute; pin swizzling.
#include "pci_fixture.h"

#include <ovrin/errno.h>

using namespace pcitest;

namespace {

// The settings "pci=" changes, put back after each case.
struct saved_settings {
	int msi = pci_msi_enable;
	bool ari = pcie_ari_disabled, ats = pcie_ats_disabled;
	unsigned long bus = pci_hotplug_bus_size, mmio = pci_hotplug_mmio_size, pref = pci_hotplug_mmio_pref_size;
	enum pcie_bus_config_types mps = pcie_bus_config;
	char *align = resource_alignment_param, *acs = disable_acs_redir_param;
	~saved_settings()
	{
		pci_msi_enable = msi;
		pcie_ari_disabled = ari;
		pcie_ats_disabled = ats;
		pci_hotplug_bus_size = bus;
		pci_hotplug_mmio_size = mmio;
		pci_hotplug_mmio_pref_size = pref;
		pcie_bus_config = mps;
		resource_alignment_param = align;
		disable_acs_redir_param = acs;
	}
};

void setup(const char *value)
{
	static char buf[128];
	strscpy(buf, value, sizeof(buf));
	pci_setup(buf);
}

} // namespace

OVTEST(pci_options, words_in_order)
{
	{
		saved_settings keep;
		ovtest_capture_start();
		setup("nomsi,,noari");
		ovtest_capture_stop();
		EXPECT_EQ(pci_msi_enable, 0);
		EXPECT_TRUE(pcie_ari_disabled);
		EXPECT_FALSE(ovtest_captured_contains("Unknown option"));
	}
	{
		saved_settings keep;
		setup("hpbussize=0x100");
		EXPECT_EQ(pci_hotplug_bus_size, 1ul);
		setup("hpbussize=0x10");
		EXPECT_EQ(pci_hotplug_bus_size, 16ul);
	}
	{
		saved_settings keep;
		setup("hpmemsize=8M,hpmmioprefsize=4M");
		EXPECT_EQ(pci_hotplug_mmio_size, 8ul << 20);
		EXPECT_EQ(pci_hotplug_mmio_pref_size, 4ul << 20);
	}
	{
		// Prefix matching: "noatsx" is "noats"; "nomsix" is not "nomsi"
		// (an exact word) and is unknown.
		saved_settings keep;
		ovtest_capture_start();
		setup("noatsx,nomsix,pcie_bus_perf");
		ovtest_capture_stop();
		EXPECT_TRUE(pcie_ats_disabled);
		EXPECT_EQ(pci_msi_enable, 1);
		EXPECT_LOGGED("PCI: Unknown option `nomsix'\n");
		EXPECT_EQ(pcie_bus_config, PCIE_BUS_PERFORMANCE);
	}
}

OVTEST(pci_options, device_specifiers)
{
	fake_space s;
	s.add(0, PCI_DEVFN(0x1c, 0)).bridge(0x11ab, 0x7846);
	fake_fn &f = s.add(1, 0).endpoint(0x11ab, 0x0001);
	f.reg(PCI_SUBSYSTEM_VENDOR_ID) = 0x5678u << 16 | 0x1234;
	fake_host h(s);
	struct pci_dev *dev = h.dev(1, 0);
	ASSERT_TRUE(dev);
	struct row {
		const char *spec;
		int result;
		size_t consumed;
	} rows[] = {
		{"pci:11ab:0001", 1, 13},
		{"pci:11ab:0:1234:5678", 1, 20},
		{"pci:11ab:0:1234:9999", 0, 20},
		{"pci:0:2", 0, 7},
		{"pci:zz", -EINVAL, 0},
		{"0000:00:1c.0/00.0", 1, 17},
		{"00:1c.0/00.0;pci:1:1", 1, 12},
		{"00:1c.0/00.1", 0, 12},
		{"01:00.0", 1, 7},
		{"0001:01:00.0", 0, 12},
		{"01:00.0x", -EINVAL, 0}, // a trailing character is an error
		{"00:1c.0/00.0x", -EINVAL, 0},
	};
	for (const row &r : rows) {
		const char *end = nullptr;
		int ret = pci_dev_str_match(dev, r.spec, &end);
		EXPECT_EQ(ret, r.result);
		if (ret >= 0)
			EXPECT_EQ(static_cast<size_t>(end - r.spec), r.consumed);
	}
}

OVTEST(pci_options, resource_alignment_for_named_functions)
{
	saved_settings keep;
	fake_space s;
	s.add(0, 0).endpoint(0x1b4b, 0x0001).bar(0, 0, 0x1000).bar(1, 0, 0x200000);
	s.add(0, 8).endpoint(0x1234, 0x0001).bar(0, 0, 0x1000);
	static char param[] = "20@pci:1b4b:0:0:0";
	resource_alignment_param = param;
	fake_host h(s);
	struct pci_dev *named = h.dev(0, 0), *other = h.dev(0, 8);
	ASSERT_TRUE(named && other);
	EXPECT_EQ(resource_size(&named->resource[0]), 0x100000u); // grown to 1 MiB
	EXPECT_EQ(resource_size(&named->resource[1]), 0x200000u); // already larger
	EXPECT_EQ(resource_size(&other->resource[0]), 0x1000u);
	EXPECT_TRUE(named->resource[0].flags & IORES_UNSET);

	named->resource[0].end = 0xfff; // as it was read: the request again, said
	ovtest_capture_start();
	pci_reassigndev_resource_alignment(named);
	ovtest_capture_stop();
	EXPECT_LOGGED("BAR0 [mem size 0x00001000]: requesting alignment to 0x100000\n"); // unset: shown by size

	static char bad[] = "pci:zz";
	resource_alignment_param = bad;
	ovtest_capture_start();
	pci_reassigndev_resource_alignment(other);
	ovtest_capture_stop();
	EXPECT_LOGGED("PCI: Can't parse resource_alignment parameter: pci:zz\n");
	EXPECT_EQ(resource_size(&other->resource[0]), 0x1000u);
}

OVTEST(pci_options, resource_alignment_attribute_ends_with_one_line_feed)
{
	saved_settings keep;
	static char out[PAGE_SIZE];
	struct bus_attribute *attr = &bus_attr_resource_alignment;
	static const char *const forms[] = {"00:02.0", "00:02.0\n"};
	for (const char *written : forms) {
		resource_alignment_param = nullptr;
		EXPECT_EQ(attr->show(&pci_bus_type, out), 0);
		ssize_t n = attr->store(&pci_bus_type, written, strlen(written));
		EXPECT_EQ(n, static_cast<ssize_t>(strlen(written)));
		ssize_t got = attr->show(&pci_bus_type, out);
		ASSERT_EQ(got, 8);
		EXPECT_EQ(memcmp(out, "00:02.0\n", 8), 0);
		kfree(resource_alignment_param);
	}
}

OVTEST(pci_options, pin_swizzle)
{
	fake_space s;
	s.add(0, PCI_DEVFN(2, 0)).bridge(0x11ab, 0x7846);
	s.add(1, PCI_DEVFN(3, 0)).endpoint(0x1234, 1).set_byte(PCI_INTERRUPT_PIN, 1);
	s.add(1, PCI_DEVFN(4, 0)).endpoint(0x1234, 2).set_byte(PCI_INTERRUPT_PIN, 1);
	fake_host h(s);
	struct pci_dev *d3 = h.dev(1, PCI_DEVFN(3, 0)), *d4 = h.dev(1, PCI_DEVFN(4, 0));
	ASSERT_TRUE(d3 && d4);
	EXPECT_EQ(pci_swizzle_interrupt_pin(d3, 1), 4);
	EXPECT_EQ(pci_swizzle_interrupt_pin(d4, 1), 1);
	u8 pin = 1;
	EXPECT_EQ(pci_common_swizzle(d3, &pin), 2); // slot of the bridge on the root bus
	EXPECT_EQ(pin, 4);			    // INTD as the bridge sees it
	struct pci_dev *root = nullptr;
	EXPECT_EQ(pci_get_interrupt_pin(d4, &root), 1);
	EXPECT_EQ(root, h.dev(0, PCI_DEVFN(2, 0)));
}
