// Stand-in for the generic clause-45 PHY operations until they are
// built: the driver record exists (so that attachment can bind it to a
// clause-45 PHY) but every operation is refused with -EOPNOTSUPP, so such
// a PHY never probes or negotiates.
#include <ovrin/errno.h>
#include <ovrin/phy.h>

extern "C" {

int genphy_c45_pma_read_abilities(struct phy_device *)
{
	return -EOPNOTSUPP;
}

int genphy_c45_config_aneg(struct phy_device *)
{
	return -EOPNOTSUPP;
}

int genphy_c45_restart_aneg(struct phy_device *)
{
	return -EOPNOTSUPP;
}

int genphy_c45_aneg_done(struct phy_device *)
{
	return -EOPNOTSUPP;
}

constinit struct phy_driver genphy_c45_driver = {
	.phy_id = 0xffffffff,
	.name = "Generic Clause 45 PHY",
	.phy_id_mask = 0xffffffff,
};

} // extern "C"
