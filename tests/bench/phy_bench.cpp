// MDIO and PHY benchmarks: a register read through the bus layer, over
// the test bus driver on the simulated SMI register (the unit's busy wait
// included) and over a bus that answers at once (the layer's own cost:
// lock, counters, trace branch); and one idle run of the state machine on
// a polled PHY whose link stays up (status read and re-arming).
#include "bench.h"
#include "../unit/drivers/net/phy/phy_fixture.h"

#include <tests/fixtures/mdio/smi_mdio.h>

OVTEST(bench, mdio_read)
{
	constexpr unsigned rounds = 200;
	phytest::model_is_up = true;
	phytest::layer_ready();
	struct mii_bus *smi =
		smi_mdio::create(reinterpret_cast<void __iomem *>(smi_mdio::SMI_PHYS), nullptr, nullptr, "bench-smi");
	BUG_ON(IS_ERR(smi));
	int v = 0;
	mdiobus_read(smi, 8, MII_BMSR);
	ovbench_start();
	for (unsigned i = 0; i < rounds; i++)
		v += mdiobus_read(smi, 8, MII_PHYSID1);
	ovbench_stop("mdio.mdiobus_read.smi", rounds, "read");
	ovbench_keep(v);
	smi_mdio::destroy(smi);

	phytest::fake_bus f;
	f.phy(1, 0x01410c00);
	BUG_ON(f.reg("bench-fake", ~0u));
	f.nlog = phytest::fake_bus::LOG; // no logging in the measured reads
	mdiobus_read(f.bus, 1, MII_BMSR);
	ovbench_start();
	for (unsigned i = 0; i < rounds; i++)
		v += mdiobus_read(f.bus, 1, MII_PHYSID1);
	ovbench_stop("mdio.mdiobus_read.layer", rounds, "read");
	ovbench_keep(v);
}

namespace {

void bench_adjust(struct net_device *)
{
}

} // namespace

OVTEST(bench, phy_state_machine_idle_poll)
{
	constexpr unsigned rounds = 100;
	phytest::model_is_up = true;
	phytest::layer_ready();
	phytest::fake_bus f;
	f.phy(2, 0x00c0ffee, 0x796d);
	f.regs[2][MII_LPA] = 0x45e1;
	f.regs[2][MII_STAT1000] = 0x0c00;
	BUG_ON(f.reg("bench-sm", ~(1u << 2)));
	f.nlog = phytest::fake_bus::LOG;
	struct phy_device *phy = mdiobus_get_phy(f.bus, 2);
	BUG_ON(!phy);
	BUG_ON(phy_attach_direct(nullptr, phy, 0, PHY_INTERFACE_MODE_GMII));
	phy->phy_link_change = [](struct phy_device *, bool) {};
	phy->adjust_link = bench_adjust;
	phy_start(phy);
	// Up and running: every run from here on finds the link as it was.
	phy_state_machine(&phy->state_queue.work);
	phy_state_machine(&phy->state_queue.work);
	BUG_ON(phy->state != PHY_RUNNING);
	ovbench_start();
	for (unsigned i = 0; i < rounds; i++)
		phy_state_machine(&phy->state_queue.work);
	ovbench_stop("phy.state_machine.idle_poll", rounds, "run");
	cancel_delayed_work_sync(&phy->state_queue);
	phy->state = PHY_HALTED;
	phy_detach(phy);
}
