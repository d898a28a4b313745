// Devlink benchmarks: an instance request of the "devlink" family and its
// reply (DEVLINK_CMD_GET on the test instance: sent from a netlink socket,
// validated by the family's policy, the instance found by its names under
// devlink_mutex and its lock, the reply with its reload statistics built
// and read back); a trapped packet reported by the driver (the trap's and
// its group's counts, the trace event off).
#include "bench.h"
#include "../unit/net/genl_fixture.h"

#include <ovrin/devlink.h>
#include <ovrin/net_namespace.h>
#include <ovrin/string.h>
#include <ovrin/skbuff.h>
#include <tests/fixtures/devlink/devlink_objects.h>
#include <tests/fixtures/devlink/devlink_test.h>

namespace {

constexpr unsigned ROUNDS = 200;

} // namespace

OVTEST(bench, devlink_dev_get)
{
	struct devlink *dl = devlinktest::create(&init_net);
	ASSERT_TRUE(dl != nullptr);
	genltest::port p(4950);
	ASSERT_TRUE(p.sock != nullptr);
	alignas(4) u8 handle[64] = {};
	unsigned int len = 0;
	auto put = [&](int type, const char *s) {
		auto *a = reinterpret_cast<struct nlattr *>(handle + len);
		a->nla_type = u16(type);
		a->nla_len = u16(NLA_HDRLEN + strlen(s) + 1);
		memcpy(a + 1, s, strlen(s) + 1);
		len += NLA_ALIGN(a->nla_len);
	};
	put(DEVLINK_ATTR_BUS_NAME, "platform");
	put(DEVLINK_ATTR_DEV_NAME, "devlink-test.0");
	int err = p.request_payload(DEVLINK_GENL_NAME, DEVLINK_CMD_GET, 0, handle, len);
	unsigned int before = p.received();
	ovbench_start();
	for (unsigned i = 0; i < ROUNDS; i++)
		err |= p.request_payload(DEVLINK_GENL_NAME, DEVLINK_CMD_GET, i + 1, handle, len);
	ovbench_stop("devlink.dev_get", ROUNDS, "request");
	EXPECT_EQ(err, 0);
	EXPECT_EQ(p.received() - before, ROUNDS);
	p.close();
	devlinktest::destroy(dl);
}

OVTEST(bench, devlink_trap_report)
{
	struct devlink *dl = devlinkobj::create(&init_net);
	ASSERT_TRUE(dl != nullptr);
	struct sk_buff *skb = alloc_skb(128, GFP_KERNEL);
	ASSERT_TRUE(skb != nullptr);
	skb_put(skb, 64);
	// The context trap_init was given: the first trap's.
	void *ctx = dl->trap_list.next;
	constexpr unsigned int REPORTS = 2000;
	ovbench_start();
	for (unsigned i = 0; i < REPORTS; i++)
		devlink_trap_report(dl, skb, ctx, nullptr, nullptr);
	ovbench_stop("devlink.trap_report", REPORTS, "report");
	kfree_skb(skb);
	devlinkobj::destroy(dl);
}
