// PCI Express link services and tuning: payload sizes agreed by policy,
// read-request sizes the host refuses, bandwidth along the path, size
// checks, ACS answers for single- and multi-function endpoints, and
// AtomicOp requests only where the root port completes them.
#include "pci_fixture.h"

#include <ovrin/errno.h>

using namespace pcitest;

namespace {

// A root port (Device Capabilities payload code rp_mpss, Device Control
// payload code rp_mps) with an endpoint (code ep_mpss) below it; their
// Device Control, Link Control 2 and Device Control 2 writable.
void root_port_and_endpoint(fake_space &s, u32 rp_mpss, u32 rp_mps, u32 ep_mpss)
{
	fake_fn &rp = s.add(0, 0).bridge(0x11ab, 0x7846).pcie(PCI_EXP_TYPE_ROOT_PORT);
	fake_fn &ep = s.add(1, 0).endpoint(0x1234, 0x0080).pcie(PCI_EXP_TYPE_ENDPOINT);
	rp.reg(0x44) = rp_mpss;
	rp.reg(0x48) = rp_mps << 5;
	ep.reg(0x44) = ep_mpss;
	fake_fn *both[] = {&rp, &ep};
	for (fake_fn *f : both) {
		f->wmask[0x48 / 4] = 0x7ff0;
		f->wmask[0x68 / 4] = 0xffff;
	}
}

struct policy_guard {
	enum pcie_bus_config_types was = pcie_bus_config;
	explicit policy_guard(enum pcie_bus_config_types p) { pcie_bus_config = p; }
	~policy_guard() { pcie_bus_config = was; }
};

} // namespace

OVTEST(pci_payload, policies)
{
	struct row {
		enum pcie_bus_config_types policy;
		u32 rp_mpss, rp_mps, ep_mpss;
		int rp_after, ep_after;
		const char *log;
	} rows[] = {
		// The root port comes down to what its endpoint can take.
		{PCIE_BUS_DEFAULT, 2, 2, 1, 256, 256,
		 "Upstream bridge's Max Payload Size set to 256 (was 512, max 512)"},
		// A switch or a port that can take less: the endpoint follows it.
		{PCIE_BUS_DEFAULT, 2, 1, 3, 256, 256, "Max Payload Size set to 256 (was 128, max 1024)"},
		{PCIE_BUS_SAFE, 2, 0, 1, 256, 256, "Max Payload Size set to  256/ 256 (was  128), Max Read Rq  128"},
		{PCIE_BUS_PERFORMANCE, 1, 0, 3, 256, 256,
		 "Max Payload Size set to  256/1024 (was  128), Max Read Rq  256"},
		{PCIE_BUS_TUNE_OFF, 2, 2, 1, 512, 128, "Max Payload Size 128, but upstream 0000:00:00.0 set to 512"},
	};
	for (const row &r : rows) {
		policy_guard p(r.policy);
		fake_space s;
		root_port_and_endpoint(s, r.rp_mpss, r.rp_mps, r.ep_mpss);
		ovtest_capture_start();
		fake_host h(s);
		pcie_bus_configure_settings(h.dev(0, 0)->subordinate);
		ovtest_capture_stop();
		EXPECT_EQ(pcie_get_mps(h.dev(0, 0)), r.rp_after);
		EXPECT_EQ(pcie_get_mps(h.dev(1, 0)), r.ep_after);
		EXPECT_LOGGED(r.log);
	}
}

OVTEST(pci_payload, read_request_refused_by_the_host_halves_to_128)
{
	policy_guard p(PCIE_BUS_PERFORMANCE);
	fake_space s;
	root_port_and_endpoint(s, 2, 0, 2);
	fake_host h(s, false);
	h.bridge()->no_inc_mrrs = 1; // the current 128 is the most it takes
	pci_scan_root_bus_bridge(h.bridge());
	struct pci_dev *ep = h.dev(1, 0);
	ASSERT_TRUE(ep);
	ovtest_capture_start();
	pcie_bus_configure_settings(h.dev(0, 0)->subordinate);
	ovtest_capture_stop();
	EXPECT_LOGGED("can't set Max_Read_Request_Size to 512; max is 128");
	EXPECT_LOGGED("can't set Max_Read_Request_Size to 256; max is 128");
	EXPECT_EQ(pcie_get_readrq(ep), 128);
	EXPECT_FALSE(ovtest_captured_contains("unable to be configured"));

	EXPECT_EQ(pcie_set_readrq(ep, 300), -EINVAL);
	h.bridge()->no_inc_mrrs = 0;
	EXPECT_EQ(pcie_set_readrq(ep, 4096), 0); // clamped to the payload size
	EXPECT_EQ(pcie_get_readrq(ep), 512);
	EXPECT_EQ(pcie_set_mps(ep, 1024), -EINVAL); // beyond what it supports
	EXPECT_EQ(pcie_set_mps(ep, 384), -EINVAL);
}

OVTEST(pci_link, bandwidth_along_the_path)
{
	fake_space s;
	fake_fn &rp = s.add(0, 0).bridge(0x11ab, 0x7846).pcie(PCI_EXP_TYPE_ROOT_PORT);
	fake_fn &ep = s.add(1, 0).endpoint(0x1234, 0x0081).pcie(PCI_EXP_TYPE_ENDPOINT);
	ep.reg(0x40 + PCI_EXP_LNKCAP) = 0x43;		 // x4, 8.0 GT/s
	ep.reg(0x40 + PCI_EXP_LNKCAP2) = 0x0e;		 // 2.5, 5.0, 8.0 GT/s
	ep.reg(0x40 + PCI_EXP_LNKCTL) = u32(0x43) << 16; // running x4 at 8.0 GT/s
	rp.reg(0x40 + PCI_EXP_LNKCTL) = u32(0x43) << 16;
	fake_host h(s);
	struct pci_dev *dev = h.dev(1, 0);
	ASSERT_TRUE(dev);
	enum pci_bus_speed speed;
	enum pcie_link_width width;
	EXPECT_EQ(pcie_bandwidth_capable(dev, &speed, &width), 31504u);
	ovtest_capture_start();
	pcie_print_link_status(dev);
	ovtest_capture_stop();
	EXPECT_LOGGED("31.504 Gb/s available PCIe bandwidth (8.0 GT/s PCIe x4 link)\n");

	rp.reg(0x40 + PCI_EXP_LNKCTL) = u32(0x11) << 16; // the port runs x1 at 2.5 GT/s
	ovtest_capture_start();
	pcie_report_downtraining(dev);
	ovtest_capture_stop();
	EXPECT_LOGGED("2.000 Gb/s available PCIe bandwidth, limited by 2.5 GT/s PCIe x1 link at 0000:00:00.0 "
		      "(capable of 31.504 Gb/s with 8.0 GT/s PCIe x4 link)\n");

	ep.reg(0x40 + PCI_EXP_LNKCAP2) = 0;
	ep.reg(0x40 + PCI_EXP_LNKCAP) = 0x43; // code 3 without the vector: unknown
	EXPECT_EQ(pcie_get_speed_cap(dev), PCI_SPEED_UNKNOWN);
	EXPECT_EQ(pci_rebar_get_current_size(dev, 0), -ENOTSUPP);
}

OVTEST(pci_acs, single_function_endpoints_are_isolated)
{
	fake_space s;
	s.add(0, 0).bridge(0x11ab, 0x7846).pcie(PCI_EXP_TYPE_ROOT_PORT);
	s.add(1, 0).endpoint(0x1234, 0x0082).pcie(PCI_EXP_TYPE_ENDPOINT);
	fake_host h(s);
	struct pci_dev *rp = h.dev(0, 0), *ep = h.dev(1, 0);
	ASSERT_TRUE(rp && ep);
	u16 flags = PCI_ACS_SV | PCI_ACS_RR | PCI_ACS_CR | PCI_ACS_UF;
	EXPECT_TRUE(pci_acs_enabled(ep, flags));
	ep->multifunction = 1;
	EXPECT_FALSE(pci_acs_enabled(ep, flags)); // a sibling could reach it
	ep->multifunction = 0;
	EXPECT_FALSE(pci_acs_path_enabled(ep, nullptr, flags)); // the root port has no ACS
	EXPECT_TRUE(pci_acs_path_enabled(ep, ep, flags));
}

OVTEST(pci_atomics, routed_only_to_a_completing_root_port)
{
	fake_space s;
	root_port_and_endpoint(s, 0, 0, 0);
	s.find(0, 0)->reg(0x40 + PCI_EXP_DEVCAP2) = PCI_EXP_DEVCAP2_ATOMIC_COMP32 | PCI_EXP_DEVCAP2_ATOMIC_COMP64;
	fake_host h(s);
	struct pci_dev *rp = h.dev(0, 0), *ep = h.dev(1, 0);
	ASSERT_TRUE(rp && ep);
	fake_fn &f = *s.find(1, 0);
	u32 before = f.reg(0x68);
	EXPECT_EQ(pci_enable_atomic_ops_to_root(ep, PCI_EXP_DEVCAP2_ATOMIC_COMP64 | PCI_EXP_DEVCAP2_ATOMIC_COMP128),
		  -EINVAL);
	EXPECT_EQ(f.reg(0x68), before);
	EXPECT_EQ(pci_enable_atomic_ops_to_root(rp, PCI_EXP_DEVCAP2_ATOMIC_COMP32), -EINVAL); // not an endpoint
	EXPECT_EQ(pci_enable_atomic_ops_to_root(ep, PCI_EXP_DEVCAP2_ATOMIC_COMP64), 0);
	EXPECT_EQ(f.reg(0x68) & PCI_EXP_DEVCTL2_ATOMIC_REQ, u32(PCI_EXP_DEVCTL2_ATOMIC_REQ));
}
