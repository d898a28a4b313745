// UDP-Lite over IPv4 (protocol 136): UDP whose checksum may cover only
// the first bytes of a datagram.  Everything but the coverage rules is
// UDP's; it has its own table, transport, counters and /proc/net/udplite,
// and shares UDP's memory pool.
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/inet_common.h>
#include <ovrin/printk.h>
#include <ovrin/uio.h>
#include <ovrin/udp.h>

#include "udp_internal.h"

constinit struct udp_table udplite_table;
EXPORT_SYMBOL_GPL(udplite_table);

namespace {

constinit const struct net_protocol udplite_protocol = {
	.handler = udplite_rcv,
	.err_handler = udplite_err,
	.no_policy = 1,
	.netns_ok = 1,
};

constinit struct inet_protosw udplite4_protosw = {
	.type = SOCK_DGRAM,
	.protocol = IPPROTO_UDPLITE,
	.prot = &udplite_prot,
	.ops = &inet_dgram_ops,
	.flags = INET_PROTOSW_PERMANENT,
};

} // namespace

extern "C" {

constinit struct proto udplite_prot = {
	.close = udp_lib_close,
	.connect = ip4_datagram_connect,
	.disconnect = udp_disconnect,
	.ioctl = udp_ioctl,
	.init = udplite_sk_init,
	.destroy = udp_destroy_sock,
	.setsockopt = udp_setsockopt,
	.getsockopt = udp_getsockopt,
	.sendmsg = udp_sendmsg,
	.recvmsg = udp_recvmsg,
	.sendpage = udp_sendpage,
	.hash = udp_lib_hash,
	.unhash = udp_lib_unhash,
	.rehash = udp_v4_rehash,
	.get_port = udp_v4_get_port,
	.memory_allocated = &udp_memory_allocated,
	.sysctl_mem = sysctl_udp_mem,
	.sysctl_wmem_offset = offsetof(struct net, ipv4.sysctl_udp_wmem_min),
	.sysctl_rmem_offset = offsetof(struct net, ipv4.sysctl_udp_rmem_min),
	.obj_size = sizeof(struct udp_sock),
	.name = "UDP-Lite",
};

int udplite_sk_init(struct sock *sk)
{
	udp_init_sock(sk);
	udp_sk(sk)->pcflag = UDPLITE_BIT;
	return 0;
}

int udplite_rcv(struct sk_buff *skb)
{
	return __udp4_lib_rcv(skb, &udplite_table, IPPROTO_UDPLITE);
}

int udplite_err(struct sk_buff *skb, u32 info)
{
	return __udp4_lib_err(skb, info, &udplite_table);
}

int udplite_getfrag(void *from, char *to, int offset, int len, int odd, struct sk_buff *skb)
{
	auto *msg = static_cast<struct msghdr *>(from);
	return copy_from_iter_full(to, size_t(len), &msg->msg_iter) ? 0 : -EFAULT;
}

void udplite4_register(void)
{
	udp_table_init(&udplite_table, "UDP-Lite");
	if (proto_register(&udplite_prot, 1))
		goto out_register_err;
	if (inet_add_protocol(&udplite_protocol, IPPROTO_UDPLITE) < 0)
		goto out_unregister_proto;
	inet_register_protosw(&udplite4_protosw);
	if (udplite4_proc_init())
		pr_err("UDPLite: %s: Cannot register /proc!\n", "udplite4_register");
	return;
out_unregister_proto:
	proto_unregister(&udplite_prot);
out_register_err:
	pr_crit("UDPLite: %s: Cannot add UDP-Lite protocol\n", "udplite4_register");
}

} // extern "C"
