// IGMP received: queries (with the detection of older queriers and
// their version's response times), other members' reports, the receive
// path and the checks a packet must pass to count as IGMP.
#include <ovrin/arp.h>
#include <ovrin/checksum.h>
#include <ovrin/errno.h>
#include <ovrin/rculist.h>
#include <ovrin/igmp.h>
#include <ovrin/inetdevice.h>
#include <ovrin/ip.h>
#include <ovrin/mroute.h>
#include <ovrin/jiffies.h>
#include <ovrin/netdevice.h>
#include <ovrin/prandom.h>
#include <ovrin/route.h>
#include <ovrin/rtnetlink.h>
#include <ovrin/skbuff.h>
#include <ovrin/slab.h>
#include <uapi/ovrin/ip.h>

#include "igmp_internal.h"

namespace {

constexpr unsigned int TIMER_SCALE = 10; // response codes in tenths of a second

unsigned long decode_code(u8 c)
{
	if (c < 128)
		return c;
	return unsigned(((c & 0x0f) | 0x10)) << (((c >> 4) & 7) + 3);
}

bool igmp_xmarksources(struct ip_mc_list *pmc, int nsrcs, const __be32 *srcs)
{
	int scount = 0;
	for (struct ip_sf_list *psf = pmc->sources; psf; psf = psf->sf_next) {
		if (scount == nsrcs)
			break;
		for (int i = 0; i < nsrcs; i++) {
			// Sources not excluded by every filter do not count.
			if (psf->sf_count[MCAST_INCLUDE] || pmc->sfcount[MCAST_EXCLUDE] != psf->sf_count[MCAST_EXCLUDE])
				break;
			if (srcs[i] == psf->sf_inaddr) {
				scount++;
				break;
			}
		}
	}
	pmc->gsquery = 0;
	return scount != nsrcs;
}

bool igmp_marksources(struct ip_mc_list *pmc, int nsrcs, const __be32 *srcs)
{
	if (pmc->sfmode == MCAST_EXCLUDE)
		return igmp_xmarksources(pmc, nsrcs, srcs);
	int scount = 0;
	for (struct ip_sf_list *psf = pmc->sources; psf; psf = psf->sf_next) {
		if (scount == nsrcs)
			break;
		for (int i = 0; i < nsrcs; i++) {
			if (srcs[i] == psf->sf_inaddr) {
				psf->sf_gsresp = 1;
				scount++;
				break;
			}
		}
	}
	if (!scount) {
		pmc->gsquery = 0;
		return false;
	}
	pmc->gsquery = 1;
	return true;
}

// True when the packet is dropped (ignored), false when consumed.
bool igmp_heard_query(struct in_device *in_dev, struct sk_buff *skb, unsigned int len)
{
	struct net *net = in_dev_net(in_dev);
	auto *ih = reinterpret_cast<struct igmphdr *>(skb_transport_header(skb));
	__be32 group = ih->group;
	unsigned long max_delay;
	int mark = 0;
	const struct igmpv3_query *ih3 = nullptr;

	if (len == 8) {
		unsigned long present = jiffies + in_dev->mr_qrv * in_dev->mr_qi + in_dev->mr_qri;
		if (ih->code == 0) {
			max_delay = QUERY_RESPONSE_INTERVAL;
			in_dev->mr_v1_seen = present;
			group = 0;
		} else {
			max_delay = ih->code * (HZ / TIMER_SCALE);
			in_dev->mr_v2_seen = present;
		}
		WRITE_ONCE(in_dev->mr_ifc_count, 0);
		if (del_timer(&in_dev->mr_ifc_timer))
			in_dev_drop(in_dev);
		igmpv3_clear_delrec(in_dev);
	} else if (len < 12) {
		return true;
	} else if (igmp_v1_seen(in_dev)) {
		max_delay = QUERY_RESPONSE_INTERVAL;
		group = 0;
	} else if (igmp_v2_seen(in_dev)) {
		max_delay = decode_code(ih->code) * (HZ / TIMER_SCALE);
		if (!max_delay)
			max_delay = 1;
	} else {
		if (!pskb_may_pull(skb, sizeof(struct igmpv3_query)))
			return true;
		ih3 = reinterpret_cast<const struct igmpv3_query *>(skb_transport_header(skb));
		if (ih3->nsrcs) {
			if (!pskb_may_pull(skb, sizeof(struct igmpv3_query) + ntohs(ih3->nsrcs) * sizeof(__be32)))
				return true;
			ih3 = reinterpret_cast<const struct igmpv3_query *>(skb_transport_header(skb));
		}
		max_delay = decode_code(ih3->code) * (HZ / TIMER_SCALE);
		if (!max_delay)
			max_delay = 1;
		in_dev->mr_maxdelay = max_delay;
		in_dev->mr_qrv = ih3->qrv ? ih3->qrv : (unsigned char)(net->ipv4.sysctl_igmp_qrv);
		unsigned long qi = decode_code(ih3->qqic) * HZ;
		in_dev->mr_qi = qi ? qi : QUERY_INTERVAL;
		if (in_dev->mr_qri >= in_dev->mr_qi)
			in_dev->mr_qri = (in_dev->mr_qi / HZ - 1) * HZ;
		if (!group) {
			if (ih3->nsrcs)
				return true;
			igmp_gq_start_timer(in_dev);
			return false;
		}
		mark = ih3->nsrcs != 0;
	}

	rcu_read_lock();
	for (struct ip_mc_list *im = READ_ONCE(in_dev->mc_list); im; im = READ_ONCE(im->next_rcu)) {
		if (group && group != im->multiaddr)
			continue;
		if (unreported(in_dev, im->multiaddr))
			continue;
		bool changed;
		{
			ovrin::spin_lock_bh_guard g(im->lock);
			if (im->tm_running)
				im->gsquery = im->gsquery && mark;
			else
				im->gsquery = u8(mark);
			changed = !im->gsquery || igmp_marksources(im, ntohs(ih3->nsrcs), ih3->srcs);
		}
		if (changed)
			igmp_mod_timer(im, max_delay);
	}
	rcu_read_unlock();
	return false;
}

// Another member answered for the group: this host need not.
bool igmp_heard_report(struct in_device *in_dev, __be32 group)
{
	if (unreported(in_dev, group))
		return false;
	rcu_read_lock();
	struct ip_mc_list *im = find_group_rcu(in_dev, group);
	if (im)
		igmp_stop_timer(im);
	rcu_read_unlock();
	return false;
}

bool igmp_checksum_ok(struct sk_buff *skb)
{
	if (skb->ip_summed == CHECKSUM_UNNECESSARY)
		return true;
	if (skb->ip_summed == CHECKSUM_COMPLETE && !csum_fold(skb->csum))
		return true;
	skb->csum = 0;
	skb->ip_summed = CHECKSUM_NONE;
	return __skb_checksum_complete(skb) == 0;
}

} // namespace

extern "C" {
int igmp_rcv(struct sk_buff *skb)
{
	struct net_device *dev = skb->dev;
	bool dropped = true;
	if (netif_is_l3_master(dev)) {
		dev = dev_get_by_index_rcu(dev_net(dev), IPCB(skb)->iif);
		if (!dev)
			goto drop;
	}
	{
		struct in_device *in_dev = __in_dev_get_rcu(dev);
		if (!in_dev)
			goto drop;
		if (!pskb_may_pull(skb, sizeof(struct igmphdr)) || !igmp_checksum_ok(skb))
			goto drop;
		unsigned int len = skb->len;
		auto *ih = reinterpret_cast<struct igmphdr *>(skb_transport_header(skb));
		switch (ih->type) {
		case IGMP_HOST_MEMBERSHIP_QUERY:
			dropped = igmp_heard_query(in_dev, skb, len);
			break;
		case IGMP_HOST_MEMBERSHIP_REPORT:
		case IGMPV2_HOST_MEMBERSHIP_REPORT:
			// Our own report looped back.
			if (rt_is_output_route(skb_rtable(skb)))
				break;
			if (skb->pkt_type == PACKET_MULTICAST || skb->pkt_type == PACKET_BROADCAST)
				dropped = igmp_heard_report(in_dev, ih->group);
			break;
		case IGMP_PIM:
			// A register of multicast routing: its own to keep or drop.
			return pim_rcv_v1(skb);
		default:
			// The types a host does not act on.
			break;
		}
	}
drop:
	if (dropped)
		kfree_skb(skb);
	else
		consume_skb(skb);
	return 0;
}

int ip_mc_check_igmp(struct sk_buff *skb)
{
	unsigned int off = skb_network_offset(skb);
	if (!pskb_may_pull(skb, off + sizeof(struct iphdr)))
		return -EINVAL;
	const struct iphdr *iph = reinterpret_cast<const struct iphdr *>(skb->data + off);
	unsigned int hlen = iph->ihl * 4u;
	if (iph->version != 4 || hlen < sizeof(struct iphdr))
		return -EINVAL;
	if (!pskb_may_pull(skb, off + hlen))
		return -EINVAL;
	iph = reinterpret_cast<const struct iphdr *>(skb->data + off);
	if (ip_fast_csum(iph, iph->ihl))
		return -EINVAL;
	unsigned int tot = ntohs(iph->tot_len);
	if (off + tot > skb->len || tot < hlen)
		return -EINVAL;
	skb_set_transport_header(skb, int(off + hlen));
	if (iph->protocol != IPPROTO_IGMP)
		return -ENOMSG;
	unsigned int toff = off + hlen;
	unsigned int igmplen = tot - hlen;
	if (igmplen < sizeof(struct igmphdr) || !pskb_may_pull(skb, toff + sizeof(struct igmphdr)))
		return -EINVAL;
	if (csum_fold(skb_checksum(skb, int(toff), int(igmplen), 0)))
		return -EINVAL;
	iph = reinterpret_cast<const struct iphdr *>(skb->data + off);
	auto *ih = reinterpret_cast<const struct igmphdr *>(skb->data + toff);
	switch (ih->type) {
	case IGMP_HOST_MEMBERSHIP_REPORT:
	case IGMPV2_HOST_MEMBERSHIP_REPORT:
	case IGMP_HOST_LEAVE_MESSAGE:
		return 0;
	case IGMPV3_HOST_MEMBERSHIP_REPORT:
		return igmplen >= sizeof(struct igmpv3_report) ? 0 : -EINVAL;
	case IGMP_HOST_MEMBERSHIP_QUERY:
		if (igmplen != sizeof(struct igmphdr)) {
			if (igmplen < sizeof(struct igmpv3_query) ||
			    !pskb_may_pull(skb, toff + sizeof(struct igmpv3_query)))
				return -EINVAL;
			iph = reinterpret_cast<const struct iphdr *>(skb->data + off);
			ih = reinterpret_cast<const struct igmphdr *>(skb->data + toff);
		}
		if (!ih->group && iph->daddr != be(IGMP_ALL_HOSTS))
			return -EINVAL;
		return 0;
	default:
		return -ENOMSG;
	}
}

} // extern "C"
