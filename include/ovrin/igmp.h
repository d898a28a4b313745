// IGMP and multicast group membership as sockets and the inet family
// reach them.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/rcupdate.h>
#include <ovrin/refcount.h>
#include <ovrin/spinlock.h>
#include <ovrin/timer.h>
#include <ovrin/types.h>
#include <ovrin/user_ptr.h>
#include <uapi/ovrin/igmp.h>
#include <uapi/ovrin/in.h>

struct sk_buff;
struct sock;
struct in_device;
struct net_device;
struct group_filter;

// A socket's source list for one membership (replaced whole, freed
// after a grace period).
struct ip_sf_socklist {
	unsigned int sl_max;
	unsigned int sl_count;
	struct rcu_head rcu;
	__be32 sl_addr[];
};

#define IP_SFLSIZE(count) (sizeof(struct ip_sf_socklist) + (count) * sizeof(__be32))
// A socket's source lists grow by this many slots at a time.
#define IP_SFBLOCK 10

// One group a socket joined on one device.
struct ip_mc_socklist {
	struct ip_mc_socklist *next_rcu;
	struct ip_mreqn multi;
	unsigned int sfmode; // MCAST_EXCLUDE or MCAST_INCLUDE
	struct ip_sf_socklist *sflist;
	struct rcu_head rcu;
};

// One source of a device group.
struct ip_sf_list {
	struct ip_sf_list *sf_next;
	unsigned long sf_count[2]; // sockets listing it: EXCLUDE, INCLUDE
	__be32 sf_inaddr;
	unsigned char sf_gsresp;  // named in a pending group-and-source query
	unsigned char sf_oldin;	  // in the forwarding state before this change
	unsigned char sf_crcount; // change reports still to send
};

// One group of a device, or a deleted group kept to be reported (tomb).
struct ip_mc_list {
	struct in_device *interface;
	__be32 multiaddr;
	unsigned int sfmode;
	struct ip_sf_list *sources;
	struct ip_sf_list *tomb;
	unsigned long sfcount[2];
	union {
		struct ip_mc_list *next;
		struct ip_mc_list *next_rcu;
	};
	struct ip_mc_list *next_hash;
	struct timer_list timer;
	int users;
	refcount_t refcnt;
	spinlock_t lock;
	char tm_running;
	char reporter;
	char unsolicit_count;
	char loaded;
	unsigned char gsquery;
	unsigned char crcount;
	struct rcu_head rcu;
};

#define MC_HASH_SZ_LOG 9

__BEGIN_DECLS
int igmp_rcv(struct sk_buff *skb);
// Leaves every group the socket joined (its release).
void ip_mc_drop_socket(struct sock *sk);
// A socket's group memberships and source filters (under the routing
// lock).  Joins: any-source (exclude mode) or in the given mode.
int ip_mc_join_group(struct sock *sk, struct ip_mreqn *imr);
int ip_mc_join_group_ssm(struct sock *sk, struct ip_mreqn *imr, unsigned int mode);
int ip_mc_leave_group(struct sock *sk, struct ip_mreqn *imr);
// Adds (add 1) or removes one source of a group in the filter mode omode.
int ip_mc_source(int add, int omode, struct sock *sk, struct ip_mreq_source *mreqs, int ifindex);
// Replaces the socket's whole filter of a group.
int ip_mc_msfilter(struct sock *sk, struct ip_msfilter *msf, int ifindex);
// Read a filter back into the caller's record: the header's mode and full
// source count, and as many sources as the header's count asks (the
// caller bounds it by its buffer).  msfget writes the length of what it
// copied to optlen; gsfget's sources go after the 140-byte header at
// optval.
int ip_mc_msfget(struct sock *sk, struct ip_msfilter *msf, user_ptr<char> optval, user_ptr<int> optlen);
int ip_mc_gsfget(struct sock *sk, struct group_filter *gsf, user_ptr<char> optval);
// Whether a datagram to loc_addr from rmt_addr on device dif (or its
// layer-3 master sdif) reaches the socket: 1 or 0.
int ip_mc_sf_allow(const struct sock *sk, __be32 loc_addr, __be32 rmt_addr, int dif, int sdif);

// Device groups (under the routing lock): a join in exclude mode with no
// sources, one in the given mode, and a leave.
void ip_mc_inc_group(struct in_device *in_dev, __be32 addr);
void __ip_mc_inc_group(struct in_device *in_dev, __be32 addr, gfp_t gfp);
void ____ip_mc_inc_group(struct in_device *in_dev, __be32 addr, unsigned int mode, gfp_t gfp);
void ip_mc_dec_group(struct in_device *in_dev, __be32 addr);
void __ip_mc_dec_group(struct in_device *in_dev, __be32 addr, gfp_t gfp);
// A socket's filter contribution to a device group: sfcount sources in
// mode sfmode added or removed (delta: the mode's count is left alone).
int ip_mc_add_src(struct in_device *in_dev, const __be32 *pmca, int sfmode, int sfcount, const __be32 *psfsrc,
		  int delta);
int ip_mc_del_src(struct in_device *in_dev, const __be32 *pmca, int sfmode, int sfcount, const __be32 *psfsrc,
		  int delta);
// The device hooks of the address layer.
void ip_mc_init_dev(struct in_device *in_dev);
void ip_mc_up(struct in_device *in_dev);
void ip_mc_down(struct in_device *in_dev);
void ip_mc_unmap(struct in_device *in_dev);
void ip_mc_remap(struct in_device *in_dev);
void ip_mc_destroy_dev(struct in_device *in_dev);
// Whether the host takes traffic for the group (from src_addr, when
// given) on the device.
bool ip_check_mc_rcu(struct in_device *in_dev, __be32 mc_addr, __be32 src_addr, u8 proto);
// 0 for a well-formed IGMP packet, -ENOMSG for none or an unknown type,
// -EINVAL for a malformed one.
int ip_mc_check_igmp(struct sk_buff *skb);
int igmp_mc_init(void);
__END_DECLS
