// PME on the simulated board's endpoint (the run "unit.sim.pcie", whose
// endpoint signals PME from D0 and D3hot and raises PME_Status on a write
// of 1 to its configuration register 0xf0): arming sets PME_En and puts the function on the
// poll list, a poll clears a raised PME_Status and disarms PME, a status
// raised without PME_En is cleared but not reported.
#include "pci_fixture.h"
#include "mvebu_probe.h"

using namespace pcitest;

OVTEST(pci_sim, a_raised_pme_is_polled_cleared_and_disarmed)
{
	if (!kirkwood_link_up())
		return;
	mvebu_probe p(pcitest::ready);
	p.probe();
	ASSERT_TRUE(p.pdev && p.pdev->dev.driver);
	struct pci_bus *bus1 = pci_find_bus(0, 1);
	ASSERT_TRUE(bus1);
	struct pci_dev *ep = pci_get_slot(bus1, 0);
	ASSERT_TRUE(ep && ep->pm_cap);
	ASSERT_TRUE(pci_pme_capable(ep, PCI_D3hot));
	ASSERT_TRUE(ep->pme_poll);
	// Enabling brings the root port above it to D0, where polling reaches
	// the function.
	ASSERT_EQ(pci_enable_device(ep), 0);
	auto pmcsr = [ep] {
		u16 v = 0;
		pci_read_config_word(ep, ep->pm_cap + PCI_PM_CTRL, &v);
		return v;
	};
	auto raise = [ep] { pci_write_config_dword(ep, 0xf0, 1); };

	pci_pme_active(ep, true);
	EXPECT_EQ(pmcsr() & (PCI_PM_CTRL_PME_ENABLE | PCI_PM_CTRL_PME_STATUS), PCI_PM_CTRL_PME_ENABLE);
	pci_pme_list_scan(nullptr);
	EXPECT_EQ(pmcsr() & PCI_PM_CTRL_PME_ENABLE, PCI_PM_CTRL_PME_ENABLE); // nothing raised: still armed
	raise();
	EXPECT_EQ(pmcsr() & PCI_PM_CTRL_PME_STATUS, PCI_PM_CTRL_PME_STATUS);
	pci_pme_list_scan(nullptr);
	EXPECT_EQ(pmcsr() & (PCI_PM_CTRL_PME_ENABLE | PCI_PM_CTRL_PME_STATUS), 0);

	// Raised with PME off: cleared, not reported.
	raise();
	EXPECT_FALSE(pci_check_pme_status(ep));
	EXPECT_EQ(pmcsr() & PCI_PM_CTRL_PME_STATUS, 0);
	EXPECT_FALSE(pci_check_pme_status(ep));

	// Armed and raised: reported once.
	pci_pme_active(ep, true);
	raise();
	EXPECT_TRUE(pci_check_pme_status(ep));
	EXPECT_FALSE(pci_check_pme_status(ep));
	pci_pme_active(ep, false);
	pci_pme_active(ep, false); // not on the list any more: only PMCSR changes
	EXPECT_EQ(pmcsr() & PCI_PM_CTRL_PME_ENABLE, 0);

	pci_disable_device(ep);
	pci_dev_put(ep);
}
