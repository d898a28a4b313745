// Offload of filter blocks: devices bound to a shared block through
// their drivers' callbacks, the counters of elements in hardware, the
// refusals of devices that cannot offload, and the replay of existing
// elements to a driver that binds later.
#include "tc_fixture.h"

#include <ovrin/errno.h>
#include <ovrin/flow_offload.h>
#include <ovrin/pkt_cls.h>
#include <tests/fixtures/netsim/netsim.h>
#include <tests/fixtures/tc/tc_test.h>
#include <uapi/ovrin/if_ether.h>

using namespace tctest;

namespace {

constexpr u32 H1 = 0x10000;
constexpr u32 BLOCK = 31;

// A driver: its callbacks, how many calls they took, what they answer.
struct driver {
	struct list_head cbs;
	unsigned int calls;
	int answer;
};

driver drivers[3];
struct net_device *driver_dev[3];

driver *driver_of(struct net_device *dev)
{
	for (int i = 0; i < 3; i++)
		if (driver_dev[i] == dev)
			return &drivers[i];
	return nullptr;
}

int driver_cb(int type, void *, void *cb_priv)
{
	auto *d = static_cast<driver *>(cb_priv);
	if (type != tc_test::TCCLS_SETUP)
		return -EOPNOTSUPP;
	d->calls++;
	return d->answer;
}

int driver_setup_tc(struct net_device *dev, int type, void *type_data)
{
	if (type != TC_SETUP_BLOCK)
		return -EOPNOTSUPP;
	driver *d = driver_of(dev);
	return flow_block_cb_setup_simple(static_cast<struct flow_block_offload *>(type_data), &d->cbs, driver_cb, d, d,
					  false);
}

// A netsim with a tcclass root, that may offload, and owns the shared
// block while it lives.
struct owner : tc_sim {
	struct Qdisc *q = nullptr;
	struct tcf_block *block = nullptr;
	struct tcf_proto *head = nullptr;
	struct tcf_block_ext_info ei = {};
	driver *drv = nullptr;
	int bind_err = 1;
	struct netlink_ext_ack extack = {};

	owner(int which, bool offloads, bool hw_tc = true, int answer = 0)
	{
		tc_test::register_kinds();
		if (!dev || add(TC_H_ROOT, H1, "tcclass"))
			return;
		q = root();
		if (offloads) {
			drv = &drivers[which];
			INIT_LIST_HEAD(&drv->cbs);
			drv->calls = 0;
			drv->answer = answer;
			driver_dev[which] = dev;
			netsim::priv_of(dev)->setup_tc = driver_setup_tc;
		}
		if (hw_tc)
			dev->features |= NETIF_F_HW_TC;
		ei.chain_head_change = [](struct tcf_proto *tp, void *priv) {
			*static_cast<struct tcf_proto **>(priv) = tp;
		};
		ei.chain_head_change_priv = &head;
		ei.block_index = BLOCK;
		ovrin::rtnl_guard rtnl;
		bind_err = tcf_block_get_ext(&block, q, &ei, &extack);
	}
	~owner()
	{
		if (!q)
			return;
		{
			ovrin::rtnl_guard rtnl;
			if (!bind_err)
				tcf_block_put_ext(block, q, &ei);
		}
		tc_req req(RTM_DELQDISC, 0, dev->ifindex, TC_H_ROOT, H1);
		talk(req);
		if (drv)
			driver_dev[drv - drivers] = nullptr;
	}
};

// An element as a classifier keeps it: flags and device count.
struct element {
	u32 flags = 0;
	unsigned int in_hw = 0;
};

struct bare_tp {
	struct tcf_proto tp = {};
	bare_tp()
	{
		static const struct tcf_proto_ops ops = {.kind = "bare"};
		tp.ops = &ops;
		spin_lock_init(&tp.lock);
	}
};

} // namespace

OVTEST(cls_offload, an_element_in_two_devices_counts_once_for_the_block)
{
	owner a(0, true), b(1, true);
	ASSERT_TRUE(a.q && b.q);
	ASSERT_EQ(a.bind_err, 0);
	ASSERT_EQ(b.bind_err, 0);
	struct tcf_block *block = a.block;
	EXPECT_EQ(block->nooffloaddevcnt, 0U);
	bare_tp tp;
	element e;
	ASSERT_EQ(tc_setup_cb_add(block, &tp.tp, tc_test::TCCLS_SETUP, &e, true, &e.flags, &e.in_hw, false), 0);
	EXPECT_EQ(e.in_hw, 2U);
	EXPECT_TRUE(e.flags & CLS_FLAG_IN_HW);
	EXPECT_EQ(atomic_read(&block->offloadcnt), 1);
	EXPECT_EQ(drivers[0].calls, 1U);
	EXPECT_EQ(drivers[1].calls, 1U);

	// A second element, refused by one driver: in one device.
	element f;
	drivers[1].answer = -ENOSPC;
	EXPECT_EQ(tc_setup_cb_add(block, &tp.tp, tc_test::TCCLS_SETUP, &f, false, &f.flags, &f.in_hw, false), 0);
	EXPECT_EQ(f.in_hw, 1U);
	EXPECT_EQ(atomic_read(&block->offloadcnt), 2);
	// All or nothing: the refusal is the answer, and nothing counts.
	element g;
	EXPECT_EQ(tc_setup_cb_add(block, &tp.tp, tc_test::TCCLS_SETUP, &g, true, &g.flags, &g.in_hw, false), -ENOSPC);
	EXPECT_EQ(g.in_hw, 0U);
	drivers[1].answer = 0;

	EXPECT_EQ(tc_setup_cb_destroy(block, &tp.tp, tc_test::TCCLS_SETUP, &f, false, &f.flags, &f.in_hw, false), 0);
	EXPECT_EQ(tc_setup_cb_destroy(block, &tp.tp, tc_test::TCCLS_SETUP, &e, false, &e.flags, &e.in_hw, false), 0);
	EXPECT_EQ(e.in_hw, 0U);
	EXPECT_FALSE(e.flags & CLS_FLAG_IN_HW);
	EXPECT_EQ(atomic_read(&block->offloadcnt), 0);
}

OVTEST(cls_offload, devices_that_cannot_offload)
{
	owner a(0, true);
	ASSERT_TRUE(a.q != nullptr);
	ASSERT_EQ(a.bind_err, 0);
	struct tcf_block *block = a.block;
	element e;
	bare_tp tp;
	{
		// One that does not offload joins an empty block: counted.
		owner plain(1, false);
		ASSERT_EQ(plain.bind_err, 0);
		EXPECT_EQ(block->nooffloaddevcnt, 1U);
		// All or nothing is refused before any driver is asked.
		EXPECT_EQ(tc_setup_cb_add(block, &tp.tp, tc_test::TCCLS_SETUP, &e, true, &e.flags, &e.in_hw, false),
			  -EOPNOTSUPP);
		EXPECT_EQ(drivers[0].calls, 0U);
		EXPECT_EQ(tc_setup_cb_add(block, &tp.tp, tc_test::TCCLS_SETUP, &e, false, &e.flags, &e.in_hw, false),
			  0);
		EXPECT_EQ(e.in_hw, 1U);
	}
	EXPECT_EQ(block->nooffloaddevcnt, 0U);

	// With an element in hardware, neither a device that does not
	// offload nor one with offload switched off may join.
	{
		owner plain(1, false);
		EXPECT_EQ(plain.bind_err, -EOPNOTSUPP);
	}
	{
		owner off(2, true, false);
		EXPECT_EQ(off.bind_err, -EOPNOTSUPP);
		EXPECT_STREQ(off.extack._msg, "Bind to offloaded block failed as dev has offload disabled");
	}
	EXPECT_EQ(block->nooffloaddevcnt, 0U);
	tc_setup_cb_destroy(block, &tp.tp, tc_test::TCCLS_SETUP, &e, false, &e.flags, &e.in_hw, false);
}

namespace {

// A tccls element of the shared block made by a filter request (mark =
// handle, prio 1): the request's error.
noinline int add_element(owner &o, u32 handle, u32 flags)
{
	tc_req req(RTM_NEWTFILTER, NLM_F_CREATE, int(TCM_IFINDEX_MAGIC_BLOCK), BLOCK, handle);
	reinterpret_cast<struct tcmsg *>(req.buf + NLMSG_HDRLEN)->tcm_info = TC_H_MAKE(1U << 16, u32(htons(ETH_P_IP)));
	req.kind("tccls");
	size_t opts = req.open(TCA_OPTIONS);
	req.u32_(tc_test::TCCLS_MARK, handle);
	req.u32_(tc_test::TCCLS_FLAGS, flags);
	req.close_nest(opts);
	return o.talk(req);
}

struct tc_test::tccls_elem *element_of(struct tcf_block *block, u32 handle)
{
	struct tcf_proto *tp = block->chain0.chain ? block->chain0.chain->filter_chain : nullptr;
	return tp ? static_cast<struct tc_test::tccls_elem *>(tp->ops->get(tp, handle)) : nullptr;
}

} // namespace

OVTEST(cls_offload, elements_are_replayed_to_a_device_that_binds_later)
{
	owner a(0, true);
	ASSERT_TRUE(a.q != nullptr);
	ASSERT_EQ(a.bind_err, 0);
	ASSERT_EQ(add_element(a, 1, 0), 0);
	struct tc_test::tccls_elem *e = element_of(a.block, 1);
	ASSERT_TRUE(e != nullptr);
	EXPECT_EQ(e->in_hw_count, 1U);
	EXPECT_EQ(drivers[0].calls, 1U);
	{
		owner b(1, true);
		ASSERT_EQ(b.bind_err, 0);
		EXPECT_EQ(drivers[1].calls, 1U);
		EXPECT_EQ(e->in_hw_count, 2U);
		EXPECT_EQ(atomic_read(&a.block->offloadcnt), 1);
	}
	// Leaving, the device's copies are taken back.
	EXPECT_EQ(e->in_hw_count, 1U);

	// An element only in hardware: a device that refuses it cannot join,
	// and what it was given is taken back.
	ASSERT_EQ(add_element(a, 2, CLS_FLAG_SKIP_SW), 0);
	struct tc_test::tccls_elem *hw_only = element_of(a.block, 2);
	ASSERT_TRUE(hw_only != nullptr);
	EXPECT_EQ(hw_only->in_hw_count, 1U);
	{
		owner c(2, true, true, -ENOSPC);
		EXPECT_EQ(c.bind_err, -ENOSPC);
		EXPECT_TRUE(list_empty(&drivers[2].cbs));
	}
	EXPECT_EQ(e->in_hw_count, 1U);
	EXPECT_EQ(hw_only->in_hw_count, 1U);
}
