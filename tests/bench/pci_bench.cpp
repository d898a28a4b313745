// PCI benchmarks on the simulated board's PCIe port with its link up
// (run-bench brings it up): the Marvell controller's probe until its
// devices are announced (the scan through the port, the emulated root
// port, window and BAR assignment), and a configuration read of the
// endpoint behind the link through the core's accessor and the port's
// address and data registers; and the endpoint's configuration saved and
// restored (nothing changed, so no write needs retrying).
#include "bench.h"
#include "../unit/drivers/pci/mvebu_probe.h"

#include "../../drivers/pci/pci.h"

#include <ovrin/cred.h>
#include <ovrin/fs.h>
#include <ovrin/pci.h>

namespace {

constexpr unsigned reads = 256;

void pci_ready()
{
	ovbench_driver_model();
	static bool done;
	if (done)
		return;
	done = true;
	pcibus_class_init();
	pci_driver_init();
}

} // namespace

OVTEST(bench, pci)
{
	if (!pcitest::kirkwood_link_up()) {
		ovtest_printf("bench pci: the simulator's PCIe link is down, skipped\n");
		return;
	}
	pcitest::mvebu_probe p(pci_ready);
	ovbench_start();
	p.probe();
	ovbench_stop("pci.probe_to_announce", 1, "probe");
	ASSERT_TRUE(p.pdev && p.pdev->dev.driver);

	struct pci_bus *bus1 = pci_find_bus(0, 1);
	ASSERT_TRUE(bus1);
	u32 id = 0;
	ovbench_start();
	for (unsigned i = 0; i < reads; i++) {
		pci_bus_read_config_dword(bus1, 0, PCI_VENDOR_ID, &id);
		ovbench_keep(id);
	}
	ovbench_stop("pci.read_config_dword", reads, "read");
	EXPECT_EQ(id, 0x0066c0deu);

	struct pci_dev *ep = pci_get_slot(bus1, 0);
	ASSERT_TRUE(ep);
	ovbench_start();
	EXPECT_EQ(pci_save_state(ep), 0);
	pci_restore_state(ep);
	ovbench_stop("pci.save_restore_state", 1, "pair");

	// The whole header and capabilities through the "config" file, as
	// an opener with the administration right reads them.
	static struct file f;
	f.f_cred = current_cred();
	alignas(4) static char cfg[256]; // as a page buffer is
	ovbench_start();
	ssize_t n = pci_read_config(&f, &ep->dev.kobj, nullptr, cfg, 0, sizeof cfg);
	ovbench_stop("pci.sysfs_config_read", 1, "read");
	EXPECT_EQ(n, 256);
	EXPECT_EQ(u8(cfg[0]) | u8(cfg[1]) << 8, 0xc0de);
	pci_dev_put(ep);
}
