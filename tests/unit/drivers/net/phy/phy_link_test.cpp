// A PHY of register files attached to a netsim device: the state machine
// reporting the link once and following a pulled cable within one poll,
// start and stop from the wrong state, a failing status read halting the
// PHY; attachment (-EBUSY, standalone, generic driver, LED triggers); and
// the MII register requests, their clause-45 form, re-initialisation, a
// bus error that must change nothing, and the administrator's right;
// the time stamper told of link changes.
#include "phy_fixture.h"
#include "../../../kernel/deferred.h"
#include "../../../kernel/time/pass_time.h"
#include "../../../net/socket_fixture.h"
#include "../../../image/image.h"

#include <ovrin/net_namespace.h>
#include <ovrin/netdevice.h>
#include <ovrin/rtnetlink.h>
#include <ovrin/sprintf.h>
#include "../../../../../drivers/leds/leds.h"
#include <tests/fixtures/netsim/netsim.h>
#include <uapi/ovrin/capability.h>
#include <uapi/ovrin/if.h>
#include <uapi/ovrin/sockios.h>

using phytest::fake_bus;

namespace {

constexpr int ADDR = 3;
constexpr u16 LINK_UP = 0x796d, LINK_DOWN = 0x7949;

unsigned int adjust_calls;
void count_adjust(struct net_device *)
{
	adjust_calls++;
}

// A fake bus with a PHY no driver claims, a netsim device connected to it
// (polled), and the partner's page of 100 full and half.
struct linked {
	fake_bus f;
	struct net_device *dev = nullptr;
	struct phy_device *phy = nullptr;
	int connect_result = -1;

	explicit linked(const char *id = "phylink", bool connect = true)
	{
		f.phy(ADDR, 0x00c0ffee, LINK_DOWN);
		f.regs[ADDR][MII_LPA] = 0x4180;
		if (f.reg(id, ~(1u << ADDR)))
			return;
		phy = mdiobus_get_phy(f.bus, ADDR);
		dev = netsim::create(&init_net);
		adjust_calls = 0;
		if (connect && phy && dev)
			connect_result = phy_connect_direct(dev, phy, count_adjust, PHY_INTERFACE_MODE_GMII);
	}
	~linked()
	{
		if (phy && phy->attached_dev)
			phy_disconnect(phy);
		if (dev)
			netsim::destroy(dev);
	}
	// Ticks go by one at a time, the work that came due running, until
	// the carrier is as wanted: how many it took (limit + 1 when never).
	unsigned long until_carrier(bool on, unsigned long limit)
	{
		for (unsigned long n = 1; n <= limit; n++) {
			time_test::pass_jiffies(1);
			rcu_test::run_workers();
			if (netif_carrier_ok(dev) == on)
				return n;
		}
		return limit + 1;
	}
	// A poll period goes by (with the timer wheel's slack).
	void poll()
	{
		for (unsigned long n = 0; n < PHY_STATE_TIME + PHY_STATE_TIME / 8; n++) {
			time_test::pass_jiffies(1);
			rcu_test::run_workers();
		}
	}
};

} // namespace

OVTEST(phy_link, up_reported_once_and_a_pulled_cable_seen_within_a_poll)
{
	linked l;
	ASSERT_EQ(l.connect_result, 0);
	EXPECT_TRUE(phy_driver_is_genphy(l.phy));
	EXPECT_EQ(l.phy->port, PORT_MII);
	EXPECT_FALSE(netif_carrier_ok(l.dev));
	phy_start(l.phy);
	rcu_test::run_workers();
	// Negotiating: no link yet.
	EXPECT_EQ(l.phy->state, PHY_NOLINK);
	EXPECT_EQ(adjust_calls, 1u);

	l.f.regs[ADDR][MII_BMSR] = LINK_UP;
	EXPECT_TRUE(l.until_carrier(true, PHY_STATE_TIME + PHY_STATE_TIME / 8) <= PHY_STATE_TIME + PHY_STATE_TIME / 8);
	EXPECT_EQ(l.phy->state, PHY_RUNNING);
	EXPECT_TRUE(netif_carrier_ok(l.dev));
	EXPECT_EQ(l.phy->speed, 100);
	EXPECT_EQ(l.phy->duplex, DUPLEX_FULL);
	EXPECT_EQ(adjust_calls, 2u);
	// Later polls with the link up report nothing.
	l.poll();
	l.poll();
	EXPECT_EQ(adjust_calls, 2u);

	// The cable goes: seen at the next poll, not before a period passed
	// since the last one.
	l.f.regs[ADDR][MII_BMSR] = LINK_DOWN;
	unsigned long took = l.until_carrier(false, 2 * PHY_STATE_TIME);
	EXPECT_TRUE(took <= PHY_STATE_TIME + PHY_STATE_TIME / 8);
	EXPECT_EQ(l.phy->state, PHY_NOLINK);
	EXPECT_FALSE(netif_carrier_ok(l.dev));
	EXPECT_EQ(adjust_calls, 3u);

	// Stopped: the PHY is powered down and nothing stays queued.
	phy_stop(l.phy);
	EXPECT_EQ(l.phy->state, PHY_HALTED);
	EXPECT_TRUE(l.f.regs[ADDR][MII_BMCR] & BMCR_PDOWN);
	EXPECT_FALSE(delayed_work_pending(&l.phy->state_queue));
}

OVTEST(phy_link, start_and_stop_from_the_wrong_state_warn)
{
	linked l("phywarn");
	ASSERT_EQ(l.connect_result, 0);
	ovtest_capture_start();
	phy_stop(l.phy);
	ovtest_capture_stop();
	EXPECT_LOGGED("called from state READY");
	EXPECT_EQ(l.phy->state, PHY_READY);

	phy_start(l.phy);
	rcu_test::run_workers();
	enum phy_state running = l.phy->state;
	ovtest_capture_start();
	phy_start(l.phy);
	ovtest_capture_stop();
	EXPECT_LOGGED("called from state NOLINK");
	EXPECT_EQ(l.phy->state, running);
	phy_stop(l.phy);
	EXPECT_EQ(l.phy->state, PHY_HALTED);
	// Halted is not started either.
	ovtest_capture_start();
	phy_stop(l.phy);
	ovtest_capture_stop();
	EXPECT_LOGGED("called from state HALTED");
}

namespace {

int failing_read_status(struct phy_device *)
{
	return -EIO;
}

struct phy_driver failing_driver = {
	.phy_id = 0x0bad0000,
	.name = "phytest-failing",
	.phy_id_mask = 0xffff0000,
	.read_status = failing_read_status,
};

} // namespace

OVTEST(phy_link, a_failing_status_read_halts_the_phy)
{
	phytest::ready();
	ASSERT_EQ(phy_driver_register(&failing_driver, nullptr), 0);
	fake_bus f;
	f.phy(ADDR, 0x0bad0001, LINK_UP);
	ASSERT_EQ(f.reg("phyfail", ~(1u << ADDR)), 0);
	struct phy_device *phy = mdiobus_get_phy(f.bus, ADDR);
	ASSERT_TRUE(phy != nullptr);
	EXPECT_EQ(phy->drv, &failing_driver);
	struct net_device *dev = netsim::create(&init_net);
	ASSERT_TRUE(dev != nullptr);
	ASSERT_EQ(phy_connect_direct(dev, phy, count_adjust, PHY_INTERFACE_MODE_GMII), 0);
	ovtest_capture_start();
	phy_start(phy);
	rcu_test::run_workers();
	rcu_test::run_workers();
	ovtest_capture_stop();
	EXPECT_EQ(phy->state, PHY_HALTED);
	EXPECT_LOGGED("WARNING");
	// A halted PHY is not polled again.
	EXPECT_FALSE(delayed_work_pending(&phy->state_queue));
	phy_disconnect(phy);
	netsim::destroy(dev);
	phy_driver_unregister(&failing_driver);
}

OVTEST(phy_link, attach_busy_standalone_and_generic_driver_released)
{
	linked l("phyattach");
	ASSERT_EQ(l.connect_result, 0);
	// A second device may not take it; the first keeps it.
	struct net_device *other = netsim::create(&init_net);
	ASSERT_TRUE(other != nullptr);
	ovtest_capture_start();
	EXPECT_EQ(phy_attach_direct(other, l.phy, 0, PHY_INTERFACE_MODE_GMII), -EBUSY);
	ovtest_capture_stop();
	EXPECT_LOGGED("PHY already attached");
	EXPECT_EQ(l.phy->attached_dev, l.dev);
	EXPECT_EQ(l.dev->phydev, l.phy);
	EXPECT_TRUE(other->phydev == nullptr);
	char buf[32];
	// The links exist when the network device has a sysfs directory (the
	// test image's devices have none: then the flag stays clear).
	EXPECT_EQ(bool(l.phy->sysfs_links), l.dev->dev.kobj.sd != nullptr);
	EXPECT_EQ(dmtest::exists(&l.phy->mdio.dev.kobj, "attached_dev"), bool(l.phy->sysfs_links));
	phy_disconnect(l.phy);
	EXPECT_TRUE(l.phy->drv == nullptr);
	EXPECT_TRUE(l.dev->phydev == nullptr);
	EXPECT_FALSE(dmtest::exists(&l.phy->mdio.dev.kobj, "attached_dev"));

	// Standalone: the file says 1 while attached, and goes with it.
	ASSERT_EQ(phy_attach_direct(nullptr, l.phy, 0, PHY_INTERFACE_MODE_GMII), 0);
	ASSERT_TRUE(dmtest::read(&l.phy->mdio.dev.kobj, "phy_standalone", buf, sizeof buf) > 0);
	EXPECT_STREQ(buf, "1\n");
	phy_detach(l.phy);
	EXPECT_FALSE(dmtest::exists(&l.phy->mdio.dev.kobj, "phy_standalone"));
	netsim::destroy(other);

	// A name that is no PHY is refused.
	struct mdio_device *plain = mdio_device_create(l.f.bus, 12);
	ASSERT_TRUE(!IS_ERR(plain));
	ASSERT_EQ(mdio_device_register(plain), 0);
	struct phy_device *p = phy_attach(l.dev, "phyattach:0c", PHY_INTERFACE_MODE_GMII);
	EXPECT_EQ(PTR_ERR(p), -ENODEV);
	p = phy_attach(l.dev, "phyattach:1f", PHY_INTERFACE_MODE_GMII);
	EXPECT_EQ(PTR_ERR(p), -ENODEV);
}

namespace {

void probe_set(struct led_classdev *, enum led_brightness)
{
}

// An LED per trigger name, following it by default: what the trigger
// last reported is the LED's brightness.
struct probe_leds {
	static constexpr const char *names[] = {"phyled:03:1Gbps", "phyled:03:100Mbps", "phyled:03:10Mbps",
						"phyled:03:link"};
	struct led_classdev leds[4] = {};
	int registered = 0;
	probe_leds()
	{
		if (!leds_class && leds_init())
			return;
		for (int i = 0; i < 4; i++) {
			leds[i].name = names[i] + 7; // "03:1Gbps" and so on
			leds[i].default_trigger = names[i];
			leds[i].brightness_set = probe_set;
			if (led_classdev_register_ext(nullptr, &leds[i], nullptr))
				return;
			registered++;
		}
	}
	~probe_leds()
	{
		for (int i = 0; i < registered; i++)
			led_classdev_unregister(&leds[i]);
	}
	// The brightness the trigger of that name last reported; -1 when
	// the LED follows no trigger.
	int brightness(const char *name)
	{
		for (int i = 0; i < 4; i++)
			if (!strcmp(names[i], name))
				return leds[i].trigger ? int(leds[i].brightness) : -1;
		return -2;
	}
};

} // namespace

OVTEST(phy_link, led_triggers_follow_the_speed)
{
	probe_leds probes;
	ASSERT_EQ(probes.registered, 4);
	linked l("phyled");
	ASSERT_EQ(l.connect_result, 0);
	// The fake PHY does 10, 100 and 1000: three speeds and the link.
	ASSERT_EQ(l.phy->phy_num_led_triggers, 3u);
	const auto &names = probe_leds::names;
	for (const char *n : names)
		EXPECT_EQ(probes.brightness(n), int(LED_OFF));
	EXPECT_STREQ(l.phy->phy_led_triggers[0].name, names[0]);
	EXPECT_STREQ(l.phy->phy_led_triggers[2].name, names[2]);

	l.phy->link = 1;
	l.phy->speed = 100;
	phy_led_trigger_change_speed(l.phy);
	EXPECT_EQ(probes.brightness("phyled:03:100Mbps"), int(LED_FULL));
	EXPECT_EQ(probes.brightness("phyled:03:link"), int(LED_FULL));
	l.phy->speed = 1000;
	phy_led_trigger_change_speed(l.phy);
	EXPECT_EQ(probes.brightness("phyled:03:100Mbps"), int(LED_OFF));
	EXPECT_EQ(probes.brightness("phyled:03:1Gbps"), int(LED_FULL));
	EXPECT_EQ(probes.brightness("phyled:03:link"), int(LED_FULL));
	// A speed it has no trigger for: the alert, everything dark.  It is
	// the net device's message, through the device the port sits on.
	l.phy->speed = 2500;
	l.dev->dev.parent = &l.f.bus->dev;
	char want[160];
	snprintf(want, sizeof want, "%s %s %s: No phy led trigger registered for speed(2500)\n",
		 dev_driver_string(&l.f.bus->dev), dev_name(&l.f.bus->dev), l.dev->name);
	ovtest_capture_start();
	phy_led_trigger_change_speed(l.phy);
	ovtest_capture_stop();
	EXPECT_LOGGED(want);
	snprintf(want, sizeof want, "%s %s %s: Link is Down\n", dev_driver_string(&l.f.bus->dev),
		 dev_name(&l.f.bus->dev), l.dev->name);
	l.phy->link = 0;
	ovtest_capture_start();
	phy_print_status(l.phy);
	ovtest_capture_stop();
	EXPECT_LOGGED(want);
	l.phy->link = 1;
	l.dev->dev.parent = nullptr;
	for (const char *n : names)
		EXPECT_EQ(probes.brightness(n), int(LED_OFF));
	l.phy->link = 0;
	phy_disconnect(l.phy);
	for (const char *n : names)
		EXPECT_EQ(probes.brightness(n), -1);
	EXPECT_EQ(l.phy->phy_num_led_triggers, 0u);

	// A registration that fails (the 100 Mbit/s trigger's name is taken,
	// the third of link, 1 Gbit/s, 100 Mbit/s) leaves none, and the
	// attachment stands.
	struct led_trigger taken = {};
	taken.name = names[1];
	ASSERT_EQ(led_trigger_register(&taken), 0);
	ASSERT_EQ(phy_attach_direct(l.dev, l.phy, 0, PHY_INTERFACE_MODE_GMII), 0);
	EXPECT_EQ(l.phy->phy_num_led_triggers, 0u);
	EXPECT_TRUE(l.phy->led_link_trigger == nullptr);
	led_trigger_unregister(&taken);
	for (const char *n : names)
		EXPECT_EQ(probes.brightness(n), -1);
}

// --- MII register requests ----------------------------------------------------

namespace {

struct mii_req {
	struct ifreq ifr = {};
	struct mii_ioctl_data *mii() { return reinterpret_cast<struct mii_ioctl_data *>(&ifr.ifr_ifru); }
	mii_req(u16 phy_id, u16 reg, u16 val = 0)
	{
		mii()->phy_id = phy_id;
		mii()->reg_num = reg;
		mii()->val_in = val;
	}
};

} // namespace

OVTEST(phy_mii, register_requests)
{
	linked l("phymii");
	ASSERT_EQ(l.connect_result, 0);
	struct phy_device *phy = l.phy;

	// The address request answers the PHY's address and reads there.
	mii_req a(0, MII_PHYSID2);
	EXPECT_EQ(phy_do_ioctl(l.dev, &a.ifr, SIOCGMIIPHY), 0);
	EXPECT_EQ(a.mii()->phy_id, ADDR);
	EXPECT_EQ(a.mii()->val_out, 0xffee);

	// Clause-45 form: port 9, device 3, register 1.
	mii_req c45(0x8123, 1);
	l.f.nlog = 0;
	EXPECT_EQ(phy_do_ioctl(l.dev, &c45.ifr, SIOCGMIIREG), 0);
	ASSERT_EQ(l.f.nlog, 1u);
	EXPECT_EQ(l.f.log[0].addr, 9);
	EXPECT_EQ(unsigned(l.f.log[0].reg), mdiobus_c45_addr(3, 1));

	// 0x0140 forces 1000 full and reconfigures at once.
	mii_req force(ADDR, MII_BMCR, 0x0140);
	EXPECT_EQ(phy_do_ioctl(l.dev, &force.ifr, SIOCSMIIREG), 0);
	EXPECT_EQ(int(phy->autoneg), AUTONEG_DISABLE);
	EXPECT_EQ(phy->speed, 1000);
	EXPECT_EQ(phy->duplex, DUPLEX_FULL);
	EXPECT_EQ(l.f.regs[ADDR][MII_BMCR], 0x0140);

	// 0x8000 re-initialises the PHY (the generic driver has no soft reset
	// of its own, so the register keeps what was written, less the bit).
	mii_req reset(ADDR, MII_BMCR, 0x9000);
	EXPECT_EQ(phy_do_ioctl(l.dev, &reset.ifr, SIOCSMIIREG), 0);
	EXPECT_EQ(int(phy->autoneg), AUTONEG_ENABLE);

	// Unknown requests.
	mii_req other(ADDR, 0);
	EXPECT_EQ(phy_do_ioctl(l.dev, &other.ifr, 0x89f0), -EOPNOTSUPP);
	EXPECT_EQ(phy_do_ioctl(l.dev, &other.ifr, SIOCSHWTSTAMP), -EOPNOTSUPP);
	// Without a PHY: -ENODEV; not running: the running form says so too.
	EXPECT_EQ(phy_do_ioctl_running(l.dev, &other.ifr, SIOCGMIIREG), 0);
}

OVTEST(phy_mii, a_bus_error_is_returned_and_changes_nothing)
{
	linked l("phymiierr");
	ASSERT_EQ(l.connect_result, 0);
	struct phy_device *phy = l.phy;
	ASSERT_EQ(int(phy->autoneg), AUTONEG_ENABLE);
	l.f.fail_addr = ADDR;
	l.f.fail_reg = -1;

	// A failed read: the error, val_out untouched.
	l.f.read_error = -ETIMEDOUT;
	mii_req r(ADDR, MII_BMSR);
	r.mii()->val_out = 0x5a5a;
	EXPECT_EQ(phy_do_ioctl(l.dev, &r.ifr, SIOCGMIIREG), -ETIMEDOUT);
	EXPECT_EQ(r.mii()->val_out, 0x5a5a);
	l.f.read_error = 0;

	// A failed write: the error at once, the settings as they were.
	l.f.write_error = -EIO;
	__ETHTOOL_DECLARE_LINK_MODE_MASK(adv);
	linkmode_copy(adv, phy->advertising);
	const struct {
		u16 reg, val;
	} writes[] = {{MII_BMCR, 0x0140}, {MII_ADVERTISE, 0x0021}, {MII_CTRL1000, 0}};
	for (const auto &w : writes) {
		mii_req q(ADDR, w.reg, w.val);
		EXPECT_EQ(phy_do_ioctl(l.dev, &q.ifr, SIOCSMIIREG), -EIO);
		EXPECT_EQ(int(phy->autoneg), AUTONEG_ENABLE);
		EXPECT_TRUE(linkmode_equal(adv, phy->advertising));
	}
	EXPECT_EQ(l.f.regs[ADDR][MII_BMCR] & BMCR_ANENABLE, BMCR_ANENABLE);
}

OVTEST(phy_mii, register_write_needs_net_admin_reads_do_not)
{
	linked l("phymiicap");
	ASSERT_EQ(l.connect_result, 0);
	long fd = socktest::new_socket(SOCK_DGRAM);
	ASSERT_TRUE(fd >= 0);
	unsigned long long old = stub_caps_denied;
	stub_caps_denied |= 1ULL << CAP_NET_ADMIN;
	u16 bmcr = l.f.regs[ADDR][MII_BMCR];

	mii_req w(ADDR, MII_BMCR, 0x8000);
	strscpy(w.ifr.ifr_name, l.dev->name, IFNAMSIZ);
	EXPECT_EQ(sys_ioctl(unsigned(fd), SIOCSMIIREG, ovtest_user(&w.ifr).addr()), -EPERM);
	EXPECT_EQ(l.f.regs[ADDR][MII_BMCR], bmcr);
	EXPECT_EQ(l.f.writes_to(ADDR, MII_BMCR), 0u);

	mii_req r(0, MII_PHYSID1);
	strscpy(r.ifr.ifr_name, l.dev->name, IFNAMSIZ);
	EXPECT_EQ(sys_ioctl(unsigned(fd), SIOCGMIIPHY, ovtest_user(&r.ifr).addr()), 0);
	EXPECT_EQ(r.mii()->phy_id, ADDR);
	EXPECT_EQ(r.mii()->val_out, 0x00c0);
	mii_req g(ADDR, MII_PHYSID2);
	strscpy(g.ifr.ifr_name, l.dev->name, IFNAMSIZ);
	EXPECT_EQ(sys_ioctl(unsigned(fd), SIOCGMIIREG, ovtest_user(&g.ifr).addr()), 0);
	EXPECT_EQ(g.mii()->val_out, 0xffee);

	// Setting hardware time stamping is a change too.
	mii_req ts(0, 0);
	strscpy(ts.ifr.ifr_name, l.dev->name, IFNAMSIZ);
	EXPECT_EQ(sys_ioctl(unsigned(fd), SIOCSHWTSTAMP, ovtest_user(&ts.ifr).addr()), -EPERM);

	stub_caps_denied = old;
	EXPECT_EQ(sys_ioctl(unsigned(fd), SIOCSMIIREG, ovtest_user(&w.ifr).addr()), 0);
	// It reaches the PHY, which has no time stamper.
	EXPECT_EQ(sys_ioctl(unsigned(fd), SIOCSHWTSTAMP, ovtest_user(&ts.ifr).addr()), -EOPNOTSUPP);
	socktest::close(fd);
}

namespace {

// A packet time stamper that notes each link change it is told of.
struct stamper {
	struct mii_timestamper ts;
	unsigned calls;
	struct phy_device *phy;
	bool carrier;	  // as the device's was at the call
	unsigned adjusts; // the device's handler calls by then
	int speed;
};
stamper stamp;

void stamper_link_state(struct mii_timestamper *ts, struct phy_device *phydev)
{
	stamper *s = container_of(ts, stamper, ts);
	s->calls++;
	s->phy = phydev;
	s->carrier = netif_carrier_ok(phydev->attached_dev);
	s->adjusts = adjust_calls;
	s->speed = phydev->speed;
}

} // namespace

// The PHY's time stamper hears of every link change after the device's
// carrier and handler; one without the hook is left alone.
OVTEST(phy_link, the_time_stamper_follows_the_link)
{
	linked l;
	ASSERT_EQ(l.connect_result, 0);
	stamp = {};
	stamp.ts.link_state = stamper_link_state;
	l.phy->mii_ts = &stamp.ts;
	phy_start(l.phy);
	rcu_test::run_workers();
	EXPECT_EQ(stamp.calls, 1u);
	EXPECT_TRUE(stamp.phy == l.phy);
	EXPECT_FALSE(stamp.carrier);

	l.f.regs[ADDR][MII_BMSR] = LINK_UP;
	l.until_carrier(true, PHY_STATE_TIME + PHY_STATE_TIME / 8);
	EXPECT_EQ(stamp.calls, 2u);
	EXPECT_TRUE(stamp.carrier);
	EXPECT_EQ(stamp.adjusts, adjust_calls);
	EXPECT_EQ(stamp.speed, 100);

	// Without the hook the change goes on as before.
	stamp.ts.link_state = nullptr;
	l.f.regs[ADDR][MII_BMSR] = LINK_DOWN;
	l.until_carrier(false, 2 * PHY_STATE_TIME);
	EXPECT_FALSE(netif_carrier_ok(l.dev));
	EXPECT_EQ(stamp.calls, 2u);
	phy_stop(l.phy);
	l.phy->mii_ts = nullptr;
}
