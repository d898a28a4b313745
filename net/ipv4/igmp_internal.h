// What the device side of IGMP and the socket side of multicast
// membership share.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/igmp.h>
#include <ovrin/inetdevice.h>
#include <ovrin/ip.h>
#include <ovrin/net_namespace.h>

// Publishes a pointer readers follow without a lock: what it points at
// is complete before it can be seen.
template <typename T>
inline void mc_publish(T *&slot, T *value)
{
	barrier();
	WRITE_ONCE(slot, value);
}

struct in_device;
struct ip_mc_list;

// The device side's shorthands (igmp.cpp, igmp_report.cpp).
constexpr unsigned int PRIO_CONTROL = 7;
constexpr unsigned long QUERY_INTERVAL = 125 * HZ;
constexpr unsigned long QUERY_RESPONSE_INTERVAL = 10 * HZ;

// A device reference held by a timer goes; the device's own reference
// is still there.
static inline void in_dev_drop(struct in_device *in_dev)
{
	in_dev_put(in_dev);
}

static inline __be32 be(u32 host)
{
	return htonl(host);
}

static inline struct net *in_dev_net(const struct in_device *in_dev)
{
	return dev_net(in_dev->dev);
}

// Groups never reported: all hosts, and link-local ones unless the
// namespace reports them.
static inline bool unreported(const struct in_device *in_dev, __be32 group)
{
	if (group == be(IGMP_ALL_HOSTS))
		return true;
	return ipv4_is_local_multicast(group) && !in_dev_net(in_dev)->ipv4.sysctl_igmp_llm_reports;
}

__BEGIN_DECLS
// Whether a version 1 (2) querier is present or the version forced.
bool igmp_v1_seen(const struct in_device *in_dev);
bool igmp_v2_seen(const struct in_device *in_dev);
// Sends a report or leave of the type for the group (version 3: its
// current state, or every group's when pmc is null): 0 or -1.
int igmp_send_report(struct in_device *in_dev, struct ip_mc_list *pmc, int type);
// The version 3 report of one group's current state (every group's when
// pmc is null), and the change report of the device's pending changes.
int igmpv3_send_report(struct in_device *in_dev, struct ip_mc_list *pmc);
void igmpv3_send_cr(struct in_device *in_dev);
// What igmp.cpp keeps of the groups and their timers.
void kfree_pmc(struct ip_mc_list *pmc);
void igmp_stop_timer(struct ip_mc_list *im);
// A query asks for a report within max_delay: a pending one that is due
// sooner stays.
void igmp_mod_timer(struct ip_mc_list *im, unsigned long max_delay);
void igmp_gq_start_timer(struct in_device *in_dev);
void igmpv3_clear_delrec(struct in_device *in_dev);
struct ip_mc_list *find_group_rcu(struct in_device *in_dev, __be32 addr);
// The namespace operations of the membership files and the auto-join
// socket.
int igmp_mc_proc_init(void);
__END_DECLS
