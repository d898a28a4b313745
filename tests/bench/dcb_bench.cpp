// DCB benchmark: dcb_getapp's look-up of an application among 32 entries
// of the device (the last added is found first, so the one asked for is
// the oldest: the whole list is walked).
#include "bench.h"

#include <ovrin/dcbnl.h>
#include <ovrin/net_namespace.h>
#include <ovrin/netdevice.h>
#include <tests/fixtures/netsim/netsim.h>

namespace {

constexpr unsigned ROUNDS = 256;
constexpr u16 ENTRIES = 32;

} // namespace

OVTEST(bench, dcb_getapp_32)
{
	struct net_device *dev = netsim::create(&init_net);
	ASSERT_TRUE(dev != nullptr);
	dcbnl_init();
	for (u16 i = 0; i < ENTRIES; i++) {
		struct dcb_app a = {.selector = IEEE_8021QAZ_APP_SEL_DSCP, .priority = u8(1 + i % 7), .protocol = i};
		ASSERT_EQ(dcb_ieee_setapp(dev, &a), 0);
	}
	struct dcb_app oldest = {.selector = IEEE_8021QAZ_APP_SEL_DSCP, .priority = 0, .protocol = 0};
	unsigned int sum = 0;
	ovbench_start();
	for (unsigned i = 0; i < ROUNDS; i++)
		sum += dcb_getapp(dev, &oldest);
	ovbench_stop("dcb.getapp_32", ROUNDS, "look-up");
	ovbench_keep(sum);
	EXPECT_EQ(sum, ROUNDS);
	netsim::destroy(dev);
}
