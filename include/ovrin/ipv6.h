// The IPv6 pieces the kernel keeps without an IPv6 protocol of its own:
// the address and header layouts, the address classifier, the
// extension-header walkers, the protocol and offload tables, the ICMPv6
// sender indirection and the operations table an IPv6 module replaces
// (whose defaults answer that IPv6 is not available).
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/in6.h>
#include <ovrin/ip.h>
#include <ovrin/notifier.h>
#include <ovrin/list.h>
#include <ovrin/netdev_features.h>
#include <ovrin/rcupdate.h>
#include <ovrin/skbuff.h>
#include <ovrin/timer.h>
#include <ovrin/types.h>

struct ipv6hdr {
	u8 priority : 4, version : 4;
	u8 flow_lbl[3];
	__be16 payload_len;
	u8 nexthdr;
	u8 hop_limit;
	struct in6_addr saddr;
	struct in6_addr daddr;
};

// The generic extension header: next header and length in 8-byte units
// beyond the first 8.
struct ipv6_opt_hdr {
	u8 nexthdr;
	u8 hdrlen;
};

struct ipv6_rt_hdr {
	u8 nexthdr;
	u8 hdrlen;
	u8 type;
	u8 segments_left;
};

struct frag_hdr {
	u8 nexthdr;
	u8 reserved;
	__be16 frag_off;
	__be32 identification;
};

#define IP6_MF 0x0001
#define IP6_OFFSET 0xFFF8

// Next-header values.
#define NEXTHDR_HOP 0
#define NEXTHDR_TCP 6
#define NEXTHDR_UDP 17
#define NEXTHDR_IPV6 41
#define NEXTHDR_ROUTING 43
#define NEXTHDR_FRAGMENT 44
#define NEXTHDR_GRE 47
#define NEXTHDR_ESP 50
#define NEXTHDR_AUTH 51
#define NEXTHDR_ICMP 58
#define NEXTHDR_NONE 59
#define NEXTHDR_DEST 60
#define NEXTHDR_MAX 255

// The address type word: type bits, and the scope in bits 16-19.
#define IPV6_ADDR_ANY 0x0000U
#define IPV6_ADDR_UNICAST 0x0001U
#define IPV6_ADDR_MULTICAST 0x0002U
#define IPV6_ADDR_LOOPBACK 0x0010U
#define IPV6_ADDR_LINKLOCAL 0x0020U
#define IPV6_ADDR_SITELOCAL 0x0040U
#define IPV6_ADDR_COMPATv4 0x0080U
#define IPV6_ADDR_MAPPED 0x1000U
#define IPV6_ADDR_SCOPE_NODELOCAL 0x01
#define IPV6_ADDR_SCOPE_LINKLOCAL 0x02
#define IPV6_ADDR_SCOPE_SITELOCAL 0x05
#define IPV6_ADDR_SCOPE_GLOBAL 0x0E
#define IPV6_ADDR_SCOPE_TYPE(scope) ((scope) << 16)

// ipv6_find_hdr's flags.
#define IP6_FH_F_FRAG 0x1
#define IP6_FH_F_AUTH 0x2
#define IP6_FH_F_SKIP_RH 0x4

// An offload record marks an extension header the offloads step over.
#define INET6_PROTO_GSO_EXTHDR 0x1

// The home-address destination option.
#define IPV6_TLV_HAO 201

struct inet6_skb_parm;
struct flowi6;
struct fib6_info;
struct fib6_table;
struct fib6_result;
struct fib6_config;
struct fib6_nh;
struct neigh_table;
struct netlink_ext_ack;
struct dst_entry;
struct udphdr;

// A next-header value's receive handler, as an IPv6 module registers it.
struct inet6_protocol {
	int (*handler)(struct sk_buff *skb);
	int (*err_handler)(struct sk_buff *skb, struct inet6_skb_parm *opt, u8 type, u8 code, int offset, __be32 info);
	unsigned int flags;
};

// What resident code asks of IPv6; the defaults answer -EAFNOSUPPORT (or
// nothing) and empty slots are for callers that check IPv6 first.
struct ipv6_stub {
	int (*ipv6_sock_mc_join)(struct sock *sk, int ifindex, const struct in6_addr *addr);
	int (*ipv6_sock_mc_drop)(struct sock *sk, int ifindex, const struct in6_addr *addr);
	struct dst_entry *(*ipv6_dst_lookup_flow)(struct net *net, const struct sock *sk, struct flowi6 *fl6,
						  const struct in6_addr *final_dst);
	int (*ipv6_route_input)(struct sk_buff *skb);
	struct fib6_table *(*fib6_get_table)(struct net *net, u32 id);
	int (*fib6_lookup)(struct net *net, int oif, struct flowi6 *fl6, struct fib6_result *res, int flags);
	int (*fib6_table_lookup)(struct net *net, struct fib6_table *table, int oif, struct flowi6 *fl6,
				 struct fib6_result *res, int flags);
	void (*fib6_select_path)(const struct net *net, struct fib6_result *res, struct flowi6 *fl6, int oif,
				 bool oif_match, const struct sk_buff *skb, int strict);
	u32 (*ip6_mtu_from_fib6)(const struct fib6_result *res, const struct in6_addr *daddr,
				 const struct in6_addr *saddr);
	int (*fib6_nh_init)(struct net *net, struct fib6_nh *fib6_nh, struct fib6_config *cfg, gfp_t gfp_flags,
			    struct netlink_ext_ack *extack);
	void (*fib6_nh_release)(struct fib6_nh *fib6_nh);
	void (*fib6_nh_release_dsts)(struct fib6_nh *fib6_nh);
	void (*fib6_update_sernum)(struct net *net, struct fib6_info *rt);
	int (*ip6_del_rt)(struct net *net, struct fib6_info *rt, bool skip_notify);
	void (*fib6_rt_update)(struct net *net, struct fib6_info *rt, void *info);
	void (*udpv6_encap_enable)(void);
	void (*ndisc_send_na)(struct net_device *dev, const struct in6_addr *daddr,
			      const struct in6_addr *solicited_addr, bool router, bool solicited, bool override,
			      bool inc_opt);
	void (*xfrm6_local_rxpmtu)(struct sk_buff *skb, u32 mtu);
	int (*xfrm6_udp_encap_rcv)(struct sock *sk, struct sk_buff *skb);
	int (*xfrm6_rcv_encap)(struct sk_buff *skb, int nexthdr, __be32 spi, int encap_type);
	struct neigh_table *nd_tbl;
	int (*ipv6_fragment)(struct net *net, struct sock *sk, struct sk_buff *skb,
			     int (*output)(struct net *, struct sock *, struct sk_buff *));
};

// Extra data an ICMPv6 error may carry.
struct inet6_skb_parm {
	int iif;
	__be16 ra;
	u16 dst0, srcrt, dst1, lastopt, nhoff, flags, dsthao, frag_max_size;
};

#define IP6CB(skb) (reinterpret_cast<struct inet6_skb_parm *>((skb)->cb))

// A device's (or all devices') IPv6 settings, as far as resident code
// reads them.
struct ipv6_devconf {
	s32 hop_limit;
};

// The IPv6 state of a device, made and filled by an IPv6 module; the
// kernel frees it when the last reference goes.
struct inet6_dev {
	struct net_device *dev;
	struct list_head addr_list;
	// Multicast memberships (a list the module keeps).
	void *mc_list;
	refcount_t refcnt;
	bool dead;
	struct timer_list rs_timer;
	struct ipv6_devconf cnf;
	// Statistics: the per-CPU IPv6 counters, ICMPv6 messages by type,
	// ICMPv6 device counters.
	void __percpu *ipv6_stats;
	void *icmpv6msgdev;
	void *icmpv6dev;
	struct callback_head rcu;
};

#define IPV6_DEFAULT_HOPLIMIT 64

typedef void ip6_icmp_send_t(struct sk_buff *skb, u8 type, u8 code, __u32 info, const struct in6_addr *force_saddr,
			     const struct inet6_skb_parm *parm);

__BEGIN_DECLS
extern const struct ipv6_stub *ipv6_stub;
extern const struct in6_addr in6addr_any, in6addr_loopback, in6addr_linklocal_allnodes, in6addr_linklocal_allrouters,
	in6addr_interfacelocal_allnodes, in6addr_interfacelocal_allrouters, in6addr_sitelocal_allrouters;
extern const struct inet6_protocol *inet6_protos[256];
extern const struct net_offload *inet6_offloads[256];

// The address type word of addr (type bits and scope).
int __ipv6_addr_type(const struct in6_addr *addr);
// Whether nexthdr is an extension header.
bool ipv6_ext_hdr(u8 nexthdr);
// The offset of the first header after the extension headers from start
// (its value stored in *nexthdrp), or -1; a fragment header's offset
// field goes to *frag_offp.
int ipv6_skip_exthdr(const struct sk_buff *skb, int start, u8 *nexthdrp, __be16 *frag_offp);
// The header target (negative: the upper-layer one) after the packet's
// IPv6 header: its value, with its offset in *offset; -ENOENT or -EBADMSG.
int ipv6_find_hdr(const struct sk_buff *skb, unsigned int *offset, int target, unsigned short *fragoff, int *flags);
// The offset of the option of type in the options header offset bytes
// from the network header, or -1.
int ipv6_find_tlv(const struct sk_buff *skb, int offset, int type);

// Slot tables: 0, or -1 when the slot is taken (add) or holds another
// record (delete).
int inet6_add_protocol(const struct inet6_protocol *prot, unsigned char num);
int inet6_del_protocol(const struct inet6_protocol *prot, unsigned char num);
int inet6_add_offload(const struct net_offload *prot, unsigned char num);
int inet6_del_offload(const struct net_offload *prot, unsigned char num);

// The ICMPv6 sender an IPv6 module registers: 0, -EBUSY (one is there)
// or -EINVAL (another one is).  Without one nothing is sent.
int inet6_register_icmp_sender(ip6_icmp_send_t *fn);
int inet6_unregister_icmp_sender(ip6_icmp_send_t *fn);
void __icmpv6_send(struct sk_buff *skb, u8 type, u8 code, __u32 info, const struct inet6_skb_parm *parm);

// A fragment identification: pseudo-random, never 0, network order.
__be32 ipv6_select_ident(struct net *net, const struct in6_addr *daddr, const struct in6_addr *saddr);
__be32 ipv6_proxy_select_ident(struct net *net, struct sk_buff *skb);
// An ICMPv6 error for a tunnel device's packet.
void icmpv6_ndo_send(struct sk_buff *skb, u8 type, u8 code, __u32 info);
// The UDP checksum of a datagram over IPv6: none, the pseudo-header's
// for whoever completes it, or computed from an offloaded inner one.
void udp6_set_csum(bool nocheck, struct sk_buff *skb, const struct in6_addr *saddr, const struct in6_addr *daddr,
		   int len);
// Checksum set-up of an arriving UDP or UDP-Lite datagram over IPv6:
// non-zero when it is bad (a zero UDP-Lite field, a coverage of 1-7 or
// past the datagram, a wrong sum of a small datagram).
int udp6_csum_init(struct sk_buff *skb, struct udphdr *uh, int proto);
// IPv6 address events and the vetoes before an address is added.
struct notifier_block;
extern struct atomic_notifier_head inet6addr_chain;
extern struct blocking_notifier_head inet6addr_validator_chain;
extern void (*__fib6_flush_trees)(struct net *net);
int register_inet6addr_notifier(struct notifier_block *nb);
int unregister_inet6addr_notifier(struct notifier_block *nb);
int inet6addr_notifier_call_chain(unsigned long val, void *v);
int register_inet6addr_validator_notifier(struct notifier_block *nb);
int unregister_inet6addr_validator_notifier(struct notifier_block *nb);
int inet6addr_validator_notifier_call_chain(unsigned long val, void *v);
// The offset the fragmentable part starts at, the next-header field
// naming it in *nexthdr; -EINVAL.
int ip6_find_1stfragopt(struct sk_buff *skb, u8 **nexthdr);
// Segmentation and receive merging of IPv6 packets, of IPv6 in IPv4
// (sit), IPv6 in IPv6 and IPv4 in IPv6, and of TCP over IPv6.
struct sk_buff *ipv6_gso_segment(struct sk_buff *skb, netdev_features_t features);
struct sk_buff *ipv6_gro_receive(struct sk_buff *head, struct sk_buff *skb);
int ipv6_gro_complete(struct sk_buff *skb, int nhoff);
struct sk_buff *sit_ip6ip6_gro_receive(struct sk_buff *head, struct sk_buff *skb);
struct sk_buff *ip4ip6_gro_receive(struct sk_buff *head, struct sk_buff *skb);
int sit_gro_complete(struct sk_buff *skb, int nhoff);
int ip6ip6_gro_complete(struct sk_buff *skb, int nhoff);
int ip4ip6_gro_complete(struct sk_buff *skb, int nhoff);
struct sk_buff *sit_gso_segment(struct sk_buff *skb, netdev_features_t features);
struct sk_buff *ip6ip6_gso_segment(struct sk_buff *skb, netdev_features_t features);
struct sk_buff *ip4ip6_gso_segment(struct sk_buff *skb, netdev_features_t features);
struct sk_buff *tcp6_gro_receive(struct sk_buff *head, struct sk_buff *skb);
int tcp6_gro_complete(struct sk_buff *skb, int thoff);
struct sk_buff *tcp6_gso_segment(struct sk_buff *skb, netdev_features_t features);
// Registers the IPv6 offloads (start-up; failures are reported, the
// extension-header markers go in pairs).
int ipv6_offload_init(void);
// Whether the packet (network header set) is a well-formed MLD message:
// 0 with the transport header at it; -EINVAL (malformed), -ENOMSG (not
// MLD: no hop-by-hop header first, or not ICMPv6) or -ENODATA (ICMPv6
// but no MLD message).
int ipv6_mc_check_mld(struct sk_buff *skb);
// Frees a device's IPv6 state once its last reference went (only a dead
// one: a live one is reported and kept).
void in6_dev_finish_destroy(struct inet6_dev *idev);
// Local output of an IPv6 packet: 1 when it may go on to the route's
// output (hooks accepted), else what the hooks made of it; ip6_local_out
// sends it.
int __ip6_local_out(struct net *net, struct sock *sk, struct sk_buff *skb);
int ip6_local_out(struct net *net, struct sock *sk, struct sk_buff *skb);
// The hop limit of a route: its metric, else its device's, else the
// namespace's.
int ip6_dst_hoplimit(struct dst_entry *dst);
__END_DECLS

inline struct ipv6hdr *ipv6_hdr(const struct sk_buff *skb)
{
	return reinterpret_cast<struct ipv6hdr *>(skb_network_header(skb));
}
