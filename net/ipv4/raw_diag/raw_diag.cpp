// Socket diagnostics of raw and ping sockets (the module raw_diag, loaded
// for the first request of either).  Raw sockets answer protocol
// IPPROTO_RAW, the request's pad byte naming the protocol of the
// sockets wanted (0: every protocol); ping sockets (datagram sockets of
// ICMP echo) answer protocol IPPROTO_ICMP.
#include <ovrin/inet_diag.h>
#include <ovrin/module.h>
#include <ovrin/moduleparam.h>
#include <ovrin/ping.h>
#include <ovrin/raw.h>
#include <ovrin/sock.h>
#include <uapi/ovrin/in.h>

namespace {

bool raw_protocol(const struct sock *sk, const struct inet_diag_req_v2 *r)
{
	return !r->pad || sk->sk_protocol == r->pad;
}

constinit const struct inet_diag_chains raw_chains = {
	.heads = raw_v4_hashinfo.ht,
	.head_stride = sizeof(struct hlist_head),
	.locks = &raw_v4_hashinfo.lock,
	.n = RAW_HTABLE_SIZE,
	.match = raw_protocol,
};

constinit const struct inet_diag_chains ping_chains = {
	.heads = ping_table.hash,
	.head_stride = sizeof(struct hlist_head),
	.locks = &ping_table.lock,
	.n = PING_HTABLE_SIZE,
};

void dump_raw(struct sk_buff *skb, struct netlink_callback *cb, const struct inet_diag_req_v2 *r)
{
	inet_diag_dump_chains(&raw_chains, skb, cb, r);
}

struct sock *find_raw(struct net *net, const struct inet_diag_req_v2 *r)
{
	return inet_diag_find_chains(&raw_chains, net, r);
}

void dump_ping(struct sk_buff *skb, struct netlink_callback *cb, const struct inet_diag_req_v2 *r)
{
	inet_diag_dump_chains(&ping_chains, skb, cb, r);
}

struct sock *find_ping(struct net *net, const struct inet_diag_req_v2 *r)
{
	return inet_diag_find_chains(&ping_chains, net, r);
}

constexpr struct inet_diag_handler raw_handler = {
	.dump = dump_raw,
	.find = find_raw,
	.protocol = IPPROTO_RAW,
};

constexpr struct inet_diag_handler ping_handler = {
	.dump = dump_ping,
	.find = find_ping,
	.protocol = IPPROTO_ICMP,
};

__init int raw_diag_init(void)
{
	int err = inet_diag_register(&raw_handler);
	if (err)
		return err;
	err = inet_diag_register(&ping_handler);
	if (err)
		inet_diag_unregister(&raw_handler);
	return err;
}

void raw_diag_exit(void)
{
	inet_diag_unregister(&ping_handler);
	inet_diag_unregister(&raw_handler);
}

} // namespace

module_init(raw_diag_init);
module_exit(raw_diag_exit);
MODULE_LICENSE("GPL");
MODULE_ALIAS("net-pf-16-proto-4-type-2-255");
MODULE_ALIAS("net-pf-16-proto-4-type-2-1");
