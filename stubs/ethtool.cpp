// Stand-in for the device settings interface (ethtool) until it is
// built: every table passes the registration check, the default table
// is empty, the link of a running device is up, only software time
// stamps exist, SIOCETHTOOL requests are not served, the PHY layer's
// operations are kept for no reader, and a cable test's result message is
// only counted (no netlink family sends it).
#include <ovrin/errno.h>
#include <ovrin/ethtool.h>
#include <ovrin/export.h>
#include <ovrin/netdevice.h>
#include "ethtool.h"

extern "C" {

constinit const struct ethtool_ops default_ethtool_ops = {};

int ethtool_check_ops(const struct ethtool_ops *)
{
	return 0;
}

int dev_ethtool(struct net *, struct ifreq *, user_ptr<void>)
{
	return -EOPNOTSUPP;
}

u32 ethtool_op_get_link(struct net_device *dev)
{
	return netif_carrier_ok(dev) ? 1 : 0;
}

constinit const struct ethtool_phy_ops *ethtool_phy_ops;

void ethtool_set_ethtool_phy_ops(const struct ethtool_phy_ops *ops)
{
	ethtool_phy_ops = ops;
}

int ethtool_op_get_ts_info(struct net_device *, struct ethtool_ts_info *)
{
	return 0;
}
EXPORT_SYMBOL(ethtool_op_get_ts_info);

constinit struct stub_ethnl_cable_record stub_ethnl_cable;

int ethnl_cable_test_alloc(struct phy_device *, u8 cmd)
{
	if (stub_ethnl_cable.fail_alloc) {
		int err = stub_ethnl_cable.fail_alloc;
		stub_ethnl_cable.fail_alloc = 0;
		return err;
	}
	stub_ethnl_cable.allocated++;
	stub_ethnl_cable.last_cmd = cmd;
	return 0;
}

void ethnl_cable_test_free(struct phy_device *)
{
	stub_ethnl_cable.dropped++;
}

void ethnl_cable_test_finished(struct phy_device *)
{
	stub_ethnl_cable.sent++;
}

} // extern "C"
