// Stand-in for the cable-test reports of the ethtool netlink family until
// they are built: a cable test's result message is only counted.
#include <ovrin/errno.h>
#include <ovrin/ethtool.h>
#include <ovrin/netdevice.h>
#include "ethtool.h"

extern "C" {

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
