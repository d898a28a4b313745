// Messages about a network device: the parent's driver and bus name, the
// interface name and its registration state before the text, at the
// level of the call.
#include "ovtest.h"
#include "../../kernel/printk/log_fixture.h"

#include <ovrin/device.h>
#include <ovrin/netdevice.h>
#include <ovrin/printk.h>
#include <ovrin/string.h>

OVTEST(netdev_printk, names_the_device_at_the_level_asked)
{
	static struct device_driver drv = {.name = "mvnet"};
	static struct device parent;
	parent.init_name = "f1072004.mdio-bus";
	parent.driver = &drv;
	static struct net_device nd;
	const struct {
		const char *what;
		void (*say)(const struct net_device *, const char *, ...);
		bool null, with_parent;
		const char *name;
		u8 state;
		int level;
		const char *want;
	} rows[] = {
		{"info through the parent", netdev_info, false, true, "eth0", NETREG_REGISTERED, 6,
		 "mvnet f1072004.mdio-bus eth0: Link is Down"},
		{"alert through the parent", netdev_alert, false, true, "eth0", NETREG_REGISTERED, 1,
		 "mvnet f1072004.mdio-bus eth0: Link is Down"},
		{"error, being unregistered", netdev_err, false, true, "eth1", NETREG_UNREGISTERING, 3,
		 "mvnet f1072004.mdio-bus eth1 (unregistering): Link is Down"},
		{"warning, no parent", netdev_warn, false, false, "eth2", NETREG_REGISTERED, 4, "eth2: Link is Down"},
		{"notice, not yet named", netdev_notice, false, false, "eth%d", NETREG_UNINITIALIZED, 5,
		 "(unnamed net_device) (uninitialized): Link is Down"},
		{"no device", netdev_info, true, false, "", 0, 6, "(NULL net_device): Link is Down"},
	};
	for (const auto &row : rows) {
		t->context = row.what;
		strscpy(nd.name, row.name, sizeof nd.name);
		nd.reg_state = row.state;
		nd.dev.parent = row.with_parent ? &parent : nullptr;
		u64 seq = prb_next_seq(prb);
		row.say(row.null ? nullptr : &nd, "Link is %s\n", "Down");
		struct printk_info info;
		char text[128];
		EXPECT_TRUE(logtest::read_record(prb, seq, &info, text, sizeof text));
		EXPECT_EQ(int(info.level), row.level);
		EXPECT_STREQ(text, row.want);
	}
	// The level given as text.
	nd.dev.parent = &parent;
	strscpy(nd.name, "eth0", sizeof nd.name);
	nd.reg_state = NETREG_REGISTERED;
	u64 seq = prb_next_seq(prb);
	netdev_printk(KERN_CRIT, &nd, "%d lanes\n", 4);
	struct printk_info info;
	char text[128];
	EXPECT_TRUE(logtest::read_record(prb, seq, &info, text, sizeof text));
	EXPECT_EQ(int(info.level), 2);
	EXPECT_STREQ(text, "mvnet f1072004.mdio-bus eth0: 4 lanes");
}
