// IGMP, the host side (versions 1 to 3): the multicast groups of every
// IPv4 device with their per-source filter state, the device's link-layer
// multicast filter, unsolicited reports on joins, leaves and filter
// changes, answers to queries and the detection of older queriers.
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

constexpr unsigned int PRIO_CONTROL = 7;
constexpr unsigned long QUERY_INTERVAL = 125 * HZ;
constexpr unsigned long QUERY_RESPONSE_INTERVAL = 10 * HZ;
constexpr unsigned int TIMER_SCALE = 10; // response codes in tenths of a second
constexpr unsigned int REPORT_SIZE = sizeof(struct iphdr) + 4 + sizeof(struct igmphdr);

__be32 be(u32 host)
{
	return htonl(host);
}

void in_dev_hold(struct in_device *in_dev)
{
	refcount_inc(&in_dev->refcnt);
}

// A device reference held by a timer goes; the device's own reference
// is still there.
void in_dev_drop(struct in_device *in_dev)
{
	in_dev_put(in_dev);
}

struct net *in_dev_net(const struct in_device *in_dev)
{
	return dev_net(in_dev->dev);
}

int force_version(const struct in_device *in_dev)
{
	int all = IPV4_DEVCONF_ALL(in_dev_net(in_dev), FORCE_IGMP_VERSION);
	return all ? all : IN_DEV_CONF_GET(in_dev, FORCE_IGMP_VERSION);
}

unsigned char robustness(const struct in_device *in_dev)
{
	return in_dev->mr_qrv ? in_dev->mr_qrv : (unsigned char)(in_dev_net(in_dev)->ipv4.sysctl_igmp_qrv);
}

unsigned long report_interval(const struct in_device *in_dev)
{
	int ms = igmp_v1_seen(in_dev) || igmp_v2_seen(in_dev) ?
			 IN_DEV_CONF_GET(in_dev, IGMPV2_UNSOLICITED_REPORT_INTERVAL) :
			 IN_DEV_CONF_GET(in_dev, IGMPV3_UNSOLICITED_REPORT_INTERVAL);
	unsigned long j = msecs_to_jiffies(unsigned(ms > 0 ? ms : 0));
	return j ? j : 1;
}

// Groups never reported: all hosts, and link-local ones unless the
// namespace reports them.
bool unreported(const struct in_device *in_dev, __be32 group)
{
	if (group == be(IGMP_ALL_HOSTS))
		return true;
	return ipv4_is_local_multicast(group) && !in_dev_net(in_dev)->ipv4.sysctl_igmp_llm_reports;
}

unsigned int mc_hash(__be32 addr)
{
	return (u32(addr) * 0x61c88647U) >> (32 - MC_HASH_SZ_LOG);
}

void ip_ma_put(struct ip_mc_list *im)
{
	if (refcount_dec_and_test(&im->refcnt)) {
		in_dev_put(im->interface);
		kfree_rcu(im, rcu);
	}
}

// Timers.

void igmp_start_timer(struct ip_mc_list *im, unsigned long max_delay)
{
	unsigned long tv = prandom_u32_max(u32(max_delay));
	im->tm_running = 1;
	if (!mod_timer(&im->timer, jiffies + tv + 2))
		refcount_inc(&im->refcnt);
}

void igmp_stop_timer(struct ip_mc_list *im)
{
	ovrin::spin_lock_bh_guard g(im->lock);
	if (del_timer(&im->timer))
		refcount_dec(&im->refcnt);
	im->tm_running = 0;
	im->reporter = 0;
	im->unsolicit_count = 0;
}

// A query asks for a report within max_delay: a pending one that is due
// sooner stays.
void igmp_mod_timer(struct ip_mc_list *im, unsigned long max_delay)
{
	ovrin::spin_lock_bh_guard g(im->lock);
	im->unsolicit_count = 0;
	if (del_timer(&im->timer)) {
		if (long(im->timer.expires - jiffies) < long(max_delay)) {
			add_timer(&im->timer);
			im->tm_running = 1;
			return;
		}
		refcount_dec(&im->refcnt);
	}
	igmp_start_timer(im, max_delay);
}

void igmp_gq_start_timer(struct in_device *in_dev)
{
	unsigned long tv = prandom_u32_max(u32(in_dev->mr_maxdelay));
	unsigned long exp = jiffies + tv + 2;
	if (in_dev->mr_gq_running && time_after_eq(exp, in_dev->mr_gq_timer.expires))
		return;
	in_dev->mr_gq_running = 1;
	if (!mod_timer(&in_dev->mr_gq_timer, exp))
		in_dev_hold(in_dev);
}

void igmp_ifc_start_timer(struct in_device *in_dev, unsigned long delay)
{
	unsigned long tv = prandom_u32_max(u32(delay));
	if (!mod_timer(&in_dev->mr_ifc_timer, jiffies + tv + 2))
		in_dev_hold(in_dev);
}

void igmp_ifc_event(struct in_device *in_dev)
{
	if (igmp_v1_seen(in_dev) || igmp_v2_seen(in_dev))
		return;
	WRITE_ONCE(in_dev->mr_ifc_count, robustness(in_dev));
	igmp_ifc_start_timer(in_dev, 1);
}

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
		    available(skb) < int(sizeof(struct igmpv3_grec) +
					 4 * unsigned(sources_in(pmc, type, gdeleted, sdeleted)))) {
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

void free_sources(struct ip_sf_list *psf)
{
	while (psf) {
		struct ip_sf_list *next = psf->sf_next;
		kfree(psf);
		psf = next;
	}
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

void kfree_pmc(struct ip_mc_list *pmc)
{
	free_sources(pmc->sources);
	free_sources(pmc->tomb);
	kfree(pmc);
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

} // namespace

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

bool igmp_v1_seen(const struct in_device *in_dev)
{
	return force_version(in_dev) == 1 || (in_dev->mr_v1_seen && time_before(jiffies, in_dev->mr_v1_seen));
}

bool igmp_v2_seen(const struct in_device *in_dev)
{
	return force_version(in_dev) == 2 || (in_dev->mr_v2_seen && time_before(jiffies, in_dev->mr_v2_seen));
}

namespace {

void igmp_gq_timer_expire(struct timer_list *t)
{
	struct in_device *in_dev = from_timer(in_dev, t, mr_gq_timer);
	in_dev->mr_gq_running = 0;
	igmpv3_send_report(in_dev, nullptr);
	in_dev_drop(in_dev);
}

void igmp_ifc_timer_expire(struct timer_list *t)
{
	struct in_device *in_dev = from_timer(in_dev, t, mr_ifc_timer);
	igmpv3_send_cr(in_dev);
	u32 count = READ_ONCE(in_dev->mr_ifc_count);
	if (count) {
		WRITE_ONCE(in_dev->mr_ifc_count, count - 1);
		igmp_ifc_start_timer(in_dev, report_interval(in_dev));
	}
	in_dev_drop(in_dev);
}

void igmp_timer_expire(struct timer_list *t)
{
	struct ip_mc_list *im = from_timer(im, t, timer);
	struct in_device *in_dev = im->interface;
	{
		ovrin::spin_lock_guard g(im->lock);
		im->tm_running = 0;
		if (im->unsolicit_count && --im->unsolicit_count)
			igmp_start_timer(im, report_interval(in_dev));
		im->reporter = 1;
	}
	if (igmp_v1_seen(in_dev))
		igmp_send_report(in_dev, im, IGMP_HOST_MEMBERSHIP_REPORT);
	else if (igmp_v2_seen(in_dev))
		igmp_send_report(in_dev, im, IGMPV2_HOST_MEMBERSHIP_REPORT);
	else
		igmp_send_report(in_dev, im, IGMPV3_HOST_MEMBERSHIP_REPORT);
	ip_ma_put(im);
}

// Link-layer filter.

void ip_mc_filter_add(struct in_device *in_dev, __be32 addr)
{
	unsigned char buf[MAX_ADDR_LEN];
	if (arp_mc_map(addr, buf, in_dev->dev, 0) == 0)
		dev_mc_add(in_dev->dev, buf);
}

void ip_mc_filter_del(struct in_device *in_dev, __be32 addr)
{
	unsigned char buf[MAX_ADDR_LEN];
	if (arp_mc_map(addr, buf, in_dev->dev, 0) == 0)
		dev_mc_del(in_dev->dev, buf);
}

// Deleted groups (tombs).

void igmpv3_add_delrec(struct in_device *in_dev, struct ip_mc_list *im, gfp_t gfp)
{
	auto *pmc = static_cast<struct ip_mc_list *>(kzalloc(sizeof(struct ip_mc_list), gfp));
	if (!pmc)
		return;
	spin_lock_init(&pmc->lock);
	{
		ovrin::spin_lock_bh_guard g(im->lock);
		pmc->interface = im->interface;
		in_dev_hold(in_dev);
		pmc->multiaddr = im->multiaddr;
		pmc->crcount = robustness(in_dev);
		pmc->sfmode = im->sfmode;
		if (pmc->sfmode == MCAST_INCLUDE) {
			pmc->tomb = im->tomb;
			pmc->sources = im->sources;
			im->tomb = im->sources = nullptr;
			for (struct ip_sf_list *psf = pmc->sources; psf; psf = psf->sf_next)
				psf->sf_crcount = pmc->crcount;
		}
	}
	ovrin::spin_lock_bh_guard g(in_dev->mc_tomb_lock);
	pmc->next = in_dev->mc_tomb;
	in_dev->mc_tomb = pmc;
}

// A group joined again takes back what its tomb still had to report.
void igmpv3_del_delrec(struct in_device *in_dev, struct ip_mc_list *im)
{
	struct ip_mc_list *pmc = nullptr;
	{
		ovrin::spin_lock_bh_guard g(in_dev->mc_tomb_lock);
		struct ip_mc_list *prev = nullptr;
		for (pmc = in_dev->mc_tomb; pmc; pmc = pmc->next) {
			if (pmc->multiaddr == im->multiaddr)
				break;
			prev = pmc;
		}
		if (pmc) {
			if (prev)
				prev->next = pmc->next;
			else
				in_dev->mc_tomb = pmc->next;
		}
	}
	ovrin::spin_lock_bh_guard g(im->lock);
	if (!pmc)
		return;
	unsigned char qrv = robustness(in_dev);
	if (im->sfmode == MCAST_INCLUDE) {
		struct ip_sf_list *t = im->tomb;
		im->tomb = pmc->tomb;
		pmc->tomb = t;
		t = im->sources;
		im->sources = pmc->sources;
		pmc->sources = t;
		for (struct ip_sf_list *psf = im->sources; psf; psf = psf->sf_next)
			psf->sf_crcount = qrv;
	} else {
		im->crcount = qrv;
	}
	in_dev_put(pmc->interface);
	kfree_pmc(pmc);
}

void igmpv3_clear_delrec(struct in_device *in_dev)
{
	struct ip_mc_list *pmc;
	{
		ovrin::spin_lock_bh_guard g(in_dev->mc_tomb_lock);
		pmc = in_dev->mc_tomb;
		in_dev->mc_tomb = nullptr;
	}
	while (pmc) {
		struct ip_mc_list *next = pmc->next;
		in_dev_put(pmc->interface);
		kfree_pmc(pmc);
		pmc = next;
	}
	rcu_read_lock();
	for (pmc = READ_ONCE(in_dev->mc_list); pmc; pmc = READ_ONCE(pmc->next_rcu)) {
		struct ip_sf_list *tomb;
		{
			ovrin::spin_lock_bh_guard g(pmc->lock);
			tomb = pmc->tomb;
			pmc->tomb = nullptr;
		}
		free_sources(tomb);
	}
	rcu_read_unlock();
}

void __igmp_group_dropped(struct ip_mc_list *im, gfp_t gfp)
{
	struct in_device *in_dev = im->interface;
	if (im->loaded) {
		im->loaded = 0;
		ip_mc_filter_del(in_dev, im->multiaddr);
	}
	if (unreported(in_dev, im->multiaddr))
		return;
	bool reporter = im->reporter;
	igmp_stop_timer(im);
	if (in_dev->dead)
		return;
	if (igmp_v1_seen(in_dev))
		return;
	if (igmp_v2_seen(in_dev)) {
		if (reporter)
			igmp_send_report(in_dev, im, IGMP_HOST_LEAVE_MESSAGE);
		return;
	}
	igmpv3_add_delrec(in_dev, im, gfp);
	igmp_ifc_event(in_dev);
}

void igmp_group_dropped(struct ip_mc_list *im)
{
	__igmp_group_dropped(im, GFP_KERNEL);
}

void igmp_group_added(struct ip_mc_list *im)
{
	struct in_device *in_dev = im->interface;
	if (!im->loaded) {
		im->loaded = 1;
		ip_mc_filter_add(in_dev, im->multiaddr);
	}
	if (unreported(in_dev, im->multiaddr) || in_dev->dead)
		return;
	im->unsolicit_count = char(in_dev_net(in_dev)->ipv4.sysctl_igmp_qrv);
	if (igmp_v1_seen(in_dev) || igmp_v2_seen(in_dev)) {
		ovrin::spin_lock_bh_guard g(im->lock);
		igmp_start_timer(im, 1);
		return;
	}
	// A new include-mode group goes from nothing to its sources: no
	// filter-mode change to report.
	if (im->sfmode == MCAST_EXCLUDE)
		im->crcount = robustness(in_dev);
	igmp_ifc_event(in_dev);
}

// Source filters.

void sf_markstate(struct ip_mc_list *pmc)
{
	unsigned long xcount = pmc->sfcount[MCAST_EXCLUDE];
	for (struct ip_sf_list *psf = pmc->sources; psf; psf = psf->sf_next) {
		if (pmc->sfcount[MCAST_EXCLUDE])
			psf->sf_oldin = xcount == psf->sf_count[MCAST_EXCLUDE] && !psf->sf_count[MCAST_INCLUDE];
		else
			psf->sf_oldin = psf->sf_count[MCAST_INCLUDE] != 0;
	}
}

struct ip_sf_list *find_source(struct ip_sf_list *list, __be32 addr, struct ip_sf_list **prev = nullptr)
{
	struct ip_sf_list *p = nullptr;
	for (struct ip_sf_list *psf = list; psf; psf = psf->sf_next) {
		if (psf->sf_inaddr == addr) {
			if (prev)
				*prev = p;
			return psf;
		}
		p = psf;
	}
	return nullptr;
}

// Sources that came into or went out of the forwarding state get their
// change reports: the number of them.
int sf_setstate(struct ip_mc_list *pmc)
{
	unsigned char qrv = robustness(pmc->interface);
	unsigned long xcount = pmc->sfcount[MCAST_EXCLUDE];
	int rv = 0;
	for (struct ip_sf_list *psf = pmc->sources; psf; psf = psf->sf_next) {
		bool new_in = pmc->sfcount[MCAST_EXCLUDE] ?
				      xcount == psf->sf_count[MCAST_EXCLUDE] && !psf->sf_count[MCAST_INCLUDE] :
				      psf->sf_count[MCAST_INCLUDE] != 0;
		if (new_in) {
			if (psf->sf_oldin)
				continue;
			struct ip_sf_list *prev = nullptr;
			struct ip_sf_list *dpsf = find_source(pmc->tomb, psf->sf_inaddr, &prev);
			if (dpsf) {
				if (prev)
					prev->sf_next = dpsf->sf_next;
				else
					pmc->tomb = dpsf->sf_next;
				kfree(dpsf);
			}
			psf->sf_crcount = qrv;
			rv++;
		} else if (psf->sf_oldin) {
			psf->sf_crcount = 0;
			struct ip_sf_list *dpsf = find_source(pmc->tomb, psf->sf_inaddr);
			if (!dpsf) {
				dpsf = static_cast<struct ip_sf_list *>(kmalloc(sizeof(*dpsf), GFP_ATOMIC));
				if (!dpsf)
					continue;
				*dpsf = *psf;
				dpsf->sf_next = pmc->tomb;
				pmc->tomb = dpsf;
			}
			dpsf->sf_crcount = qrv;
			rv++;
		}
	}
	return rv;
}

int ip_mc_add1_src(struct ip_mc_list *pmc, int sfmode, const __be32 *psfsrc)
{
	struct ip_sf_list *psf_prev = nullptr;
	struct ip_sf_list *psf;
	for (psf = pmc->sources; psf; psf = psf->sf_next) {
		if (psf->sf_inaddr == *psfsrc)
			break;
		psf_prev = psf;
	}
	if (!psf) {
		psf = static_cast<struct ip_sf_list *>(kzalloc(sizeof(*psf), GFP_ATOMIC));
		if (!psf)
			return -ENOBUFS;
		psf->sf_inaddr = *psfsrc;
		if (psf_prev)
			psf_prev->sf_next = psf;
		else
			pmc->sources = psf;
	}
	psf->sf_count[sfmode]++;
	if (psf->sf_count[sfmode] == 1)
		ip_rt_multicast_event(pmc->interface);
	return 0;
}

int ip_mc_del1_src(struct ip_mc_list *pmc, int sfmode, const __be32 *psfsrc)
{
	struct ip_sf_list *psf_prev = nullptr;
	struct ip_sf_list *psf = find_source(pmc->sources, *psfsrc, &psf_prev);
	if (!psf || psf->sf_count[sfmode] == 0)
		return -ESRCH;
	psf->sf_count[sfmode]--;
	if (psf->sf_count[sfmode] == 0)
		ip_rt_multicast_event(pmc->interface);
	if (psf->sf_count[MCAST_INCLUDE] || psf->sf_count[MCAST_EXCLUDE])
		return 0;
	struct in_device *in_dev = pmc->interface;
	if (psf_prev)
		psf_prev->sf_next = psf->sf_next;
	else
		pmc->sources = psf->sf_next;
	if (psf->sf_oldin && !igmp_v1_seen(in_dev) && !igmp_v2_seen(in_dev)) {
		psf->sf_crcount = robustness(in_dev);
		psf->sf_next = pmc->tomb;
		pmc->tomb = psf;
		return 1;
	}
	kfree(psf);
	return 0;
}

struct ip_mc_list *find_group_rcu(struct in_device *in_dev, __be32 addr)
{
	for (struct ip_mc_list *pmc = READ_ONCE(in_dev->mc_list); pmc; pmc = READ_ONCE(pmc->next_rcu))
		if (pmc->multiaddr == addr)
			return pmc;
	return nullptr;
}

// The filter mode became (or stayed) what the counts say: a change
// starts the mode's change reports.
void mode_changed(struct in_device *in_dev, struct ip_mc_list *pmc)
{
	pmc->crcount = robustness(in_dev);
	WRITE_ONCE(in_dev->mr_ifc_count, pmc->crcount);
	for (struct ip_sf_list *psf = pmc->sources; psf; psf = psf->sf_next)
		psf->sf_crcount = 0;
	igmp_ifc_event(in_dev);
}

void ip_mc_clear_src(struct ip_mc_list *pmc)
{
	struct ip_sf_list *tomb, *sources;
	{
		ovrin::spin_lock_bh_guard g(pmc->lock);
		tomb = pmc->tomb;
		pmc->tomb = nullptr;
		sources = pmc->sources;
		pmc->sources = nullptr;
		pmc->sfmode = MCAST_EXCLUDE;
		pmc->sfcount[MCAST_INCLUDE] = 0;
		pmc->sfcount[MCAST_EXCLUDE] = 1;
	}
	free_sources(tomb);
	free_sources(sources);
}

void ip_mc_hash_add(struct in_device *in_dev, struct ip_mc_list *im)
{
	struct ip_mc_list **hash = READ_ONCE(in_dev->mc_hash);
	if (hash) {
		unsigned int h = mc_hash(im->multiaddr);
		im->next_hash = hash[h];
		mc_publish(hash[h], im);
		return;
	}
	if (in_dev->mc_count < 4)
		return;
	hash = static_cast<struct ip_mc_list **>(kzalloc(sizeof(struct ip_mc_list *) << MC_HASH_SZ_LOG, GFP_KERNEL));
	if (!hash)
		return;
	for (struct ip_mc_list *p = READ_ONCE(in_dev->mc_list); p; p = READ_ONCE(p->next_rcu)) {
		unsigned int h = mc_hash(p->multiaddr);
		p->next_hash = hash[h];
		hash[h] = p;
	}
	mc_publish(in_dev->mc_hash, hash);
}

void ip_mc_hash_remove(struct in_device *in_dev, struct ip_mc_list *im)
{
	struct ip_mc_list **hash = READ_ONCE(in_dev->mc_hash);
	if (!hash)
		return;
	struct ip_mc_list **mc = &hash[mc_hash(im->multiaddr)];
	while (*mc != im)
		mc = &(*mc)->next_hash;
	*mc = im->next_hash;
}

void ip_mc_reset(struct in_device *in_dev)
{
	in_dev->mr_qi = QUERY_INTERVAL;
	in_dev->mr_qri = QUERY_RESPONSE_INTERVAL;
	in_dev->mr_qrv = (unsigned char)(in_dev_net(in_dev)->ipv4.sysctl_igmp_qrv);
}

// Queries and reports heard.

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
			if (psf->sf_count[MCAST_INCLUDE] ||
			    pmc->sfcount[MCAST_EXCLUDE] != psf->sf_count[MCAST_EXCLUDE])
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

// Bonding asked every group to be reported again at once.
void ip_mc_rejoin_groups(struct in_device *in_dev)
{
	for (struct ip_mc_list *im = READ_ONCE(in_dev->mc_list); im; im = READ_ONCE(im->next_rcu)) {
		if (unreported(in_dev, im->multiaddr))
			continue;
		if (igmp_v1_seen(in_dev))
			igmp_send_report(in_dev, im, IGMP_HOST_MEMBERSHIP_REPORT);
		else if (igmp_v2_seen(in_dev))
			igmp_send_report(in_dev, im, IGMPV2_HOST_MEMBERSHIP_REPORT);
		else
			igmp_send_report(in_dev, im, IGMPV3_HOST_MEMBERSHIP_REPORT);
	}
}

int igmp_netdev_event(struct notifier_block *, unsigned long event, void *ptr)
{
	struct net_device *dev = netdev_notifier_info_to_dev(ptr);
	if (event == NETDEV_RESEND_IGMP) {
		struct in_device *in_dev = __in_dev_get_rtnl(dev);
		if (in_dev)
			ip_mc_rejoin_groups(in_dev);
	}
	return NOTIFY_DONE;
}

// Filled in at start-up, so that it adds nothing to initialised data.
constinit struct notifier_block igmp_notifier;

} // namespace

extern "C" {

int ip_mc_add_src(struct in_device *in_dev, const __be32 *pmca, int sfmode, int sfcount, const __be32 *psfsrc,
		  int delta)
{
	if (!in_dev)
		return -ENODEV;
	rcu_read_lock();
	struct ip_mc_list *pmc = find_group_rcu(in_dev, *pmca);
	rcu_read_unlock();
	if (!pmc)
		return -ESRCH;
	ovrin::spin_lock_bh_guard g(pmc->lock);
	sf_markstate(pmc);
	bool isexclude = pmc->sfmode == MCAST_EXCLUDE;
	if (!delta)
		pmc->sfcount[sfmode]++;
	int err = 0;
	int i;
	for (i = 0; i < sfcount; i++) {
		err = ip_mc_add1_src(pmc, sfmode, &psfsrc[i]);
		if (err)
			break;
	}
	if (err) {
		if (!delta)
			pmc->sfcount[sfmode]--;
		for (int j = 0; j < i; j++)
			ip_mc_del1_src(pmc, sfmode, &psfsrc[j]);
	} else if (isexclude != (pmc->sfcount[MCAST_EXCLUDE] != 0)) {
		if (pmc->sfcount[MCAST_EXCLUDE])
			pmc->sfmode = MCAST_EXCLUDE;
		else if (pmc->sfcount[MCAST_INCLUDE])
			pmc->sfmode = MCAST_INCLUDE;
		mode_changed(in_dev, pmc);
	} else if (sf_setstate(pmc)) {
		igmp_ifc_event(in_dev);
	}
	return err;
}

int ip_mc_del_src(struct in_device *in_dev, const __be32 *pmca, int sfmode, int sfcount, const __be32 *psfsrc,
		  int delta)
{
	if (!in_dev)
		return -ENODEV;
	rcu_read_lock();
	struct ip_mc_list *pmc = find_group_rcu(in_dev, *pmca);
	rcu_read_unlock();
	if (!pmc)
		return -ESRCH;
	ovrin::spin_lock_bh_guard g(pmc->lock);
	sf_markstate(pmc);
	if (!delta) {
		if (!pmc->sfcount[sfmode])
			return -EINVAL;
		pmc->sfcount[sfmode]--;
	}
	int err = 0;
	bool changerec = false;
	for (int i = 0; i < sfcount; i++) {
		int rv = ip_mc_del1_src(pmc, sfmode, &psfsrc[i]);
		changerec |= rv > 0;
		if (!err && rv < 0)
			err = rv;
	}
	if (pmc->sfmode == MCAST_EXCLUDE && pmc->sfcount[MCAST_EXCLUDE] == 0 && pmc->sfcount[MCAST_INCLUDE]) {
		pmc->sfmode = MCAST_INCLUDE;
		mode_changed(in_dev, pmc);
	} else if (sf_setstate(pmc) || changerec) {
		igmp_ifc_event(in_dev);
	}
	return err;
}

void ____ip_mc_inc_group(struct in_device *in_dev, __be32 addr, unsigned int mode, gfp_t gfp)
{
	ASSERT_RTNL();
	for (struct ip_mc_list *im = READ_ONCE(in_dev->mc_list); im; im = READ_ONCE(im->next_rcu)) {
		if (im->multiaddr == addr) {
			im->users++;
			ip_mc_add_src(in_dev, &addr, int(mode), 0, nullptr, 0);
			return;
		}
	}
	auto *im = static_cast<struct ip_mc_list *>(kzalloc(sizeof(struct ip_mc_list), gfp));
	if (!im)
		return;
	im->users = 1;
	im->interface = in_dev;
	in_dev_hold(in_dev);
	im->multiaddr = addr;
	im->sfmode = mode;
	im->sfcount[mode] = 1;
	refcount_set(&im->refcnt, 1);
	spin_lock_init(&im->lock);
	timer_setup(&im->timer, igmp_timer_expire, 0);
	im->next_rcu = in_dev->mc_list;
	in_dev->mc_count++;
	mc_publish(in_dev->mc_list, im);
	ip_mc_hash_add(in_dev, im);
	igmpv3_del_delrec(in_dev, im);
	igmp_group_added(im);
	if (!in_dev->dead)
		ip_rt_multicast_event(in_dev);
}

void __ip_mc_inc_group(struct in_device *in_dev, __be32 addr, gfp_t gfp)
{
	____ip_mc_inc_group(in_dev, addr, MCAST_EXCLUDE, gfp);
}

void ip_mc_inc_group(struct in_device *in_dev, __be32 addr)
{
	__ip_mc_inc_group(in_dev, addr, GFP_KERNEL);
}

void __ip_mc_dec_group(struct in_device *in_dev, __be32 addr, gfp_t gfp)
{
	ASSERT_RTNL();
	struct ip_mc_list **ip = &in_dev->mc_list;
	for (struct ip_mc_list *i; (i = READ_ONCE(*ip)) != nullptr; ip = &i->next_rcu) {
		if (i->multiaddr != addr)
			continue;
		if (--i->users == 0) {
			ip_mc_hash_remove(in_dev, i);
			*ip = i->next_rcu;
			in_dev->mc_count--;
			__igmp_group_dropped(i, gfp);
			ip_mc_clear_src(i);
			if (!in_dev->dead)
				ip_rt_multicast_event(in_dev);
			ip_ma_put(i);
		}
		return;
	}
}

void ip_mc_dec_group(struct in_device *in_dev, __be32 addr)
{
	__ip_mc_dec_group(in_dev, addr, GFP_KERNEL);
}

void ip_mc_init_dev(struct in_device *in_dev)
{
	ASSERT_RTNL();
	timer_setup(&in_dev->mr_gq_timer, igmp_gq_timer_expire, 0);
	timer_setup(&in_dev->mr_ifc_timer, igmp_ifc_timer_expire, 0);
	spin_lock_init(&in_dev->mc_tomb_lock);
	ip_mc_reset(in_dev);
}

void ip_mc_up(struct in_device *in_dev)
{
	ASSERT_RTNL();
	ip_mc_reset(in_dev);
	ip_mc_inc_group(in_dev, be(IGMP_ALL_HOSTS));
	for (struct ip_mc_list *pmc = READ_ONCE(in_dev->mc_list); pmc; pmc = READ_ONCE(pmc->next_rcu)) {
		igmpv3_del_delrec(in_dev, pmc);
		igmp_group_added(pmc);
	}
}

void ip_mc_down(struct in_device *in_dev)
{
	ASSERT_RTNL();
	for (struct ip_mc_list *pmc = READ_ONCE(in_dev->mc_list); pmc; pmc = READ_ONCE(pmc->next_rcu))
		igmp_group_dropped(pmc);
	WRITE_ONCE(in_dev->mr_ifc_count, 0);
	if (del_timer(&in_dev->mr_ifc_timer))
		in_dev_drop(in_dev);
	in_dev->mr_gq_running = 0;
	if (del_timer(&in_dev->mr_gq_timer))
		in_dev_drop(in_dev);
	ip_mc_dec_group(in_dev, be(IGMP_ALL_HOSTS));
}

void ip_mc_unmap(struct in_device *in_dev)
{
	ASSERT_RTNL();
	for (struct ip_mc_list *pmc = READ_ONCE(in_dev->mc_list); pmc; pmc = READ_ONCE(pmc->next_rcu))
		igmp_group_dropped(pmc);
}

void ip_mc_remap(struct in_device *in_dev)
{
	ASSERT_RTNL();
	for (struct ip_mc_list *pmc = READ_ONCE(in_dev->mc_list); pmc; pmc = READ_ONCE(pmc->next_rcu)) {
		igmpv3_del_delrec(in_dev, pmc);
		igmp_group_added(pmc);
	}
}

void ip_mc_destroy_dev(struct in_device *in_dev)
{
	ASSERT_RTNL();
	ip_mc_down(in_dev);
	igmpv3_clear_delrec(in_dev);
	struct ip_mc_list *i;
	while ((i = READ_ONCE(in_dev->mc_list)) != nullptr) {
		in_dev->mc_list = i->next_rcu;
		in_dev->mc_count--;
		ip_mc_clear_src(i);
		ip_ma_put(i);
	}
	// The hash array goes with the device's IPv4 state, after readers.
}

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

bool ip_check_mc_rcu(struct in_device *in_dev, __be32 mc_addr, __be32 src_addr, u8 proto)
{
	struct ip_mc_list *im;
	struct ip_mc_list **hash = READ_ONCE(in_dev->mc_hash);
	if (hash) {
		for (im = READ_ONCE(hash[mc_hash(mc_addr)]); im; im = READ_ONCE(im->next_hash))
			if (im->multiaddr == mc_addr)
				break;
	} else {
		im = find_group_rcu(in_dev, mc_addr);
	}
	if (!im)
		return false;
	if (proto == IPPROTO_IGMP || !src_addr)
		return true;
	ovrin::spin_lock_bh_guard g(im->lock);
	struct ip_sf_list *psf = find_source(im->sources, src_addr);
	if (psf)
		return psf->sf_count[MCAST_INCLUDE] || psf->sf_count[MCAST_EXCLUDE] != im->sfcount[MCAST_EXCLUDE];
	return im->sfcount[MCAST_EXCLUDE] != 0;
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

int igmp_mc_init(void)
{
	int err = igmp_mc_proc_init();
	if (err)
		return err;
	igmp_notifier.notifier_call = igmp_netdev_event;
	return register_netdevice_notifier(&igmp_notifier);
}

} // extern "C"
