// Devlink ports: registration, the port messages, type changes, split and
// unsplit with their refusals, the function address, the type warning,
// and the names the network device layer takes from a port.
#include "devlink_fixture.h"

#include <ovrin/rtnetlink.h>
#include <ovrin/workqueue.h>
#include <tests/fixtures/netsim/netsim.h>

namespace {

using namespace dltest;

struct devlink_port *port_of(struct devlink *dl, unsigned int index)
{
	struct devlink_port *p;
	list_for_each_entry(p, &dl->port_list, list)
		if (p->index == index)
			return p;
	return nullptr;
}

OVTEST(devlink_port, physical_port_names_and_their_buffers)
{
	instance in;
	ASSERT_TRUE(in.dl != nullptr);
	struct devlinktest::port *p = devlinktest::spare_port(in.dl);
	ASSERT_TRUE(p != nullptr);
	struct net_device *dev = devlinktest::port_netdev(&p->dl);
	ASSERT_TRUE(dev != nullptr);
	const struct {
		enum devlink_port_flavour flavour;
		bool split, external;
		u32 a, b, c; // number, subport | controller, pf, vf
		size_t len;
		int err;
		const char *name;
	} rows[] = {
		{DEVLINK_PORT_FLAVOUR_PHYSICAL, false, false, 3, 1, 0, 16, 0, "p3"},
		{DEVLINK_PORT_FLAVOUR_PHYSICAL, true, false, 3, 1, 0, 16, 0, "p3s1"},
		{DEVLINK_PORT_FLAVOUR_PHYSICAL, true, false, 3, 1, 0, 5, 0, "p3s1"},
		{DEVLINK_PORT_FLAVOUR_PHYSICAL, true, false, 3, 1, 0, 4, -EINVAL, nullptr},
		{DEVLINK_PORT_FLAVOUR_PCI_PF, false, false, 1, 2, 0, 16, 0, "pf2"},
		{DEVLINK_PORT_FLAVOUR_PCI_PF, false, true, 1, 2, 0, 16, 0, "c1pf2"},
		{DEVLINK_PORT_FLAVOUR_PCI_VF, false, true, 1, 0, 5, 16, 0, "c1pf0vf5"},
		{DEVLINK_PORT_FLAVOUR_PCI_VF, false, true, 1, 0, 5, 4, -EINVAL, nullptr},
		{DEVLINK_PORT_FLAVOUR_PCI_VF, false, true, 1, 0, 5, 2, -EINVAL, nullptr},
		{DEVLINK_PORT_FLAVOUR_PCI_VF, false, false, 1, 0, 5, 16, 0, "pf0vf5"},
		{DEVLINK_PORT_FLAVOUR_VIRTUAL, false, false, 0, 0, 0, 16, -EOPNOTSUPP, nullptr},
		{DEVLINK_PORT_FLAVOUR_CPU, false, false, 0, 0, 0, 16, -EINVAL, nullptr},
		{DEVLINK_PORT_FLAVOUR_UNUSED, false, false, 0, 0, 0, 16, -EINVAL, nullptr},
	};
	for (const auto &r : rows) {
		p->dl = {};
		p->dl.attrs.flavour = r.flavour;
		p->dl.attrs.split = r.split;
		p->dl.attrs.phys.port_number = r.a;
		p->dl.attrs.phys.split_subport_number = r.b;
		if (r.flavour == DEVLINK_PORT_FLAVOUR_PCI_PF)
			devlink_port_attrs_pci_pf_set(&p->dl, r.a, u16(r.b), r.external);
		else if (r.flavour == DEVLINK_PORT_FLAVOUR_PCI_VF)
			devlink_port_attrs_pci_vf_set(&p->dl, r.a, u16(r.b), u16(r.c), r.external);
		else
			devlink_port_attrs_set(&p->dl, &p->dl.attrs);
		char name[16] = {};
		warnings w;
		int err;
		{
			ovrin::rtnl_guard rtnl;
			err = devlink_compat_phys_port_name_get(dev, name, r.len);
		}
		if (err != r.err || (r.name && strcmp(name, r.name)))
			ovtest_printf("  row %d: %d \"%s\"\n", int(&r - rows), err, name);
		EXPECT_EQ(err, r.err);
		if (r.name)
			EXPECT_STREQ(name, r.name);
		// Switch CPU, DSA and unused ports should never be asked.
		EXPECT_EQ(w.seen(), r.flavour == DEVLINK_PORT_FLAVOUR_CPU || r.flavour == DEVLINK_PORT_FLAVOUR_UNUSED);
	}
	// Without attributes, or without a devlink port at all.
	p->dl = {};
	char name[16];
	{
		ovrin::rtnl_guard rtnl;
		EXPECT_EQ(devlink_compat_phys_port_name_get(dev, name, sizeof name), -EOPNOTSUPP);
	}
	struct netdev_phys_item_id id;
	EXPECT_EQ(devlink_compat_switch_id_get(dev, &id), -EOPNOTSUPP);
	// The switch id of a port with one.
	struct devlink_port *port0 = port_of(in.dl, 0);
	*static_cast<struct devlink_port **>(netdev_priv(dev)) = port0;
	ASSERT_EQ(devlink_compat_switch_id_get(dev, &id), 0);
	EXPECT_EQ(id.id_len, 4);
	EXPECT_EQ(memcmp(id.id, "\x0d\x1e\x57\x00", 4), 0);
	// The network device layer asks the same.
	id = {};
	ASSERT_EQ(dev_get_port_parent_id(dev, &id, false), 0);
	EXPECT_EQ(id.id_len, 4);
	p->used = false;
	free_netdev(dev);
}

OVTEST(devlink_port, registration_refuses_a_taken_index_and_arms_the_type_warning)
{
	instance in;
	ASSERT_TRUE(in.dl != nullptr);
	session s;
	struct devlinktest::port *p = devlinktest::spare_port(in.dl);
	ASSERT_TRUE(p != nullptr);
	EXPECT_EQ(devlink_port_register(in.dl, &p->dl, 1), -EEXIST);
	EXPECT_FALSE(p->dl.registered);
	EXPECT_EQ(s.fresh(), 0U);
	p->used = false;
	// The physical port waits for its type; the CPU port never does.
	struct devlink_port *phys = port_of(in.dl, 0), *cpu = port_of(in.dl, 1);
	ASSERT_TRUE(phys && cpu);
	EXPECT_TRUE(delayed_work_pending(&phys->type_warn_dw));
	EXPECT_FALSE(delayed_work_pending(&cpu->type_warn_dw));
	// A type stops the wait; clearing it starts again.
	struct net_device *nd = netsim::create(&init_net);
	ASSERT_TRUE(nd != nullptr);
	devlink_port_type_eth_set(phys, nd);
	EXPECT_FALSE(delayed_work_pending(&phys->type_warn_dw));
	EXPECT_EQ(count_cmd(s, DEVLINK_CMD_PORT_NEW), 1U);
	devlink_port_type_clear(phys);
	EXPECT_TRUE(delayed_work_pending(&phys->type_warn_dw));
	netsim::destroy(nd);
	// Ethernet without an interface is taken, with a word to the log.
	ovtest_capture_start();
	devlink_port_type_eth_set(phys, nullptr);
	ovtest_capture_stop();
	EXPECT_LOGGED("devlink port type for port 0 set to Ethernet without a software interface reference");
	EXPECT_EQ(phys->type, DEVLINK_PORT_TYPE_ETH);
	EXPECT_FALSE(delayed_work_pending(&phys->type_warn_dw));
	// Nothing changes on a port that is not registered.
	struct devlinktest::port *spare = devlinktest::spare_port(in.dl);
	ASSERT_TRUE(spare != nullptr);
	warnings w;
	devlink_port_type_ib_set(&spare->dl, nullptr);
	EXPECT_EQ(w.seen(), 1);
	EXPECT_EQ(spare->dl.type, DEVLINK_PORT_TYPE_NOTSET);
	spare->used = false;
	devlink_port_type_clear(phys);
}

OVTEST(devlink_port, the_type_warning_names_the_port_after_an_hour)
{
	instance in;
	ASSERT_TRUE(in.dl != nullptr);
	struct devlink_port *phys = port_of(in.dl, 0);
	ASSERT_TRUE(phys != nullptr);
	ASSERT_TRUE(delayed_work_pending(&phys->type_warn_dw));
	// Run it now, as the hour would.
	ovtest_capture_start();
	mod_delayed_work(system_wq, &phys->type_warn_dw, 0);
	flush_delayed_work(&phys->type_warn_dw);
	ovtest_capture_stop();
	EXPECT_LOGGED("Type was not set for devlink port.");
}

OVTEST(devlink_port, messages_and_type_changes)
{
	child_ns child;
	ASSERT_TRUE(child.net != nullptr);
	instance in;
	ASSERT_TRUE(in.dl != nullptr);
	struct devlink_port *phys = port_of(in.dl, 0);
	struct net_device *nd = netsim::create(&init_net);
	ASSERT_TRUE(nd != nullptr);
	devlink_port_type_eth_set(phys, nd);
	session s;
	nlreq get;
	get.handle().u32v(DEVLINK_ATTR_PORT_INDEX, 0);
	ASSERT_EQ(s.call(DEVLINK_CMD_PORT_GET, get), 0);
	msg m = s.last();
	EXPECT_EQ(m.cmd(), DEVLINK_CMD_PORT_NEW);
	EXPECT_EQ(u16_of(m.find(DEVLINK_ATTR_PORT_TYPE)), DEVLINK_PORT_TYPE_ETH);
	EXPECT_TRUE(m.find(DEVLINK_ATTR_PORT_DESIRED_TYPE) == nullptr);
	EXPECT_EQ(u32_of(m.find(DEVLINK_ATTR_PORT_NETDEV_IFINDEX)), u32(nd->ifindex));
	EXPECT_STREQ(m.string(DEVLINK_ATTR_PORT_NETDEV_NAME), nd->name);
	EXPECT_EQ(u32_of(m.find(DEVLINK_ATTR_PORT_LANES)), devlinktest::LANES);
	EXPECT_EQ(u8_of(m.find(DEVLINK_ATTR_PORT_SPLITTABLE)), 1);
	EXPECT_EQ(u16_of(m.find(DEVLINK_ATTR_PORT_FLAVOUR)), DEVLINK_PORT_FLAVOUR_PHYSICAL);
	EXPECT_TRUE(m.find(DEVLINK_ATTR_PORT_FUNCTION) == nullptr);
	// The current type again: no callback, nothing sent.
	nlreq same = get;
	same.u16v(DEVLINK_ATTR_PORT_TYPE, DEVLINK_PORT_TYPE_ETH);
	EXPECT_EQ(s.call(DEVLINK_CMD_PORT_SET, same), 0);
	EXPECT_EQ(in->type_sets, 0U);
	EXPECT_EQ(s.fresh(), 0U);
	// Another type: the driver's answer decides.
	nlreq ib = get;
	ib.u16v(DEVLINK_ATTR_PORT_TYPE, DEVLINK_PORT_TYPE_IB);
	in->type_set_result = -EBUSY;
	EXPECT_EQ(s.call(DEVLINK_CMD_PORT_SET, ib), -EBUSY);
	EXPECT_EQ(s.fresh(), 0U);
	in->type_set_result = 0;
	EXPECT_EQ(s.call(DEVLINK_CMD_PORT_SET, ib), 0);
	EXPECT_EQ(in->type_sets, 2U);
	EXPECT_EQ(in->last_type, DEVLINK_PORT_TYPE_IB);
	EXPECT_EQ(count_cmd(s, DEVLINK_CMD_PORT_NEW), 1U);
	EXPECT_EQ(u16_of(s.last().find(DEVLINK_ATTR_PORT_DESIRED_TYPE)), DEVLINK_PORT_TYPE_IB);
	// An interface of another namespace is not shown.
	struct net_device *away = netsim::create(child.net);
	ASSERT_TRUE(away != nullptr);
	devlink_port_type_eth_set(phys, away);
	ASSERT_EQ(s.call(DEVLINK_CMD_PORT_GET, get), 0);
	EXPECT_TRUE(s.last().find(DEVLINK_ATTR_PORT_NETDEV_IFINDEX) == nullptr);
	EXPECT_TRUE(s.last().find(DEVLINK_ATTR_PORT_NETDEV_NAME) == nullptr);
	EXPECT_EQ(u16_of(s.last().find(DEVLINK_ATTR_PORT_TYPE)), DEVLINK_PORT_TYPE_ETH);
	// A function's port carries its PCI numbers instead of a port number.
	struct devlinktest::port *vf = devlinktest::spare_port(in.dl);
	ASSERT_TRUE(vf != nullptr);
	devlink_port_attrs_pci_vf_set(&vf->dl, 1, 2, 5, true);
	ASSERT_EQ(devlink_port_register(in.dl, &vf->dl, 5), 0);
	nlreq get_vf;
	get_vf.handle().u32v(DEVLINK_ATTR_PORT_INDEX, 5);
	ASSERT_EQ(s.call(DEVLINK_CMD_PORT_GET, get_vf), 0);
	m = s.last();
	EXPECT_EQ(u16_of(m.find(DEVLINK_ATTR_PORT_FLAVOUR)), DEVLINK_PORT_FLAVOUR_PCI_VF);
	EXPECT_EQ(u32_of(m.find(DEVLINK_ATTR_PORT_CONTROLLER_NUMBER)), 1U);
	EXPECT_EQ(u16_of(m.find(DEVLINK_ATTR_PORT_PCI_PF_NUMBER)), 2);
	EXPECT_EQ(u16_of(m.find(DEVLINK_ATTR_PORT_PCI_VF_NUMBER)), 5);
	EXPECT_EQ(u8_of(m.find(DEVLINK_ATTR_PORT_EXTERNAL)), 1);
	EXPECT_TRUE(m.find(DEVLINK_ATTR_PORT_NUMBER) == nullptr);
	EXPECT_TRUE(m.find(DEVLINK_ATTR_PORT_LANES) == nullptr);
	// Attributes are for unregistered ports only.
	{
		warnings w;
		devlink_port_attrs_pci_pf_set(&vf->dl, 3, 4, false);
		EXPECT_EQ(w.seen(), 1);
		EXPECT_EQ(vf->dl.attrs.flavour, DEVLINK_PORT_FLAVOUR_PCI_VF);
	}
	devlink_port_unregister(&vf->dl);
	vf->used = false;
	// Unknown ports and missing indexes.
	nlreq unknown, no_index;
	unknown.handle().u32v(DEVLINK_ATTR_PORT_INDEX, 7);
	no_index.handle();
	EXPECT_EQ(s.call(DEVLINK_CMD_PORT_GET, unknown), -ENODEV);
	EXPECT_EQ(s.call(DEVLINK_CMD_PORT_GET, no_index), -EINVAL);
	// The dump lists both ports.
	nlreq none;
	ASSERT_EQ(s.call(DEVLINK_CMD_PORT_GET, none, NLM_F_DUMP), 1);
	EXPECT_EQ(count_cmd(s, DEVLINK_CMD_PORT_NEW), 2U);
	devlink_port_type_clear(phys);
	netsim::destroy(away);
	netsim::destroy(nd);
}

OVTEST(devlink_port, split_counts_and_refusals)
{
	instance in;
	ASSERT_TRUE(in.dl != nullptr);
	session s;
	const struct {
		u32 index, count;
		int err;
		const char *text;
	} rows[] = {
		{0, 3, -EINVAL, "devlink: Invalid split count"},
		{0, 1, -EINVAL, "devlink: Invalid split count"},
		{0, 8, -EINVAL, "devlink: Invalid split count"},
		{1, 2, -EINVAL, "devlink: Port cannot be split"},
		{5, 2, -EINVAL, nullptr},
		{0, 4, 0, nullptr},
		// The parts of a split port.
		{10, 2, -EINVAL, "devlink: Port cannot be split further"},
	};
	for (const auto &r : rows) {
		nlreq q;
		q.handle().u32v(DEVLINK_ATTR_PORT_INDEX, r.index).u32v(DEVLINK_ATTR_PORT_SPLIT_COUNT, r.count);
		unsigned int splits = in->splits;
		int err = s.call(DEVLINK_CMD_PORT_SPLIT, q);
		if (err != r.err)
			ovtest_printf("  row %d: %d\n", int(&r - rows), err);
		EXPECT_EQ(err, r.err);
		if (r.text)
			EXPECT_STREQ(s.text(), r.text);
		EXPECT_EQ(in->splits - splits, r.err ? 0U : 1U);
	}
	EXPECT_EQ(in->last_split_count, 4U);
	EXPECT_TRUE(port_of(in.dl, 0) == nullptr);
	struct devlink_port *part = port_of(in.dl, 11);
	ASSERT_TRUE(part != nullptr);
	EXPECT_TRUE(part->attrs.split);
	EXPECT_EQ(part->attrs.phys.split_subport_number, 1U);
	// The parts' messages carry the group and subport.
	nlreq get;
	get.handle().u32v(DEVLINK_ATTR_PORT_INDEX, 11);
	ASSERT_EQ(s.call(DEVLINK_CMD_PORT_GET, get), 0);
	EXPECT_EQ(u32_of(s.last().find(DEVLINK_ATTR_PORT_SPLIT_GROUP)), 0U);
	EXPECT_EQ(u32_of(s.last().find(DEVLINK_ATTR_PORT_SPLIT_SUBPORT_NUMBER)), 1U);
	// Unsplit: the driver is asked for the index given.
	nlreq un, none;
	un.handle().u32v(DEVLINK_ATTR_PORT_INDEX, 12);
	none.handle();
	EXPECT_EQ(s.call(DEVLINK_CMD_PORT_UNSPLIT, none), -EINVAL);
	EXPECT_EQ(s.call(DEVLINK_CMD_PORT_UNSPLIT, un), 0);
	EXPECT_EQ(in->unsplits, 1U);
	EXPECT_TRUE(port_of(in.dl, 0) != nullptr);
	EXPECT_TRUE(port_of(in.dl, 11) == nullptr);
}

OVTEST(devlink_port, function_address_refusals)
{
	instance in;
	ASSERT_TRUE(in.dl != nullptr);
	struct devlink_port *phys = port_of(in.dl, 0);
	struct net_device *nd = netsim::create(&init_net);
	ASSERT_TRUE(nd != nullptr);
	devlink_port_type_eth_set(phys, nd);
	session s;
	const u8 unicast[6] = {0x02, 1, 2, 3, 4, 5}, multicast[6] = {0x01, 0, 0x5e, 0, 0, 1};
	u8 long_addr[33] = {};
	constexpr int HW = DEVLINK_PORT_FUNCTION_ATTR_HW_ADDR;
	const struct {
		int type;
		const void *addr;
		unsigned int len;
		bool nested;
		int err;
		const char *text;
	} rows[] = {
		{HW, unicast, 6, false, -EINVAL, "NLA_F_NESTED is missing"},
		{HW + 1, unicast, 6, true, -EINVAL, "devlink: Fail to parse port function attributes"},
		{HW, long_addr, 33, true, -EINVAL, "devlink: Port function hardware address too long"},
		{HW, unicast, 5, true, -EINVAL, "devlink: Address must be 6 bytes for Ethernet device"},
		{HW, multicast, 6, true, -EINVAL, "devlink: Non-unicast hardware address unsupported"},
		{HW, unicast, 6, true, -EOPNOTSUPP, "devlink: Port doesn't support function attributes"},
	};
	for (const auto &r : rows) {
		nlreq q;
		q.handle().u32v(DEVLINK_ATTR_PORT_INDEX, 0);
		q.open(DEVLINK_ATTR_PORT_FUNCTION, r.nested).put(r.type, r.addr, r.len).close();
		int err = s.call(DEVLINK_CMD_PORT_SET, q);
		if (err != r.err)
			ovtest_printf("  row %d: %d %s\n", int(&r - rows), err, s.text());
		EXPECT_EQ(err, r.err);
		EXPECT_STREQ(s.text(), r.text);
		EXPECT_EQ(s.fresh(), 0U);
	}
	devlink_port_type_clear(phys);
	netsim::destroy(nd);
}

} // namespace
