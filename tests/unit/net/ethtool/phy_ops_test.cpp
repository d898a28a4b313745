// What a PHY's driver serves of the ethtool requests, before the network
// device's own operations: the PHY tunables (its refusals passed on, bad
// heads refused before it is asked), the plug-in module's information and
// EEPROM, the capabilities of the time-stamping unit on its interface,
// and the link state's signal quality index with its maximum (left out
// when the link is down, unmeasured or out of range; a failing measure
// fails the request).  The PHY is the simulated one under the test
// cable-testing driver, connected to a netsim device whose own answers
// differ.
#include "ethtool_fixture.h"
#include "nl_request.h"
#include "../../drivers/net/phy/phy_fixture.h"
#include "../../kernel/deferred.h"

#include <ovrin/mutex.h>
#include <ovrin/phy.h>
#include <tests/fixtures/mdio/cable_phy.h>

namespace {

using ettest::get32;
using ettest::nlreq;
using ettest::requester;

constexpr int ADDR = 6;

void no_adjust(struct net_device *)
{
}

// The PHY on a bus of its own, connected to a netsim device (or, with
// with_phy false, the netsim device alone).
struct phy_case {
	phytest::fake_bus f;
	struct net_device *dev = nullptr;
	struct phy_device *phy = nullptr;
	bool ok = false;

	explicit phy_case(bool with_phy = true)
	{
		dev = netsim::create(&init_net);
		if (!with_phy) {
			ok = dev != nullptr;
			return;
		}
		phytest::ready();
		if (cable_phy::register_driver())
			return;
		f.phy(ADDR, cable_phy::PHY_ID);
		if (f.reg("phyops", ~(1u << ADDR)))
			return;
		phy = mdiobus_get_phy(f.bus, ADDR);
		if (!phy || !dev || phy_connect_direct(dev, phy, no_adjust, PHY_INTERFACE_MODE_GMII))
			return;
		ok = true;
	}
	~phy_case()
	{
		if (phy && phy->attached_dev)
			phy_disconnect(phy);
		if (dev)
			netsim::destroy(dev);
		if (phy)
			cable_phy::unregister_driver();
		cable_phy::sqi = 5;
	}
	phy_case(const phy_case &) = delete;
	int call(void *rec) const
	{
		struct ifreq ifr = {};
		strscpy(ifr.ifr_name, dev->name, IFNAMSIZ);
		ovrin::rtnl_guard rtnl;
		return dev_ethtool(&init_net, &ifr, ovtest_user(rec));
	}
};

// A PHY tunable request: the head and up to 4 bytes of value.
struct tunable_req {
	struct ethtool_tunable t;
	u8 value[4];
};

int tunable(const phy_case &c, u32 cmd, u32 id, u32 type, u32 len, u32 value, u32 *out = nullptr)
{
	static tunable_req r;
	r = {};
	r.t = {cmd, id, type, len};
	memcpy(r.value, &value, sizeof r.value);
	int ret = c.call(&r);
	if (out) {
		*out = 0;
		memcpy(out, r.value, len <= 4 ? len : 4);
	}
	return ret;
}

} // namespace

OVTEST(phy_ethtool, the_phy_driver_serves_its_tunables)
{
	phy_case c;
	ASSERT_TRUE(c.ok);
	const u32 SET = ETHTOOL_CMD_SET_PHY_TUNABLE, GET = ETHTOOL_CMD_GET_PHY_TUNABLE;
	const struct {
		const char *name;
		u32 id, type, len, value;
		int set_result;
		bool reaches_driver;
	} cases[] = {
		{"downshift", ETHTOOL_PHY_DOWNSHIFT, ETHTOOL_TUNABLE_U8, 1, 3, 0, true},
		{"fast link down", ETHTOOL_PHY_FAST_LINK_DOWN, ETHTOOL_TUNABLE_U8, 1, 50, 0, true},
		{"energy-detect power down", ETHTOOL_PHY_EDPD, ETHTOOL_TUNABLE_U16, 2, 0x1234, 0, true},
		{"the driver's refusal", ETHTOOL_PHY_DOWNSHIFT, ETHTOOL_TUNABLE_U8, 1, cable_phy::DOWNSHIFT_MAX + 1,
		 -E2BIG, true},
		{"a head of the wrong size", ETHTOOL_PHY_DOWNSHIFT, ETHTOOL_TUNABLE_U16, 2, 1, -EINVAL, false},
	};
	for (const auto &k : cases) {
		t->context = k.name;
		unsigned int calls = cable_phy::tunable_calls;
		EXPECT_EQ(tunable(c, SET, k.id, k.type, k.len, k.value), k.set_result);
		EXPECT_EQ(cable_phy::tunable_calls - calls, k.reaches_driver ? 1u : 0u);
		if (!k.set_result) {
			u32 got = 0;
			EXPECT_EQ(tunable(c, GET, k.id, k.type, k.len, 0, &got), 0);
			EXPECT_EQ(got, k.value);
		}
	}
	t->context = nullptr;
	// The refused value left the one before.
	u32 got = 0;
	EXPECT_EQ(tunable(c, GET, ETHTOOL_PHY_DOWNSHIFT, ETHTOOL_TUNABLE_U8, 1, 0, &got), 0);
	EXPECT_EQ(got, 3u);

	// Without a PHY the device answers, and netsim has no PHY tunables.
	phy_case bare(false);
	ASSERT_TRUE(bare.ok);
	EXPECT_EQ(tunable(bare, GET, ETHTOOL_PHY_DOWNSHIFT, ETHTOOL_TUNABLE_U8, 1, 0), -EOPNOTSUPP);
}

OVTEST(phy_ethtool, module_eeprom_and_time_stamping_come_from_the_phy)
{
	phy_case c, bare(false);
	ASSERT_TRUE(c.ok && bare.ok);
	static struct ethtool_modinfo info;
	info = {ETHTOOL_CMD_GET_MODULE_INFO, 0, 0, {}};
	ASSERT_EQ(c.call(&info), 0);
	EXPECT_EQ(info.type, cable_phy::MODULE_TYPE);
	EXPECT_EQ(info.eeprom_len, cable_phy::MODULE_LEN);
	info = {ETHTOOL_CMD_GET_MODULE_INFO, 0, 0, {}};
	EXPECT_EQ(bare.call(&info), -EOPNOTSUPP);

	static struct {
		struct ethtool_eeprom ee;
		u8 data[16];
	} eeprom;
	eeprom = {};
	eeprom.ee = {ETHTOOL_CMD_GET_MODULE_EEPROM, 0, cable_phy::MODULE_LEN - 12, 12};
	ASSERT_EQ(c.call(&eeprom), 0);
	EXPECT_EQ(eeprom.ee.len, 12u);
	for (u32 i = 0; i < 12; i++)
		EXPECT_EQ(eeprom.data[i], cable_phy::module_byte(cable_phy::MODULE_LEN - 12 + i));
	// Past the module's EEPROM.
	eeprom.ee = {ETHTOOL_CMD_GET_MODULE_EEPROM, 0, cable_phy::MODULE_LEN - 2, 4};
	EXPECT_EQ(c.call(&eeprom), -EINVAL);

	// The PHY's unit, not the device's software stamps.
	static struct ethtool_ts_info ts;
	ts = {};
	ts.cmd = ETHTOOL_CMD_GET_TS_INFO;
	ASSERT_EQ(c.call(&ts), 0);
	EXPECT_EQ(ts.so_timestamping, cable_phy::TS_TIMESTAMPING);
	EXPECT_EQ(ts.phc_index, cable_phy::TS_PHC);
	EXPECT_EQ(ts.tx_types, cable_phy::TS_TX_TYPES);
	EXPECT_EQ(ts.rx_filters, cable_phy::TS_RX_FILTERS);
	ts = {};
	ts.cmd = ETHTOOL_CMD_GET_TS_INFO;
	ASSERT_EQ(bare.call(&ts), 0);
	EXPECT_EQ(ts.so_timestamping, 0x1au);
	EXPECT_EQ(ts.phc_index, -1);
}

OVTEST(phy_ethtool, the_link_state_carries_the_phy_s_signal_quality)
{
	phy_case c;
	ASSERT_TRUE(c.ok);
	requester r(4620);
	const struct {
		const char *name;
		int link, sqi;
		int result;
		bool reported;
	} cases[] = {
		{"measured", 1, 5, 0, true},
		{"at its maximum", 1, cable_phy::SQI_MAX, 0, true},
		{"beyond its maximum", 1, cable_phy::SQI_MAX + 1, 0, false},
		{"no link", 0, 5, 0, false},
		{"not measured", 1, -EOPNOTSUPP, 0, false},
		{"a failing measure", 1, -EIO, -EIO, false},
	};
	for (const auto &k : cases) {
		t->context = k.name;
		{
			ovrin::mutex_guard lock(c.phy->lock);
			c.phy->link = k.link;
		}
		cable_phy::sqi = k.sqi;
		EXPECT_EQ(r.send(ETHTOOL_MSG_LINKSTATE_GET, nlreq().header(c.dev)), k.result);
		if (k.result)
			continue;
		EXPECT_EQ(get32(r.attr(ETHTOOL_A_LINKSTATE_SQI)), k.reported ? u32(k.sqi) : ~0u);
		EXPECT_EQ(get32(r.attr(ETHTOOL_A_LINKSTATE_SQI_MAX)), k.reported ? u32(cable_phy::SQI_MAX) : ~0u);
	}
	t->context = nullptr;
}
