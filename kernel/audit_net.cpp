// The audit socket of every network namespace: a kernel netlink socket
// made with the namespace and released with it, through which requests
// come in (audit_receive) and records go out to the daemon and to the
// read-only listeners of its multicast group.
#include <ovrin/audit.h>
#include <ovrin/errno.h>
#include <ovrin/net_namespace.h>
#include <ovrin/netlink.h>
#include <ovrin/sock.h>
#include <uapi/ovrin/audit.h>
#include <uapi/ovrin/netlink.h>

namespace {

// The audit socket of each network namespace.
struct audit_net {
	struct sock *sk;
};
constinit unsigned int audit_net_id;

int audit_net_init(struct net *net)
{
	struct netlink_kernel_cfg cfg = {};
	cfg.groups = AUDIT_NLGRP_READLOG;
	cfg.flags = NL_CFG_F_NONROOT_RECV;
	cfg.input = audit_receive;
	cfg.bind = audit_multicast_bind;
	cfg.unbind = audit_multicast_unbind;
	auto *aunet = static_cast<struct audit_net *>(net_generic(net, audit_net_id));
	aunet->sk = netlink_kernel_create(net, NETLINK_AUDIT, &cfg);
	if (!aunet->sk) {
		audit_panic("cannot initialize netlink socket in namespace");
		return -ENOMEM;
	}
	// A daemon that stops reading holds each record up at most this long.
	aunet->sk->sk_sndtimeo = 25;
	return 0;
}

void audit_net_exit(struct net *net)
{
	auto *aunet = static_cast<struct audit_net *>(net_generic(net, audit_net_id));
	netlink_kernel_release(aunet->sk);
	aunet->sk = nullptr;
}

constinit struct pernet_operations audit_net_ops = {
	.list = {},
	.init = audit_net_init,
	.pre_exit = nullptr,
	.exit = audit_net_exit,
	.exit_batch = nullptr,
	.id = &audit_net_id,
	.size = sizeof(struct audit_net),
};
constinit bool audit_net_registered;

} // namespace

extern "C" {

struct sock *audit_get_sk(const struct net *net)
{
	if (!audit_net_registered)
		return nullptr;
	return static_cast<struct audit_net *>(net_generic(net, audit_net_id))->sk;
}

int audit_netlink_init(void)
{
	if (audit_net_registered)
		return 0;
	int err = netlink_proto_init();
	if (!err)
		err = register_pernet_subsys(&audit_net_ops);
	if (!err)
		audit_net_registered = true;
	return err;
}

} // extern "C"
