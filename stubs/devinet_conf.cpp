// Stand-in for the per-namespace IPv4 device settings: each namespace's
// "all" and "default" records start as the defaults and change only
// through the records themselves (no settings files, no netconf
// messages yet).  They live in the namespace's generic block, which
// outlasts every exit, so that devices going at the namespace's end
// still read them.
#include <ovrin/errno.h>
#include <ovrin/inetdevice.h>
#include <ovrin/net_namespace.h>
#include <ovrin/string.h>

namespace {

constinit unsigned int devinet_net_id = 0;

int devinet_init_net(struct net *net)
{
	auto *conf = static_cast<struct ipv4_devconf *>(net_generic(net, devinet_net_id));
	memcpy(&conf[0], &ipv4_devconf_defaults, sizeof conf[0]);
	memcpy(&conf[1], &ipv4_devconf_defaults, sizeof conf[1]);
	net->ipv4.devconf_all = &conf[0];
	net->ipv4.devconf_dflt = &conf[1];
	return 0;
}

} // namespace

extern "C" {
constinit struct pernet_operations devinet_ops = {
	.init = devinet_init_net,
	.id = &devinet_net_id,
	.size = 2 * sizeof(struct ipv4_devconf),
};
}
