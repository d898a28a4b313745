// 802.1Q tags on the packet path: the bytes of a frame a tag is put into
// and taken out of again, and the receive path handing a tagged frame to
// the VLAN device its id names, leaving untagged, priority-tagged and
// foreign-tagged frames to the lower device.
#include "../core/netdev_fixture.h"

#include <ovrin/errno.h>
#include <ovrin/if_vlan.h>
#include <ovrin/interrupt.h>
#include <ovrin/percpu.h>
#include <ovrin/rculist.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>

using namespace netdevtest;

namespace {

// A VLAN device on a lower one, made by hand as the vlan module makes
// it: registered and up, on the lower device's list of VLANs.
struct vlan_on {
	struct net_device *lower;
	struct net_device *dev;
	struct vlan_info vi = {};
	vlan_on(struct net_device *lower_dev, u16 vid, __be16 proto = htons(ETH_P_8021Q)) : lower(lower_dev)
	{
		dev = alloc_netdev_mqs(sizeof(struct vlan_dev_priv), "tvlan%d", NET_NAME_ENUM, ether_setup, 1, 1);
		dev_net_set(dev, dev_net(lower));
		dev->tstats = static_cast<struct pcpu_sw_netstats __percpu *>(
			__alloc_percpu_gfp(sizeof(struct pcpu_sw_netstats), 8, GFP_KERNEL));
		dev->needs_free_netdev = true;
		dev->priv_destructor = [](struct net_device *d) { free_percpu(d->tstats); };
		memcpy(dev->dev_addr, lower->dev_addr, ETH_ALEN);
		struct vlan_dev_priv *v = vlan_dev_priv(dev);
		v->dev = dev;
		v->real_dev = lower;
		v->vlan_id = vid;
		v->vlan_proto = proto;
		v->ingress_priority_map[5] = 9;
		{
			ovrin::rtnl_guard rtnl;
			register_netdevice(dev);
			dev_open(dev, nullptr);
		}
		vi.real_dev = lower;
		INIT_LIST_HEAD(&vi.vlan_devices);
		INIT_LIST_HEAD(&vi.vid_list);
		list_add_rcu(&v->list, &vi.vlan_devices);
		WRITE_ONCE(lower->vlan_info, &vi);
	}
	~vlan_on()
	{
		WRITE_ONCE(lower->vlan_info, nullptr);
		list_del_rcu(&vlan_dev_priv(dev)->list);
		{
			ovrin::rtnl_guard rtnl;
			unregister_netdevice_queue(dev, nullptr);
		}
		finish_cleanups();
	}
	u64 rx_packets() const { return this_cpu_ptr(dev->tstats)->rx_packets; }
	vlan_on(const vlan_on &) = delete;
};

// A frame of the test type to dev with payload bytes, tagged with tci
// under proto unless proto is 0, as it comes off the wire.
struct sk_buff *wire_frame(struct net_device *dev, unsigned int payload, __be16 proto, u16 tci, u8 seed = 0)
{
	struct sk_buff *skb = frame(dev, payload, seed);
	if (proto)
		vlan_insert_inband_tag(skb, proto, tci);
	return skb;
}

// Received on dev as its driver would hand it in, softly interrupted.
void receive(struct sk_buff *skb, struct net_device *dev)
{
	skb->protocol = eth_type_trans(skb, dev);
	local_bh_disable();
	netif_rx(skb);
	local_bh_enable();
}

} // namespace

OVTEST(vlan, a_tag_goes_in_after_the_addresses_and_comes_out_leaving_the_frame_as_it_was)
{
	struct row {
		const char *what;
		__be16 proto;
		u16 tci;
		u16 inner;	 // the type behind the tag
		__be16 untagged; // what skb->protocol becomes
	};
	const row rows[] = {
		{"802.1Q, priority 3", htons(ETH_P_8021Q), 0x6000 | 10, TEST_TYPE, htons(TEST_TYPE)},
		{"802.1ad", htons(ETH_P_8021AD), 4094, TEST_TYPE, htons(TEST_TYPE)},
		{"an 802.3 length behind the tag: LLC", htons(ETH_P_8021Q), 7, 46, htons(ETH_P_802_2)},
	};
	struct net_device *dev = netsim::create(&init_net);
	ASSERT_TRUE(dev);
	for (const row &r : rows) {
		struct sk_buff *skb = frame(dev, 46, 1, r.inner);
		u8 plain[ETH_HLEN + 46];
		ASSERT_EQ(skb->len, sizeof plain);
		memcpy(plain, skb->data, sizeof plain);
		ASSERT_EQ(vlan_insert_inband_tag(skb, r.proto, r.tci), 0);
		// On the wire: addresses, the tag, then the frame's own type
		// and payload, the MAC header with them.
		ASSERT_EQ(skb->len, sizeof plain + VLAN_HLEN);
		EXPECT_TRUE(skb_mac_header(skb) == skb->data);
		EXPECT_EQ(memcmp(skb->data, plain, 2 * ETH_ALEN), 0);
		const u8 tag[4] = {u8(ntohs(r.proto) >> 8), u8(ntohs(r.proto)), u8(r.tci >> 8), u8(r.tci)};
		EXPECT_EQ(memcmp(skb->data + 2 * ETH_ALEN, tag, 4), 0);
		EXPECT_EQ(memcmp(skb->data + 16, plain + 2 * ETH_ALEN, sizeof plain - 2 * ETH_ALEN), 0);
		// Received: the tag into the tag fields, the frame as it was
		// from the MAC header on, the data at the payload.
		skb->protocol = eth_type_trans(skb, dev);
		EXPECT_EQ(skb->protocol, r.proto);
		skb = skb_vlan_untag(skb);
		ASSERT_TRUE(skb);
		EXPECT_TRUE(skb_vlan_tag_present(skb));
		EXPECT_EQ(skb_vlan_tag_get(skb), r.tci);
		EXPECT_EQ(skb->vlan_proto, r.proto);
		EXPECT_EQ(skb->protocol, r.untagged);
		EXPECT_EQ(skb->len, 46u);
		EXPECT_EQ(skb->data - skb_mac_header(skb), long(ETH_HLEN));
		EXPECT_EQ(memcmp(skb_mac_header(skb), plain, sizeof plain), 0);
		EXPECT_TRUE(skb_network_header(skb) == skb->data);
		kfree_skb(skb);
	}
	netsim::destroy(dev);
}

OVTEST(vlan, a_tag_put_into_a_clone_leaves_the_original_bytes_alone)
{
	struct net_device *dev = netsim::create(&init_net);
	ASSERT_TRUE(dev);
	struct sk_buff *skb = frame(dev, 20, 2);
	struct sk_buff *clone = skb_clone(skb, GFP_KERNEL);
	ASSERT_TRUE(clone);
	u8 before[ETH_HLEN + 20];
	memcpy(before, skb->data, sizeof before);
	ASSERT_EQ(vlan_insert_inband_tag(clone, htons(ETH_P_8021Q), 5), 0);
	EXPECT_EQ(skb->len, sizeof before);
	EXPECT_EQ(memcmp(skb->data, before, sizeof before), 0);
	EXPECT_EQ(clone->data[12], 0x81);
	kfree_skb(clone);
	kfree_skb(skb);
	netsim::destroy(dev);
}

OVTEST(vlan, a_frame_cut_inside_its_tag_is_dropped)
{
	struct net_device *dev = netsim::create(&init_net);
	ASSERT_TRUE(dev);
	struct sk_buff *skb = frame(dev, 0, 0, ETH_P_8021Q);
	*static_cast<u8 *>(skb_put(skb, 1)) = 0;
	skb->protocol = eth_type_trans(skb, dev);
	EXPECT_TRUE(skb_vlan_untag(skb) == nullptr);
	netsim::destroy(dev);
}

OVTEST(vlan, the_receive_path_hands_a_tagged_frame_to_the_vlan_device_of_its_id)
{
	struct net_device *lower = netsim::create(&init_net);
	ASSERT_TRUE(lower);
	{
		ovrin::rtnl_guard rtnl;
		dev_open(lower, nullptr);
	}
	catcher c;
	{
		vlan_on v10(lower, 10);
		struct row {
			const char *what;
			__be16 proto;
			u16 tci;
			bool to_vlan;
			unsigned char pkt_type;
		};
		const row rows[] = {
			{"its id, priority 5", htons(ETH_P_8021Q), 0xa000 | 10, true, PACKET_HOST},
			{"untagged", 0, 0, false, PACKET_HOST},
			{"priority-tagged (id 0)", htons(ETH_P_8021Q), 0x2000, false, PACKET_HOST},
			{"an id no device serves", htons(ETH_P_8021Q), 11, false, PACKET_OTHERHOST},
			{"its id under 802.1ad", htons(ETH_P_8021AD), 10, false, PACKET_OTHERHOST},
		};
		for (const row &r : rows) {
			c.drop_all();
			u64 before = v10.rx_packets();
			receive(wire_frame(lower, 30, r.proto, r.tci, 7), lower);
			ASSERT_EQ(c.n, 1);
			struct sk_buff *got = c.got[0];
			EXPECT_TRUE(got->dev == (r.to_vlan ? v10.dev : lower));
			EXPECT_FALSE(skb_vlan_tag_present(got));
			EXPECT_EQ(got->pkt_type, r.pkt_type);
			EXPECT_EQ(got->protocol, htons(TEST_TYPE));
			ASSERT_EQ(got->len, 30u);
			bool same = true;
			for (unsigned int i = 0; i < 30; i++)
				same &= got->data[i] == pattern(i, 7);
			EXPECT_TRUE(same);
			EXPECT_EQ(v10.rx_packets(), before + (r.to_vlan ? 1 : 0));
			if (r.to_vlan)
				EXPECT_EQ(got->priority, 9u);
		}
		// A VLAN device that is down takes nothing, and counts it.
		{
			ovrin::rtnl_guard rtnl;
			dev_close(v10.dev);
		}
		c.drop_all();
		receive(wire_frame(lower, 30, htons(ETH_P_8021Q), 10), lower);
		EXPECT_EQ(c.n, 0);
		EXPECT_EQ(atomic_long_read(&v10.dev->rx_dropped), 1);
	}
	netsim::destroy(lower);
}

OVTEST(vlan, a_tap_of_the_lower_device_keeps_the_frame_as_the_lower_device_had_it)
{
	struct net_device *lower = netsim::create(&init_net);
	ASSERT_TRUE(lower);
	{
		ovrin::rtnl_guard rtnl;
		dev_open(lower, nullptr);
	}
	// Keeps (without copying) the first packet any device receives.
	static struct sk_buff *tapped;
	tapped = nullptr;
	struct packet_type tap = {};
	tap.type = htons(ETH_P_ALL);
	tap.dev = lower;
	tap.func = [](struct sk_buff *skb, struct net_device *, struct packet_type *, struct net_device *) {
		if (!tapped) {
			tapped = skb;
			return NET_RX_SUCCESS;
		}
		kfree_skb(skb);
		return NET_RX_SUCCESS;
	};
	dev_add_pack(&tap);
	catcher c;
	{
		vlan_on v10(lower, 10);
		receive(wire_frame(lower, 30, htons(ETH_P_8021Q), 10), lower);
		ASSERT_EQ(c.n, 1);
		EXPECT_TRUE(c.got[0]->dev == v10.dev);
		ASSERT_TRUE(tapped);
		EXPECT_TRUE(tapped != c.got[0]);
		EXPECT_TRUE(tapped->dev == lower);
		EXPECT_TRUE(skb_vlan_tag_present(tapped));
		EXPECT_EQ(skb_vlan_tag_get(tapped), 10);
		kfree_skb(tapped);
		c.drop_all();
	}
	dev_remove_pack(&tap);
	netsim::destroy(lower);
}
