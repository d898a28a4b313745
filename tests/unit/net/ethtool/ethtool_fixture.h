// A netsim device and SIOCETHTOOL requests on it straight through the
// dispatcher, its test buffers handed over as user memory; the
// administrator's right taken away on request; the feature-change
// announcements of the device counted, and the messages of the ethtool
// family's "monitor" group.
#pragma once

#include "ovtest.h"
#include "../../image/image.h"
#include "../socket_fixture.h"

#include <ovrin/ethtool.h>
#include <ovrin/net_namespace.h>
#include <ovrin/netdevice.h>
#include <ovrin/notifier.h>
#include <ovrin/rtnetlink.h>
#include <ovrin/string.h>
#include "../genl_fixture.h"
#include <tests/fixtures/netsim/netsim.h>
#include <uapi/ovrin/capability.h>

namespace ettest {

using socktest::user_limit;

struct no_net_admin {
	unsigned long long old = stub_caps_denied;
	no_net_admin() { stub_caps_denied |= 1ULL << CAP_NET_ADMIN; }
	~no_net_admin() { stub_caps_denied = old; }
};

inline unsigned int feature_changes;
inline struct net_device *watched;

inline int count_feature_changes(struct notifier_block *, unsigned long event, void *ptr)
{
	if (event == NETDEV_FEAT_CHANGE && netdev_notifier_info_to_dev(ptr) == watched)
		feature_changes++;
	return NOTIFY_DONE;
}

struct device_case {
	struct net_device *dev = netsim::create(&init_net);
	netsim::settings *s = dev ? netsim::priv_of(dev)->et : nullptr;
	struct notifier_block nb = {.notifier_call = count_feature_changes, .next = nullptr, .priority = 0};
	// Listens on "monitor" (a port of its own for each device case).
	static inline u32 next_port = 4100;
	genltest::port mon{next_port++};
	unsigned int seen = 0;

	device_case()
	{
		watched = dev;
		feature_changes = 0;
		register_netdevice_notifier(&nb);
		const struct genl_family *f = genl_family_find_byname(ETHTOOL_GENL_NAME);
		if (f && mon.sock)
			mon.join(f->mcgrp_offset);
	}
	~device_case()
	{
		unregister_netdevice_notifier(&nb);
		watched = nullptr;
		if (dev) {
			dev->ethtool_ops = &netsim::ethtool_ops;
			netsim::destroy(dev);
		}
	}
	// The request whose record is at rec (a test buffer).
	int call(void *rec, const char *name = nullptr) const
	{
		struct ifreq ifr = {};
		strscpy(ifr.ifr_name, name ? name : dev->name, IFNAMSIZ);
		ovrin::rtnl_guard rtnl;
		return dev_ethtool(&init_net, &ifr, ovtest_user(rec));
	}
	// The notifications sent since the last call of this.
	unsigned int notified()
	{
		unsigned int n = mon.received() - seen;
		seen += n;
		return n;
	}
};

} // namespace ettest
