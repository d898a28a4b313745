// IGMP reports: the version 3 report packets with their group records
// (current state and change reports, deleted groups first), and the
// version 1 and 2 reports and leaves.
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

constexpr unsigned int REPORT_SIZE = sizeof(struct iphdr) + 4 + sizeof(struct igmphdr);

// Version 3 reports.

struct igmpv3_report *report_hdr(struct sk_buff *skb)
{
	return reinterpret_cast<struct igmpv3_report *>(skb_transport_header(skb));
}

int available(const struct sk_buff *skb)
{
	return skb ? skb_availroom(skb) : 0;
}

void put_router_alert(struct iphdr *iph)
{
	auto *opt = reinterpret_cast<u8 *>(iph + 1);
	opt[0] = IPOPT_RA;
	opt[1] = 4;
	opt[2] = 0;
	opt[3] = 0;
}

__be32 igmpv3_get_srcaddr(struct net_device *dev, const struct flowi4 *fl4)
{
	struct in_device *in_dev = __in_dev_get_rcu(dev);
	if (!in_dev)
		return 0;
	const struct in_ifaddr *ifa;
	in_dev_for_each_ifa_rcu(ifa, in_dev) {
		if (fl4->saddr == ifa->ifa_local)
			return fl4->saddr;
	}
	return 0;
}

struct sk_buff *igmpv3_newpack(struct net_device *dev, unsigned int mtu)
{
	struct net *net = dev_net(dev);
	unsigned int hlen = (dev->hard_header_len & ~(HH_DATA_MOD - 1u)) + HH_DATA_MOD;
	unsigned int tlen = 0;
	unsigned int size = mtu < IP_MAX_MTU ? mtu : IP_MAX_MTU;
	struct sk_buff *skb;
	for (;;) {
		skb = alloc_skb(size + hlen + tlen, GFP_ATOMIC | __GFP_NOWARN);
		if (skb)
			break;
		size >>= 1;
		if (size < 256)
			return nullptr;
	}
	skb->priority = PRIO_CONTROL;

	struct flowi4 fl4 = {};
	fl4.flowi4_oif = dev->ifindex;
	fl4.daddr = be(IGMPV3_ALL_MCR);
	fl4.flowi4_proto = IPPROTO_IGMP;
	struct rtable *rt = ip_route_output_key(net, &fl4);
	if (IS_ERR(rt)) {
		kfree_skb(skb);
		return nullptr;
	}
	skb_dst_set(skb, &rt->dst);
	skb->dev = dev;
	skb_reserve(skb, int(hlen));
	// Records never go past the MTU, whatever the buffer could hold.
	unsigned int room = skb_tailroom(skb);
	unsigned int limit = mtu < room ? mtu : room;
	skb->reserved_tailroom = room - limit;

	skb_reset_network_header(skb);
	struct iphdr *iph = ip_hdr(skb);
	skb_put(skb, sizeof(struct iphdr) + 4);
	iph->version = 4;
	iph->ihl = (sizeof(struct iphdr) + 4) >> 2;
	iph->tos = 0xc0;
	iph->frag_off = htons(IP_DF);
	iph->ttl = 1;
	iph->daddr = fl4.daddr;
	rcu_read_lock();
	iph->saddr = igmpv3_get_srcaddr(dev, &fl4);
	rcu_read_unlock();
	iph->protocol = IPPROTO_IGMP;
	iph->tot_len = 0;
	ip_select_ident_segs(net, skb, nullptr, 1);
	put_router_alert(iph);

	skb->transport_header = skb->network_header + sizeof(struct iphdr) + 4;
	auto *pig = static_cast<struct igmpv3_report *>(skb_put(skb, sizeof(struct igmpv3_report)));
	pig->type = IGMPV3_HOST_MEMBERSHIP_REPORT;
	pig->resv1 = 0;
	pig->csum = 0;
	pig->resv2 = 0;
	pig->ngrec = 0;
	return skb;
}

int igmpv3_sendpack(struct sk_buff *skb)
{
	struct igmpv3_report *pig = report_hdr(skb);
	int igmplen = int(skb_tail_pointer(skb) - skb_transport_header(skb));
	pig->csum = csum_fold(csum_partial(pig, igmplen, 0));
	return ip_local_out(dev_net(skb_dst(skb)->dev), skb->sk, skb);
}

bool is_in(const struct ip_mc_list *pmc, const struct ip_sf_list *psf, int type, int gdeleted, int sdeleted)
{
	switch (type) {
	case IGMPV3_MODE_IS_INCLUDE:
	case IGMPV3_MODE_IS_EXCLUDE:
		if (gdeleted || sdeleted)
			return false;
		if (pmc->gsquery && !psf->sf_gsresp)
			return false;
		if (pmc->sfmode == MCAST_INCLUDE)
			return true;
		// Exclude mode: the sources every exclude socket excludes, or
		// for "is include" the ones some socket includes.
		if (psf->sf_count[MCAST_INCLUDE])
			return type == IGMPV3_MODE_IS_INCLUDE;
		return pmc->sfcount[MCAST_EXCLUDE] == psf->sf_count[MCAST_EXCLUDE];
	case IGMPV3_CHANGE_TO_INCLUDE:
		if (gdeleted || sdeleted)
			return false;
		return psf->sf_count[MCAST_INCLUDE] != 0;
	case IGMPV3_CHANGE_TO_EXCLUDE:
		if (gdeleted || sdeleted)
			return false;
		if (pmc->sfcount[MCAST_EXCLUDE] == 0 || psf->sf_count[MCAST_INCLUDE])
			return false;
		return pmc->sfcount[MCAST_EXCLUDE] == psf->sf_count[MCAST_EXCLUDE];
	case IGMPV3_ALLOW_NEW_SOURCES:
		if (gdeleted || !psf->sf_crcount)
			return false;
		return (pmc->sfmode == MCAST_INCLUDE) ^ bool(sdeleted);
	case IGMPV3_BLOCK_OLD_SOURCES:
		if (pmc->sfmode == MCAST_INCLUDE)
			return gdeleted || (psf->sf_crcount && sdeleted);
		return psf->sf_crcount && !gdeleted && !sdeleted;
	}
	return false;
}

int sources_in(const struct ip_mc_list *pmc, int type, int gdeleted, int sdeleted)
{
	int n = 0;
	for (const struct ip_sf_list *psf = pmc->sources; psf; psf = psf->sf_next)
		n += is_in(pmc, psf, type, gdeleted, sdeleted);
	return n;
}

struct sk_buff *add_grhead(struct sk_buff *skb, struct ip_mc_list *pmc, int type, struct igmpv3_grec **ppgr,
			   unsigned int mtu)
{
	if (!skb) {
		skb = igmpv3_newpack(pmc->interface->dev, mtu);
		if (!skb)
			return nullptr;
	}
	auto *pgr = static_cast<struct igmpv3_grec *>(skb_put(skb, sizeof(struct igmpv3_grec)));
	pgr->grec_type = u8(type);
	pgr->grec_auxwords = 0;
	pgr->grec_nsrcs = 0;
	pgr->grec_mca = pmc->multiaddr;
	struct igmpv3_report *pih = report_hdr(skb);
	pih->ngrec = htons(u16(ntohs(pih->ngrec) + 1));
	*ppgr = pgr;
	return skb;
}

bool source_change(int type)
{
	return type == IGMPV3_ALLOW_NEW_SOURCES || type == IGMPV3_BLOCK_OLD_SOURCES;
}

// Appends the group's record of the given type to skb (starting new
// packets as they fill): the packet being filled, or null.
struct sk_buff *add_grec(struct sk_buff *skb, struct ip_mc_list *pmc, int type, int gdeleted, int sdeleted)
{
	struct net_device *dev = pmc->interface->dev;
	if (unreported(pmc->interface, pmc->multiaddr))
		return skb;
	unsigned int mtu = READ_ONCE(dev->mtu);
	if (mtu < IPV4_MIN_MTU)
		return skb;

	bool isquery = type == IGMPV3_MODE_IS_INCLUDE || type == IGMPV3_MODE_IS_EXCLUDE;
	bool truncate = type == IGMPV3_MODE_IS_EXCLUDE || type == IGMPV3_CHANGE_TO_EXCLUDE;
	struct ip_sf_list **psf_list = sdeleted ? &pmc->tomb : &pmc->sources;
	struct igmpv3_grec *pgr = nullptr;
	int scount = 0;

	if (*psf_list) {
		// A record that may not be split starts a packet of its own
		// when it does not fit behind the records already there.
		if (truncate && skb && report_hdr(skb)->ngrec &&
		    available(skb) <
			    int(sizeof(struct igmpv3_grec) + 4 * unsigned(sources_in(pmc, type, gdeleted, sdeleted)))) {
			igmpv3_sendpack(skb);
			skb = igmpv3_newpack(dev, mtu);
		}
		bool first = true;
		struct ip_sf_list *psf_prev = nullptr;
		struct ip_sf_list *psf_next;
		for (struct ip_sf_list *psf = *psf_list; psf; psf = psf_next) {
			psf_next = psf->sf_next;
			if (!is_in(pmc, psf, type, gdeleted, sdeleted)) {
				psf_prev = psf;
				continue;
			}
			// No source changes while the filter mode changes.
			bool hold = ((gdeleted && pmc->sfmode == MCAST_EXCLUDE) || (!gdeleted && pmc->crcount)) &&
				    source_change(type) && psf->sf_crcount;
			if (!hold) {
				if (isquery)
					psf->sf_gsresp = 0;
				if (available(skb) < int(sizeof(__be32) + (first ? sizeof(struct igmpv3_grec) : 0))) {
					if (truncate && !first)
						break;
					if (pgr)
						pgr->grec_nsrcs = htons(u16(scount));
					if (skb)
						igmpv3_sendpack(skb);
					skb = igmpv3_newpack(dev, mtu);
					first = true;
					scount = 0;
				}
				if (first) {
					skb = add_grhead(skb, pmc, type, &pgr, mtu);
					first = false;
				}
				if (!skb)
					return nullptr;
				auto *psrc = static_cast<__be32 *>(skb_put(skb, sizeof(__be32)));
				*psrc = psf->sf_inaddr;
				scount++;
			}
			if (hold || source_change(type)) {
				psf->sf_crcount--;
				if ((sdeleted || gdeleted) && psf->sf_crcount == 0) {
					if (psf_prev)
						psf_prev->sf_next = psf->sf_next;
					else
						*psf_list = psf->sf_next;
					kfree(psf);
					continue;
				}
			}
			psf_prev = psf;
		}
	}

	if (!scount) {
		if (source_change(type))
			return skb;
		if (pmc->crcount || isquery) {
			if (skb && available(skb) < int(sizeof(struct igmpv3_grec))) {
				igmpv3_sendpack(skb);
				skb = nullptr;
			}
			skb = add_grhead(skb, pmc, type, &pgr, mtu);
		}
	}
	if (pgr)
		pgr->grec_nsrcs = htons(u16(scount));
	if (isquery)
		pmc->gsquery = 0;
	return skb;
}

int current_type(const struct ip_mc_list *pmc)
{
	return pmc->sfcount[MCAST_EXCLUDE] ? IGMPV3_MODE_IS_EXCLUDE : IGMPV3_MODE_IS_INCLUDE;
}

// Drops the sources with no change report left.
void igmpv3_clear_zeros(struct ip_sf_list **ppsf)
{
	struct ip_sf_list *psf_prev = nullptr;
	struct ip_sf_list *psf_next;
	for (struct ip_sf_list *psf = *ppsf; psf; psf = psf_next) {
		psf_next = psf->sf_next;
		if (psf->sf_crcount == 0) {
			if (psf_prev)
				psf_prev->sf_next = psf->sf_next;
			else
				*ppsf = psf->sf_next;
			kfree(psf);
		} else {
			psf_prev = psf;
		}
	}
}

} // namespace

// The current state of one group, or of every group when pmc is null.
int igmpv3_send_report(struct in_device *in_dev, struct ip_mc_list *pmc)
{
	struct sk_buff *skb = nullptr;
	if (!pmc) {
		rcu_read_lock();
		for (pmc = READ_ONCE(in_dev->mc_list); pmc; pmc = READ_ONCE(pmc->next_rcu)) {
			if (unreported(in_dev, pmc->multiaddr))
				continue;
			ovrin::spin_lock_bh_guard g(pmc->lock);
			skb = add_grec(skb, pmc, current_type(pmc), 0, 0);
		}
		rcu_read_unlock();
	} else {
		ovrin::spin_lock_bh_guard g(pmc->lock);
		skb = add_grec(skb, pmc, current_type(pmc), 0, 0);
	}
	return skb ? igmpv3_sendpack(skb) : 0;
}

// The change report: deleted groups first, then the live ones.
void igmpv3_send_cr(struct in_device *in_dev)
{
	struct sk_buff *skb = nullptr;
	{
		ovrin::spin_lock_bh_guard g(in_dev->mc_tomb_lock);
		struct ip_mc_list *pmc_prev = nullptr;
		struct ip_mc_list *pmc_next;
		for (struct ip_mc_list *pmc = in_dev->mc_tomb; pmc; pmc = pmc_next) {
			pmc_next = pmc->next;
			if (pmc->sfmode == MCAST_INCLUDE) {
				skb = add_grec(skb, pmc, IGMPV3_BLOCK_OLD_SOURCES, 1, 0);
				skb = add_grec(skb, pmc, IGMPV3_BLOCK_OLD_SOURCES, 1, 1);
			}
			if (pmc->crcount) {
				if (pmc->sfmode == MCAST_EXCLUDE)
					skb = add_grec(skb, pmc, IGMPV3_CHANGE_TO_INCLUDE, 1, 0);
				pmc->crcount--;
				if (pmc->crcount == 0) {
					igmpv3_clear_zeros(&pmc->tomb);
					igmpv3_clear_zeros(&pmc->sources);
				}
			}
			if (pmc->crcount == 0 && !pmc->tomb && !pmc->sources) {
				if (pmc_prev)
					pmc_prev->next = pmc_next;
				else
					in_dev->mc_tomb = pmc_next;
				in_dev_put(pmc->interface);
				kfree_pmc(pmc);
			} else {
				pmc_prev = pmc;
			}
		}
	}

	rcu_read_lock();
	for (struct ip_mc_list *pmc = READ_ONCE(in_dev->mc_list); pmc; pmc = READ_ONCE(pmc->next_rcu)) {
		ovrin::spin_lock_bh_guard g(pmc->lock);
		int type, dtype;
		if (pmc->sfcount[MCAST_EXCLUDE]) {
			type = IGMPV3_BLOCK_OLD_SOURCES;
			dtype = IGMPV3_ALLOW_NEW_SOURCES;
		} else {
			type = IGMPV3_ALLOW_NEW_SOURCES;
			dtype = IGMPV3_BLOCK_OLD_SOURCES;
		}
		skb = add_grec(skb, pmc, type, 0, 0);
		skb = add_grec(skb, pmc, dtype, 0, 1);
		if (pmc->crcount) {
			type = pmc->sfmode == MCAST_EXCLUDE ? IGMPV3_CHANGE_TO_EXCLUDE : IGMPV3_CHANGE_TO_INCLUDE;
			skb = add_grec(skb, pmc, type, 0, 0);
			pmc->crcount--;
		}
	}
	rcu_read_unlock();
	if (skb)
		igmpv3_sendpack(skb);
}

// Version 1 and 2 reports and leaves (version 3 goes to its own report).
int igmp_send_report(struct in_device *in_dev, struct ip_mc_list *pmc, int type)
{
	if (type == IGMPV3_HOST_MEMBERSHIP_REPORT)
		return igmpv3_send_report(in_dev, pmc);
	struct net_device *dev = in_dev->dev;
	struct net *net = dev_net(dev);
	__be32 group = pmc ? pmc->multiaddr : 0;
	if (ipv4_is_local_multicast(group) && !net->ipv4.sysctl_igmp_llm_reports)
		return 0;
	__be32 dst = type == IGMP_HOST_LEAVE_MESSAGE ? be(IGMP_ALL_ROUTER) : group;

	struct flowi4 fl4 = {};
	fl4.flowi4_oif = dev->ifindex;
	fl4.daddr = dst;
	fl4.flowi4_proto = IPPROTO_IGMP;
	struct rtable *rt = ip_route_output_key(net, &fl4);
	if (IS_ERR(rt))
		return -1;
	unsigned int hlen = (dev->hard_header_len & ~(HH_DATA_MOD - 1u)) + HH_DATA_MOD;
	unsigned int tlen = 0;
	struct sk_buff *skb = alloc_skb(REPORT_SIZE + hlen + tlen, GFP_ATOMIC);
	if (!skb) {
		ip_rt_put(rt);
		return -1;
	}
	skb->priority = PRIO_CONTROL;
	skb_dst_set(skb, &rt->dst);
	skb_reserve(skb, int(hlen));
	skb_reset_network_header(skb);
	struct iphdr *iph = ip_hdr(skb);
	skb_put(skb, sizeof(struct iphdr) + 4);
	iph->version = 4;
	iph->ihl = (sizeof(struct iphdr) + 4) >> 2;
	iph->tos = 0xc0;
	iph->frag_off = htons(IP_DF);
	iph->ttl = 1;
	iph->daddr = dst;
	iph->saddr = fl4.saddr;
	iph->protocol = IPPROTO_IGMP;
	ip_select_ident_segs(net, skb, nullptr, 1);
	put_router_alert(iph);

	auto *ih = static_cast<struct igmphdr *>(skb_put(skb, sizeof(struct igmphdr)));
	ih->type = u8(type);
	ih->code = 0;
	ih->csum = 0;
	ih->group = group;
	ih->csum = csum_fold(csum_partial(ih, sizeof(struct igmphdr), 0));
	return ip_local_out(net, skb->sk, skb);
}
