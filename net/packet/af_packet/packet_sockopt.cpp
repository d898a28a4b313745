// The packet socket's options (level SOL_PACKET): memberships that put a
// device into promiscuous or all-multicast mode or join it to a
// link-layer group, the ring's version, reserve and set-up, the
// ancillary record of reads, and the statistics.
#include <ovrin/errno.h>
#include <ovrin/netdevice.h>
#include <ovrin/rtnetlink.h>
#include <ovrin/slab.h>
#include <ovrin/sock.h>
#include <ovrin/sockptr.h>
#include <ovrin/string.h>
#include <ovrin/uaccess.h>
#include <uapi/ovrin/if_packet.h>

#include "packet_internal.h"

namespace {

int dev_mc_apply(struct net_device *dev, const struct packet_mclist *ml, int what)
{
	switch (ml->type) {
	case PACKET_MR_MULTICAST:
		if (ml->alen != dev->addr_len)
			return -EINVAL;
		return what > 0 ? dev_mc_add(dev, ml->addr) : dev_mc_del(dev, ml->addr);
	case PACKET_MR_PROMISC:
		return dev_set_promiscuity(dev, what);
	case PACKET_MR_ALLMULTI:
		return dev_set_allmulti(dev, what);
	}
	return -EINVAL;
}

bool same_request(const struct packet_mclist *ml, const struct packet_mreq *mreq)
{
	return ml->ifindex == mreq->mr_ifindex && ml->type == mreq->mr_type && ml->alen == mreq->mr_alen &&
	       !memcmp(ml->addr, mreq->mr_address, ml->alen);
}

int add_membership(struct packet_sock *po, const struct packet_mreq *mreq)
{
	if (mreq->mr_alen > sizeof mreq->mr_address || mreq->mr_type > PACKET_MR_ALLMULTI)
		return -EINVAL;
	ovrin::rtnl_guard rtnl;
	struct net_device *dev = __dev_get_by_index(sock_net(&po->sk), mreq->mr_ifindex);
	if (!dev)
		return -ENODEV;
	if (mreq->mr_alen > dev->addr_len)
		return -EINVAL;
	for (struct packet_mclist *ml = po->mclist; ml; ml = ml->next) {
		if (same_request(ml, mreq)) {
			ml->count++;
			return 0;
		}
	}
	auto *ml = static_cast<struct packet_mclist *>(kzalloc(sizeof(struct packet_mclist), GFP_KERNEL));
	if (!ml)
		return -ENOMEM;
	ml->ifindex = mreq->mr_ifindex;
	ml->type = mreq->mr_type;
	ml->alen = mreq->mr_alen;
	ml->count = 1;
	memcpy(ml->addr, mreq->mr_address, ml->alen);
	int err = dev_mc_apply(dev, ml, 1);
	if (err) {
		kfree(ml);
		return err;
	}
	ml->next = po->mclist;
	po->mclist = ml;
	return 0;
}

int drop_membership(struct packet_sock *po, const struct packet_mreq *mreq)
{
	ovrin::rtnl_guard rtnl;
	for (struct packet_mclist **pml = &po->mclist; *pml; pml = &(*pml)->next) {
		struct packet_mclist *ml = *pml;
		if (!same_request(ml, mreq))
			continue;
		if (--ml->count == 0) {
			*pml = ml->next;
			struct net_device *dev = __dev_get_by_index(sock_net(&po->sk), ml->ifindex);
			if (dev)
				dev_mc_apply(dev, ml, -1);
			kfree(ml);
		}
		return 0;
	}
	return -EADDRNOTAVAIL;
}

int get_int(sockptr_t optval, unsigned int optlen, int *val)
{
	if (optlen < sizeof(int))
		return -EINVAL;
	return copy_from_sockptr(val, optval, sizeof(int)) ? -EFAULT : 0;
}

int set_ring_opt(struct packet_sock *po, sockptr_t optval, unsigned int optlen)
{
	struct tpacket_req req;
	if (optlen < sizeof req)
		return -EINVAL;
	if (copy_from_sockptr(&req, optval, sizeof req))
		return -EFAULT;
	ovrin::rtnl_guard rtnl;
	ovrin::mutex_guard ring(po->ring_mutex);
	return packet::set_ring(po, &req);
}

} // namespace

namespace packet {

void flush_mclist(struct packet_sock *po, struct net_device *only)
{
	struct packet_mclist **pml = &po->mclist;
	while (*pml) {
		struct packet_mclist *ml = *pml;
		if (only && ml->ifindex != only->ifindex) {
			pml = &ml->next;
			continue;
		}
		*pml = ml->next;
		// A device moved to another namespace lives on: it keeps no
		// count of a socket that let go of it.
		struct net_device *dev = only ? only : __dev_get_by_index(sock_net(&po->sk), ml->ifindex);
		if (dev)
			dev_mc_apply(dev, ml, -1);
		kfree(ml);
	}
}

int setsockopt(struct socket *sock, int level, int optname, sockptr_t optval, unsigned int optlen)
{
	struct packet_sock *po = pkt_sk(sock->sk);
	if (level != SOL_PACKET)
		return -ENOPROTOOPT;
	int val = 0;
	int err;
	switch (optname) {
	case PACKET_ADD_MEMBERSHIP:
	case PACKET_DROP_MEMBERSHIP: {
		struct packet_mreq mreq = {};
		if (optlen < sizeof mreq)
			return -EINVAL;
		if (copy_from_sockptr(&mreq, optval, sizeof mreq))
			return -EFAULT;
		return optname == PACKET_ADD_MEMBERSHIP ? add_membership(po, &mreq) : drop_membership(po, &mreq);
	}
	case PACKET_RX_RING:
		return set_ring_opt(po, optval, optlen);
	case PACKET_VERSION: {
		if ((err = get_int(optval, optlen, &val)))
			return err;
		if (val != TPACKET_V1 && val != TPACKET_V2)
			return -EINVAL;
		ovrin::mutex_guard ring(po->ring_mutex);
		if (po->rx_ring.buf)
			return -EBUSY;
		po->version = val;
		return 0;
	}
	case PACKET_RESERVE: {
		if ((err = get_int(optval, optlen, &val)))
			return err;
		if (val < 0 || val > 0xffff)
			return -EINVAL;
		ovrin::mutex_guard ring(po->ring_mutex);
		if (po->rx_ring.buf)
			return -EBUSY;
		po->tp_reserve = unsigned(val);
		return 0;
	}
	case PACKET_AUXDATA:
	case PACKET_ORIGDEV:
	case PACKET_IGNORE_OUTGOING:
		if ((err = get_int(optval, optlen, &val)))
			return err;
		if (optname == PACKET_AUXDATA)
			po->auxdata = val != 0;
		else if (optname == PACKET_ORIGDEV)
			po->origdev = val != 0;
		else
			WRITE_ONCE(po->prot_hook.ignore_outgoing, val != 0);
		return 0;
	}
	return -ENOPROTOOPT;
}

int getsockopt(struct socket *sock, int level, int optname, user_ptr<char> optval, user_ptr<int> optlen)
{
	struct sock *sk = sock->sk;
	struct packet_sock *po = pkt_sk(sk);
	if (level != SOL_PACKET)
		return -ENOPROTOOPT;
	int len;
	if (copy_from_user(&len, optlen, sizeof len))
		return -EFAULT;
	if (len < 0)
		return -EINVAL;
	int val = 0;
	const void *data = &val;
	struct tpacket_stats st;
	switch (optname) {
	case PACKET_STATISTICS:
		// Packets counts the dropped ones too; a read starts both again.
		spin_lock_bh(&sk->sk_receive_queue.lock);
		st.tp_packets = po->stat_packets + po->stat_drops;
		st.tp_drops = po->stat_drops;
		po->stat_packets = 0;
		po->stat_drops = 0;
		spin_unlock_bh(&sk->sk_receive_queue.lock);
		data = &st;
		if (len > int(sizeof st))
			len = int(sizeof st);
		break;
	case PACKET_HDRLEN:
		if (len < int(sizeof(int)))
			return -EINVAL;
		if (copy_from_user(&val, optval, sizeof val))
			return -EFAULT;
		if (val != TPACKET_V1 && val != TPACKET_V2)
			return -EINVAL;
		// The header's own size: its address follows it, aligned.
		val = val == TPACKET_V2 ? int(sizeof(struct tpacket2_hdr)) : int(sizeof(struct tpacket_hdr));
		break;
	case PACKET_VERSION:
		val = po->version;
		break;
	case PACKET_RESERVE:
		val = int(po->tp_reserve);
		break;
	case PACKET_AUXDATA:
		val = po->auxdata;
		break;
	case PACKET_ORIGDEV:
		val = po->origdev;
		break;
	case PACKET_IGNORE_OUTGOING:
		val = READ_ONCE(po->prot_hook.ignore_outgoing);
		break;
	default:
		return -ENOPROTOOPT;
	}
	if (data == &val && len > int(sizeof val))
		len = int(sizeof val);
	if (copy_to_user(optlen, &len, sizeof len) || copy_to_user(optval, data, unsigned(len)))
		return -EFAULT;
	return 0;
}

} // namespace packet
