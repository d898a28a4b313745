// The 802.1Q core the receive path needs in the image: a tag taken out of
// a received frame's data, the VLAN device that serves it found among its
// lower device's, and the packet handed to it; and the door through which
// vconfig's socket ioctls reach the vlan module, which makes and
// configures the devices (net/8021q/8021q).
#include <ovrin/errno.h>
#include <ovrin/etherdevice.h>
#include <ovrin/export.h>
#include <ovrin/if_vlan.h>
#include <ovrin/kmod.h>
#include <ovrin/mutex.h>
#include <ovrin/percpu.h>
#include <ovrin/rculist.h>

namespace {

// The module's handler: set and cleared under the mutex, which every
// request holds while it runs, so the module cannot go while one does.
constinit DEFINE_MUTEX(vlan_ioctl_mutex);
constinit int (*vlan_ioctl_hook)(struct net *, user_ptr<void>) = nullptr;

// A packet of the caller's own to change: a clone when a tap holds it
// too (the original is let go); null when memory is short.
struct sk_buff *own(struct sk_buff *skb)
{
	if (refcount_read(&skb->users) == 1)
		return skb;
	struct sk_buff *copy = skb_clone(skb, GFP_ATOMIC);
	kfree_skb(skb);
	return copy;
}

} // namespace

extern "C" {

struct sk_buff *skb_vlan_untag(struct sk_buff *skb)
{
	// A second tag (802.1ad's inner one) stays in the data for the VLAN
	// device the outer names.
	if (unlikely(skb_vlan_tag_present(skb)))
		return skb;
	skb = own(skb);
	if (!skb)
		return nullptr;
	if (unlikely(!pskb_may_pull(skb, VLAN_HLEN)))
		goto drop;
	{
		const auto *vh = reinterpret_cast<const struct vlan_hdr *>(skb->data);
		__vlan_hwaccel_put_tag(skb, skb->protocol, ntohs(vh->h_vlan_TCI));
		__be16 proto = vh->h_vlan_encapsulated_proto;
		skb_pull_rcsum(skb, VLAN_HLEN);
		// What follows the tag: a type, or the length of an 802.3 frame
		// whose payload tells raw 802.3 from LLC.
		if (ntohs(proto) >= ETH_P_802_3_MIN)
			skb->protocol = proto;
		else if (skb_headlen(skb) >= 2 && skb->data[0] == 0xff && skb->data[1] == 0xff)
			skb->protocol = htons(ETH_P_802_3);
		else
			skb->protocol = htons(ETH_P_802_2);
	}
	// The addresses move up to meet the inner type, so that the frame
	// reads as an untagged one from its MAC header on.
	if (skb_cow(skb, skb_headroom(skb)) < 0)
		goto drop;
	memmove(skb->data - ETH_HLEN, skb->data - VLAN_ETH_HLEN, 2 * ETH_ALEN);
	skb->mac_header = u16(skb->mac_header + VLAN_HLEN);
	skb_reset_network_header(skb);
	skb_reset_mac_len(skb);
	return skb;
drop:
	kfree_skb(skb);
	return nullptr;
}

struct net_device *vlan_find_dev(struct net_device *real_dev, __be16 vlan_proto, u16 vlan_id)
{
	struct vlan_info *vi = READ_ONCE(real_dev->vlan_info);
	if (!vi)
		return nullptr;
	struct vlan_dev_priv *v;
	list_for_each_entry_rcu(v, &vi->vlan_devices, list) {
		if (v->vlan_id == vlan_id && v->vlan_proto == vlan_proto)
			return v->dev;
	}
	return nullptr;
}

bool vlan_do_receive(struct sk_buff **skbp)
{
	struct sk_buff *skb = *skbp;
	u16 tci = skb_vlan_tag_get(skb);
	struct net_device *vlan_dev = vlan_find_dev(skb->dev, skb->vlan_proto, tci & VLAN_VID_MASK);
	if (!vlan_dev)
		return false;
	if (unlikely(!(vlan_dev->flags & IFF_UP))) {
		atomic_long_inc(&vlan_dev->rx_dropped);
		kfree_skb(skb);
		*skbp = nullptr;
		return false;
	}
	// The taps of the lower device may hold it: what they keep stays the
	// lower device's.
	skb = *skbp = own(skb);
	if (unlikely(!skb))
		return false;
	skb->dev = vlan_dev;
	// A VLAN device may have an address of its own, which the lower one
	// does not take as its.
	if (skb->pkt_type == PACKET_OTHERHOST && ether_addr_equal(eth_hdr(skb)->h_dest, vlan_dev->dev_addr))
		skb->pkt_type = PACKET_HOST;
	const struct vlan_dev_priv *vlan = vlan_dev_priv(vlan_dev);
	skb->priority = vlan->ingress_priority_map[tci >> VLAN_PRIO_SHIFT];
	__vlan_hwaccel_clear_tag(skb);
	dev_sw_netstats_rx_add(vlan_dev, skb->len + ETH_HLEN);
	return true;
}

int vlan_ioctl(struct net *net, user_ptr<void> arg)
{
	if (!READ_ONCE(vlan_ioctl_hook))
		request_module("8021q");
	ovrin::mutex_guard g(vlan_ioctl_mutex);
	return vlan_ioctl_hook ? vlan_ioctl_hook(net, arg) : -ENOPKG;
}

void vlan_ioctl_set(int (*hook)(struct net *net, user_ptr<void> arg))
{
	ovrin::mutex_guard g(vlan_ioctl_mutex);
	vlan_ioctl_hook = hook;
}

} // extern "C"

EXPORT_SYMBOL(vlan_ioctl_set);
EXPORT_SYMBOL(vlan_find_dev);
