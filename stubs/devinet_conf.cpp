// Stand-in for the per-namespace IPv4 device settings: each namespace's
// "all" and "default" records start as the defaults and change only
// through the records themselves (no settings files, no netconf
// messages yet).
#include <ovrin/errno.h>
#include <ovrin/inetdevice.h>
#include <ovrin/net_namespace.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>

namespace {

int devinet_init_net(struct net *net)
{
	auto *all = static_cast<struct ipv4_devconf *>(kmalloc(sizeof(struct ipv4_devconf), GFP_KERNEL));
	auto *dflt = static_cast<struct ipv4_devconf *>(kmalloc(sizeof(struct ipv4_devconf), GFP_KERNEL));
	if (!all || !dflt) {
		kfree(all);
		kfree(dflt);
		return -ENOMEM;
	}
	memcpy(all, &ipv4_devconf_defaults, sizeof *all);
	memcpy(dflt, &ipv4_devconf_defaults, sizeof *dflt);
	net->ipv4.devconf_all = all;
	net->ipv4.devconf_dflt = dflt;
	return 0;
}

void devinet_exit_net(struct net *net)
{
	kfree(net->ipv4.devconf_all);
	kfree(net->ipv4.devconf_dflt);
	net->ipv4.devconf_all = nullptr;
	net->ipv4.devconf_dflt = nullptr;
}

} // namespace

extern "C" {
constinit struct pernet_operations devinet_ops = {
	.init = devinet_init_net,
	.exit = devinet_exit_net,
};
}
