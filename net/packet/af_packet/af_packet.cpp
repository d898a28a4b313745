// Packet sockets (the module af_packet, loaded for the first AF_PACKET
// socket by its alias "net-pf-17"): raw link-layer frames (SOCK_RAW) or
// their payloads with the address apart (SOCK_DGRAM), seen through the
// device core's taps as they are received and as they are sent, on one
// device or on all of the socket's network namespace, and sent as they
// stand.  Only a holder of CAP_NET_RAW in the user namespace that owns
// the network namespace may open one.
#include <ovrin/cred.h>
#include <ovrin/byteorder.h>
#include <ovrin/errno.h>
#include <ovrin/filter.h>
#include <ovrin/module.h>
#include <ovrin/moduleparam.h>
#include <ovrin/net.h>
#include <ovrin/net_namespace.h>
#include <ovrin/netdev_path.h>
#include <ovrin/netdevice.h>
#include <ovrin/notifier.h>
#include <ovrin/rtnetlink.h>
#include <ovrin/skbuff.h>
#include <ovrin/skbuff_queue.h>
#include <ovrin/slab.h>
#include <ovrin/sock.h>
#include <ovrin/sock_helpers.h>
#include <ovrin/string.h>
#include <ovrin/uio.h>
#include <uapi/ovrin/epoll.h>
#include <uapi/ovrin/if_ether.h>
#include <uapi/ovrin/socket.h>

#include "packet_internal.h"

namespace {

constinit LIST_HEAD(packet_socks);

int packet_rcv(struct sk_buff *skb, struct net_device *dev, struct packet_type *pt, struct net_device *orig_dev);

} // namespace

namespace packet {

void register_hook(struct packet_sock *po)
{
	if (po->running || !po->num)
		return;
	po->prot_hook.type = po->num;
	dev_add_pack(&po->prot_hook);
	sock_hold(&po->sk);
	po->running = true;
}

// Returns once no tap can still be running the socket's handler.
void unregister_hook(struct packet_sock *po)
{
	if (!po->running)
		return;
	po->running = false;
	dev_remove_pack(&po->prot_hook);
	__sock_put(&po->sk);
}

int fill_sll(struct sk_buff *skb, struct net_device *dev, struct net_device *orig_dev, bool origdev,
	     struct sockaddr_ll *sll)
{
	memset(sll, 0, sizeof *sll);
	sll->sll_family = AF_PACKET;
	sll->sll_hatype = dev->type;
	sll->sll_protocol = skb->protocol;
	sll->sll_pkttype = skb->pkt_type;
	sll->sll_ifindex = origdev && orig_dev ? orig_dev->ifindex : dev->ifindex;
	if (dev->header_ops && dev->header_ops->parse && skb_mac_header_was_set(skb))
		sll->sll_halen = u8(dev->header_ops->parse(skb, sll->sll_addr));
	return int(sizeof *sll);
}

} // namespace packet

namespace {

// The packet as the socket sees it: from the link-layer header for a raw
// socket, from the network header for a datagram one (outgoing packets
// come from the taps at their link-layer header).
bool place_data(struct sock *sk, struct sk_buff *skb, struct net_device *dev)
{
	if (!dev->header_ops)
		return true;
	if (sk->sk_type != SOCK_DGRAM) {
		if (!skb_mac_header_was_set(skb) || skb_mac_header(skb) > skb->data || skb_mac_header(skb) < skb->head)
			return false;
		__skb_push(skb, unsigned(skb->data - skb_mac_header(skb)));
	} else if (skb->pkt_type == PACKET_OUTGOING) {
		int off = skb_network_offset(skb);
		if (off < 0 || unsigned(off) > skb_headlen(skb))
			return false;
		__skb_pull(skb, unsigned(off));
	}
	return true;
}

int packet_rcv(struct sk_buff *skb, struct net_device *dev, struct packet_type *pt, struct net_device *orig_dev)
{
	auto *sk = static_cast<struct sock *>(pt->af_packet_priv);
	struct packet_sock *po = pkt_sk(sk);
	// The taps of unbound sockets see every namespace's devices.
	if (skb->pkt_type == PACKET_LOOPBACK || !net_eq(dev_net(dev), sock_net(sk)))
		goto drop;
	// The packet goes on to others: this socket moves its own copy.
	if (skb_shared(skb)) {
		struct sk_buff *nskb = skb_clone(skb, GFP_ATOMIC);
		consume_skb(skb);
		skb = nskb;
		if (!skb)
			return 0;
	}
	if (!place_data(sk, skb, dev))
		goto drop;
	{
		unsigned int origlen = skb->len;
		// The filter answers how much of the packet to keep, or 0.
		if (sk_filter_trim_cap(sk, skb, 1))
			goto drop;
		if (po->rx_ring.buf)
			return packet::ring_rcv(po, skb, dev, orig_dev, origlen);
		struct packet_skb_cb *cb = packet_cb(skb);
		packet::fill_sll(skb, dev, orig_dev, po->origdev, &cb->sll);
		cb->origlen = origlen;
	}
	skb_orphan(skb);
	if (!skb->tstamp)
		__net_timestamp(skb);
	{
		int err = __sock_queue_rcv_skb(sk, skb);
		spin_lock(&sk->sk_receive_queue.lock);
		po->stat_packets++;
		if (err)
			po->stat_drops++;
		spin_unlock(&sk->sk_receive_queue.lock);
		if (err)
			goto drop;
	}
	return 0;
drop:
	kfree_skb(skb);
	return 0;
}

int packet_release(struct socket *sock)
{
	struct sock *sk = sock->sk;
	if (!sk)
		return 0;
	struct packet_sock *po = pkt_sk(sk);
	rtnl_lock();
	list_del(&po->node);
	packet::unregister_hook(po);
	packet::flush_mclist(po, nullptr);
	rtnl_unlock();
	// No tap runs the handler any more, and no mapping is left (each
	// holds the file): the ring can go.
	packet::free_ring(&po->rx_ring);
	sock_orphan(sk);
	sock->sk = nullptr;
	skb_queue_purge(&sk->sk_receive_queue);
	sock_put(sk);
	return 0;
}

int do_bind(struct sock *sk, int ifindex, __be16 proto)
{
	struct packet_sock *po = pkt_sk(sk);
	rtnl_lock();
	struct net_device *dev = nullptr;
	if (ifindex) {
		dev = __dev_get_by_index(sock_net(sk), ifindex);
		if (!dev) {
			rtnl_unlock();
			return -ENODEV;
		}
	}
	packet::unregister_hook(po);
	po->num = proto;
	po->ifindex = ifindex;
	po->prot_hook.dev = dev;
	packet::register_hook(po);
	rtnl_unlock();
	return 0;
}

int packet_bind(struct socket *sock, struct sockaddr *uaddr, int addr_len)
{
	auto *sll = reinterpret_cast<struct sockaddr_ll *>(uaddr);
	if (addr_len < int(sizeof(struct sockaddr_ll)) || sll->sll_family != AF_PACKET)
		return -EINVAL;
	struct packet_sock *po = pkt_sk(sock->sk);
	return do_bind(sock->sk, sll->sll_ifindex, sll->sll_protocol ? sll->sll_protocol : po->num);
}

int packet_getname(struct socket *sock, struct sockaddr *uaddr, int peer)
{
	if (peer)
		return -EOPNOTSUPP;
	struct packet_sock *po = pkt_sk(sock->sk);
	auto *sll = reinterpret_cast<struct sockaddr_ll *>(uaddr);
	memset(sll, 0, sizeof *sll);
	sll->sll_family = AF_PACKET;
	sll->sll_ifindex = po->ifindex;
	sll->sll_protocol = po->num;
	ovrin::rtnl_guard rtnl;
	struct net_device *dev = po->ifindex > 0 ? __dev_get_by_index(sock_net(sock->sk), po->ifindex) : nullptr;
	if (dev) {
		sll->sll_hatype = dev->type;
		sll->sll_halen = dev->addr_len <= sizeof sll->sll_addr ? dev->addr_len : 0;
		memcpy(sll->sll_addr, dev->dev_addr, sll->sll_halen);
	}
	return int(offsetof(struct sockaddr_ll, sll_addr)) + sll->sll_halen;
}

int packet_sendmsg(struct socket *sock, struct msghdr *msg, size_t len)
{
	struct sock *sk = sock->sk;
	struct packet_sock *po = pkt_sk(sk);
	int ifindex = po->ifindex;
	__be16 proto = po->num;
	const unsigned char *daddr = nullptr;
	unsigned int halen = 0;
	if (msg->msg_name) {
		auto *sll = static_cast<struct sockaddr_ll *>(msg->msg_name);
		if (msg->msg_namelen < int(offsetof(struct sockaddr_ll, sll_addr)) || sll->sll_family != AF_PACKET)
			return -EINVAL;
		ifindex = sll->sll_ifindex;
		proto = sll->sll_protocol;
		if (sock->type == SOCK_DGRAM) {
			if (msg->msg_namelen < int(offsetof(struct sockaddr_ll, sll_addr)) + sll->sll_halen ||
			    sll->sll_halen > sizeof sll->sll_addr)
				return -EINVAL;
			daddr = sll->sll_addr;
			halen = sll->sll_halen;
		}
	}
	if (msg->msg_flags & MSG_OOB)
		return -EOPNOTSUPP;
	if (ifindex <= 0)
		return -ENXIO;
	struct net_device *dev = dev_get_by_index(sock_net(sk), ifindex);
	if (!dev)
		return -ENXIO;
	int err = -ENETDOWN;
	struct sk_buff *skb = nullptr;
	unsigned int hlen = (dev->hard_header_len + 15u) & ~15u;
	size_t limit = dev->mtu + (sock->type == SOCK_RAW ? dev->hard_header_len : 0u);
	if (!(dev->flags & IFF_UP))
		goto out;
	// The device's header takes a whole address: bytes past the ones the
	// caller gave are not the caller's to send.
	err = -EINVAL;
	if (daddr && halen < dev->addr_len)
		goto out;
	err = -EMSGSIZE;
	if (len > limit)
		goto out;
	err = -EINVAL;
	if (sock->type == SOCK_RAW && dev->header_ops && len < dev->hard_header_len)
		goto out;
	skb = sock_alloc_send_skb(sk, hlen + 16 + len, msg->msg_flags & MSG_DONTWAIT, &err);
	if (!skb)
		goto out;
	skb_reserve(skb, int(hlen + 16));
	skb_reset_network_header(skb);
	// A datagram gets the device's header in front of its payload.
	if (sock->type == SOCK_DGRAM && dev_hard_header(skb, dev, ntohs(proto), daddr, nullptr, unsigned(len)) < 0) {
		err = -EINVAL;
		goto out_free;
	}
	skb_reset_mac_header(skb);
	if (!copy_from_iter_full(skb_put(skb, unsigned(len)), len, &msg->msg_iter)) {
		err = -EFAULT;
		goto out_free;
	}
	if (sock->type == SOCK_RAW)
		skb_set_network_header(skb, dev->header_ops ? dev->hard_header_len : 0);
	skb->protocol = proto;
	skb->dev = dev;
	skb->priority = sk->sk_priority;
	skb->mark = sk->sk_mark;
	err = dev_queue_xmit(skb);
	dev_put(dev);
	if (err > 0)
		err = err == NET_XMIT_CN ? 0 : -ENOBUFS;
	return err < 0 ? err : int(len);
out_free:
	kfree_skb(skb);
out:
	dev_put(dev);
	return err;
}

int packet_recvmsg(struct socket *sock, struct msghdr *msg, size_t len, int flags)
{
	struct sock *sk = sock->sk;
	struct packet_sock *po = pkt_sk(sk);
	if (flags & ~(MSG_PEEK | MSG_DONTWAIT | MSG_TRUNC | MSG_WAITALL))
		return -EINVAL;
	int err;
	struct sk_buff *skb = skb_recv_datagram(sk, unsigned(flags), flags & MSG_DONTWAIT, &err);
	if (!skb)
		return err;
	int copied = int(skb->len);
	if (len < size_t(copied)) {
		copied = int(len);
		msg->msg_flags |= MSG_TRUNC;
	}
	err = skb_copy_datagram_msg(skb, 0, msg, copied);
	if (err)
		goto out;
	sock_recv_ts_and_drops(msg, sk, skb);
	if (msg->msg_name) {
		memcpy(msg->msg_name, &packet_cb(skb)->sll, sizeof(struct sockaddr_ll));
		msg->msg_namelen = int(sizeof(struct sockaddr_ll));
	}
	if (po->auxdata) {
		struct tpacket_auxdata aux = {};
		aux.tp_status = TP_STATUS_USER;
		if (skb->ip_summed == CHECKSUM_PARTIAL)
			aux.tp_status |= TP_STATUS_CSUMNOTREADY;
		aux.tp_len = packet_cb(skb)->origlen;
		aux.tp_snaplen = skb->len;
		aux.tp_net = u16(skb_network_offset(skb) > 0 ? skb_network_offset(skb) : 0);
		if (skb->vlan_present) {
			aux.tp_vlan_tci = skb->vlan_tci;
			aux.tp_vlan_tpid = ntohs(skb->vlan_proto);
			aux.tp_status |= TP_STATUS_VLAN_VALID | TP_STATUS_VLAN_TPID_VALID;
		}
		put_cmsg(msg, SOL_PACKET, PACKET_AUXDATA, sizeof aux, &aux);
	}
	if (flags & MSG_TRUNC)
		copied = int(skb->len);
out:
	skb_free_datagram(sk, skb);
	return err ? err : copied;
}

__poll_t packet_poll(struct file *file, struct socket *sock, struct poll_table_struct *wait)
{
	__poll_t mask = datagram_poll(file, sock, wait);
	if (packet::ring_readable(pkt_sk(sock->sk)))
		mask |= EPOLLIN | EPOLLRDNORM;
	return mask;
}

int no_connect(struct socket *, struct sockaddr *, int, int)
{
	return -EOPNOTSUPP;
}

int no_socketpair(struct socket *, struct socket *)
{
	return -EOPNOTSUPP;
}

int no_accept(struct socket *, struct socket *, int, bool)
{
	return -EOPNOTSUPP;
}

int no_listen(struct socket *, int)
{
	return -EOPNOTSUPP;
}

int no_shutdown(struct socket *, int)
{
	return -EOPNOTSUPP;
}

ssize_t no_sendpage(struct socket *, struct page *, int, size_t, int)
{
	return -EOPNOTSUPP;
}

const struct proto_ops packet_ops = {
	.family = PF_PACKET,
	.owner = THIS_MODULE,
	.release = packet_release,
	.bind = packet_bind,
	.connect = no_connect,
	.socketpair = no_socketpair,
	.accept = no_accept,
	.getname = packet_getname,
	.poll = packet_poll,
	.listen = no_listen,
	.shutdown = no_shutdown,
	.setsockopt = packet::setsockopt,
	.getsockopt = packet::getsockopt,
	.sendmsg = packet_sendmsg,
	.recvmsg = packet_recvmsg,
	.mmap = packet::mmap,
	.sendpage = no_sendpage,
};

constinit struct proto packet_proto = {
	.obj_size = sizeof(struct packet_sock),
	.name = "PACKET",
};

int packet_create(struct net *net, struct socket *sock, int protocol, int kern)
{
	if (!ns_capable(net->user_ns, CAP_NET_RAW))
		return -EPERM;
	if (sock->type != SOCK_DGRAM && sock->type != SOCK_RAW)
		return -ESOCKTNOSUPPORT;
	sock->state = SS_UNCONNECTED;
	struct sock *sk = sk_alloc(net, PF_PACKET, GFP_KERNEL, &packet_proto, kern);
	if (!sk)
		return -ENOMEM;
	sock->ops = &packet_ops;
	sock_init_data(sock, sk);
	struct packet_sock *po = pkt_sk(sk);
	sk->sk_family = PF_PACKET;
	sk->sk_protocol = u16(protocol);
	po->num = __be16(protocol);
	po->ifindex = 0;
	po->version = TPACKET_V1;
	po->prot_hook.func = packet_rcv;
	po->prot_hook.af_packet_priv = sk;
	atomic_set(&po->mapped, 0);
	mutex_init(&po->ring_mutex);
	rtnl_lock();
	list_add(&po->node, &packet_socks);
	packet::register_hook(po);
	rtnl_unlock();
	return 0;
}

const struct net_proto_family packet_family_ops = {
	.family = PF_PACKET,
	.create = packet_create,
	.owner = THIS_MODULE,
};

// A device going away takes the sockets bound to it off it, with an
// error for their readers, and their memberships of it with it.
int packet_notifier(struct notifier_block *, unsigned long msg, void *ptr)
{
	if (msg != NETDEV_UNREGISTER)
		return NOTIFY_DONE;
	struct net_device *dev = netdev_notifier_info_to_dev(ptr);
	struct packet_sock *po;
	list_for_each_entry(po, &packet_socks, node) {
		if (!net_eq(sock_net(&po->sk), dev_net(dev)))
			continue;
		packet::flush_mclist(po, dev);
		if (po->prot_hook.dev != dev)
			continue;
		packet::unregister_hook(po);
		po->prot_hook.dev = nullptr;
		po->ifindex = -1;
		po->sk.sk_err = ENETDOWN;
		if (!sock_flag(&po->sk, SOCK_DEAD))
			po->sk.sk_error_report(&po->sk);
	}
	return NOTIFY_DONE;
}

struct notifier_block packet_netdev_notifier = {
	.notifier_call = packet_notifier,
};

__init int packet_init(void)
{
	int err = proto_register(&packet_proto, 0);
	if (err)
		return err;
	err = register_netdevice_notifier(&packet_netdev_notifier);
	if (err)
		goto out_proto;
	err = sock_register(&packet_family_ops);
	if (err)
		goto out_notifier;
	return 0;
out_notifier:
	unregister_netdevice_notifier(&packet_netdev_notifier);
out_proto:
	proto_unregister(&packet_proto);
	return err;
}

void packet_exit(void)
{
	sock_unregister(PF_PACKET);
	unregister_netdevice_notifier(&packet_netdev_notifier);
	proto_unregister(&packet_proto);
}

} // namespace

module_init(packet_init);
module_exit(packet_exit);
MODULE_LICENSE("GPL");
MODULE_ALIAS("net-pf-17");
