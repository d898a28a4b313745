// IGMP, the host side (versions 1 to 3): the multicast groups of every
// IPv4 device with their per-source filter state, the device's link-layer
// multicast filter, and the timers of unsolicited reports on joins, leaves
// and filter changes.  The reports themselves are built in
// igmp_report.cpp, and queries and reports heard are taken in
// igmp_input.cpp.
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

void in_dev_hold(struct in_device *in_dev)
{
	refcount_inc(&in_dev->refcnt);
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
	int ms = igmp_v1_seen(in_dev) || igmp_v2_seen(in_dev)
			 ? IN_DEV_CONF_GET(in_dev, IGMPV2_UNSOLICITED_REPORT_INTERVAL)
			 : IN_DEV_CONF_GET(in_dev, IGMPV3_UNSOLICITED_REPORT_INTERVAL);
	unsigned long j = msecs_to_jiffies(unsigned(ms > 0 ? ms : 0));
	return j ? j : 1;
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

} // namespace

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

namespace {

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

void free_sources(struct ip_sf_list *psf)
{
	while (psf) {
		struct ip_sf_list *next = psf->sf_next;
		kfree(psf);
		psf = next;
	}
}

} // namespace

void kfree_pmc(struct ip_mc_list *pmc)
{
	free_sources(pmc->sources);
	free_sources(pmc->tomb);
	kfree(pmc);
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

} // namespace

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

namespace {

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
		bool new_in = pmc->sfcount[MCAST_EXCLUDE]
				      ? xcount == psf->sf_count[MCAST_EXCLUDE] && !psf->sf_count[MCAST_INCLUDE]
				      : psf->sf_count[MCAST_INCLUDE] != 0;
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

} // namespace

struct ip_mc_list *find_group_rcu(struct in_device *in_dev, __be32 addr)
{
	for (struct ip_mc_list *pmc = READ_ONCE(in_dev->mc_list); pmc; pmc = READ_ONCE(pmc->next_rcu))
		if (pmc->multiaddr == addr)
			return pmc;
	return nullptr;
}

namespace {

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

int igmp_mc_init(void)
{
	int err = igmp_mc_proc_init();
	if (err)
		return err;
	igmp_notifier.notifier_call = igmp_netdev_event;
	return register_netdevice_notifier(&igmp_notifier);
}

} // extern "C"
