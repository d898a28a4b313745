// Socket diagnostics of UDP and UDP-Lite (the module udp_diag, loaded for
// the first request of either): the bound sockets of each protocol's
// table, by the plain-chain walks of inet_diag.
#include <ovrin/inet_diag.h>
#include <ovrin/module.h>
#include <ovrin/moduleparam.h>
#include <ovrin/udp.h>
#include <uapi/ovrin/in.h>

namespace {

// The tables' sizes are set at start-up, so the walks are described
// when the module loads.
constinit struct inet_diag_chains udp_chains, udplite_chains;

struct inet_diag_chains chains_of(struct udp_table *table)
{
	return {
		.heads = &table->hash[0].head,
		.head_stride = sizeof(struct udp_hslot),
		.locks = &table->hash[0].lock,
		.lock_stride = sizeof(struct udp_hslot),
		.n = table->mask + 1,
	};
}

void dump_udp(struct sk_buff *skb, struct netlink_callback *cb, const struct inet_diag_req_v2 *r)
{
	inet_diag_dump_chains(&udp_chains, skb, cb, r);
}

struct sock *find_udp(struct net *net, const struct inet_diag_req_v2 *r)
{
	return inet_diag_find_chains(&udp_chains, net, r);
}

void dump_udplite(struct sk_buff *skb, struct netlink_callback *cb, const struct inet_diag_req_v2 *r)
{
	inet_diag_dump_chains(&udplite_chains, skb, cb, r);
}

struct sock *find_udplite(struct net *net, const struct inet_diag_req_v2 *r)
{
	return inet_diag_find_chains(&udplite_chains, net, r);
}

constexpr struct inet_diag_handler udp_handler = {
	.dump = dump_udp,
	.find = find_udp,
	.protocol = IPPROTO_UDP,
};

constexpr struct inet_diag_handler udplite_handler = {
	.dump = dump_udplite,
	.find = find_udplite,
	.protocol = IPPROTO_UDPLITE,
};

__init int udp_diag_init(void)
{
	udp_chains = chains_of(&udp_table);
	udplite_chains = chains_of(&udplite_table);
	int err = inet_diag_register(&udp_handler);
	if (err)
		return err;
	err = inet_diag_register(&udplite_handler);
	if (err)
		inet_diag_unregister(&udp_handler);
	return err;
}

void udp_diag_exit(void)
{
	inet_diag_unregister(&udplite_handler);
	inet_diag_unregister(&udp_handler);
}

} // namespace

module_init(udp_diag_init);
module_exit(udp_diag_exit);
MODULE_LICENSE("GPL");
MODULE_ALIAS("net-pf-16-proto-4-type-2-17");
MODULE_ALIAS("net-pf-16-proto-4-type-2-136");
