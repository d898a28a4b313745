// Stand-in for the netlink side of the device settings interface
// (ethtool) until it is built: change notifications and a cable test's
// result message are only counted (no netlink family sends them).
#include <ovrin/errno.h>
#include <ovrin/ethtool.h>
#include <ovrin/netdevice.h>
#include "ethtool.h"

extern "C" {

constinit struct stub_ethnl_ntf_record stub_ethnl_ntf;

void ethtool_notify(struct net_device *, unsigned int cmd, const void *)
{
	stub_ethnl_ntf.sent++;
	stub_ethnl_ntf.last_cmd = cmd;
}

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
