// The IP tunnel core: the tunnel metadata routes and lightweight-tunnel
// states carry (a key and options of one kind), and the helpers tunnel
// devices share.
#pragma once

#include <ovrin/atomic.h>
#include <ovrin/byteorder.h>
#include <ovrin/compiler.h>
#include <ovrin/dst_metadata.h>
#include <ovrin/types.h>

struct dst_entry;
struct flowi4;
struct flowi6;
struct header_ops;
struct inet6_skb_parm;
struct ip_tunnel_encap;
struct net_device;
struct rtable;
struct rtnl_link_stats64;
struct sk_buff;
struct sock;

// Tunnel flags (network order): checksum, key, sequence numbers, don't
// fragment, no route caching.
#define TUNNEL_CSUM htons(0x0001)
#define TUNNEL_KEY htons(0x0004)
#define TUNNEL_SEQ htons(0x0008)
#define TUNNEL_DONT_FRAGMENT htons(0x0100)
#define TUNNEL_NOCACHE htons(0x2000)
// Tunnel flags (network order) saying which options follow the info.
#define TUNNEL_GENEVE_OPT htons(0x0800)
#define TUNNEL_VXLAN_OPT htons(0x1000)
#define TUNNEL_ERSPAN_OPT htons(0x4000)
#define TUNNEL_OPTIONS_PRESENT (TUNNEL_GENEVE_OPT | TUNNEL_VXLAN_OPT | TUNNEL_ERSPAN_OPT)

// ip_tunnel_info.mode bits.
#define IP_TUNNEL_INFO_TX 0x01
#define IP_TUNNEL_INFO_IPV6 0x02
#define IP_TUNNEL_INFO_BRIDGE 0x04

// All options of one info: at most this many bytes.
#define IP_TUNNEL_OPTS_MAX 255

// One Geneve option: class, type, its length in 4-byte words (low 5 bits
// of the fourth byte), then the data.
struct geneve_opt {
	__be16 opt_class;
	u8 type;
	u8 length;
	u8 opt_data[];
};
static_assert(sizeof(struct geneve_opt) == 4);

// VXLAN group policy bits (only the policy id, applied and don't-learn).
struct vxlan_metadata {
	u32 gbp;
};
#define VXLAN_GBP_MASK 0x0048ffffU

// ERSPAN: version 1 carries an index, version 2 direction and hardware id.
struct erspan_md2 {
	__be32 timestamp;
	__be16 sgt;
	u8 hwid_upper : 2, ft : 5, p : 1;
	u8 o : 1, gra : 2, dir : 1, hwid : 4;
};

struct erspan_metadata {
	int version;
	union {
		__be32 index;
		struct erspan_md2 md2;
	} u;
};
static_assert(sizeof(struct erspan_metadata) == 12);

inline void *ip_tunnel_info_opts(struct ip_tunnel_info *info)
{
	return info + 1;
}

// A secondary encapsulation (a UDP layer such as FOU) a tunnel module
// offers under its number: the header's size and building, and the
// handler of ICMP errors quoting its packets (0 when it took the error).
struct ip_tunnel_encap_ops {
	size_t (*encap_hlen)(struct ip_tunnel_encap *e);
	int (*build_header)(struct sk_buff *skb, struct ip_tunnel_encap *e, u8 *protocol, struct flowi4 *fl4);
	int (*err_handler)(struct sk_buff *skb, u32 info);
};
struct ip6_tnl_encap_ops {
	size_t (*encap_hlen)(struct ip_tunnel_encap *e);
	int (*build_header)(struct sk_buff *skb, struct ip_tunnel_encap *e, u8 *protocol, struct flowi6 *fl6);
	int (*err_handler)(struct sk_buff *skb, struct inet6_skb_parm *opt, u8 type, u8 code, int offset, __be32 info);
};
#define MAX_IPTUN_ENCAP_OPS 8

__BEGIN_DECLS
// The registered secondary encapsulations by number, under RCU.
extern const struct ip_tunnel_encap_ops *iptun_encaps[MAX_IPTUN_ENCAP_OPS];
extern const struct ip6_tnl_encap_ops *ip6tun_encaps[MAX_IPTUN_ENCAP_OPS];
// Takes slot num for ops: 0, -ERANGE past the table, -1 when it is taken.
int ip_tunnel_encap_add_ops(const struct ip_tunnel_encap_ops *ops, unsigned int num);
// Gives slot num back when ops holds it (after the readers left): 0,
// -ERANGE, or -1 when another holds it.
int ip_tunnel_encap_del_ops(const struct ip_tunnel_encap_ops *ops, unsigned int num);
int ip6_tnl_encap_add_ops(const struct ip6_tnl_encap_ops *ops, unsigned int num);
int ip6_tnl_encap_del_ops(const struct ip6_tnl_encap_ops *ops, unsigned int num);
// Asks each secondary encapsulation about an ICMP error quoting skb: 0
// when one took it, else -ENOENT.
int ip_tunnel_encap_err(struct sk_buff *skb, u32 info);
// The header operations of tunnel devices (the inner protocol alone).
extern const struct header_ops ip_tunnel_header_ops;
// Registers the IP and IP6 lightweight-tunnel encapsulations (start-up).
void ip_tunnel_core_init(void);
// A transmit-direction metadata route answering the received one md
// (destination = its source, same id, flags and options), or NULL.
struct metadata_dst *iptunnel_metadata_reply(struct metadata_dst *md, gfp_t flags);
// The tunnel metadata a packet carries: a tunnel metadata route's, or
// that of its route's IP or IPv6 lightweight-tunnel state; else null.
struct ip_tunnel_info *skb_tunnel_info(const struct sk_buff *skb);
// The protocol of the packet's network header (IPv4 or IPv6, whole), or 0.
__be16 ip_tunnel_parse_protocol(const struct sk_buff *skb);
// For a bridged packet too big for the tunnel path encap_dst (less
// headroom): its own route learns the MTU and, with reply, the packet
// becomes the ICMP or ICMPv6 error its sender gets.  0 (nothing due), the
// reply's length, or a negative errno.
int skb_tunnel_check_pmtu(struct sk_buff *skb, struct dst_entry *encap_dst, int headroom, bool reply);
// Sends skb inside a new IPv4 header over rt (whose reference passes to
// the packet), counting it on the packet's device.
void iptunnel_xmit(struct sock *sk, struct rtable *rt, struct sk_buff *skb, __be32 src, __be32 dst, u8 proto, u8 tos,
		   u8 ttl, __be16 df, bool xnet);
// Strips a received tunnel header of hdr_len bytes: 0 or a negative errno.
int __iptunnel_pull_header(struct sk_buff *skb, int hdr_len, __be16 inner_proto, bool raw_proto, bool xnet);
// Marks a packet about to be encapsulated (its inner headers, the
// segmentation kinds): 0 or a negative errno.
int iptunnel_handle_offloads(struct sk_buff *skb, int gso_type_mask);
// The device's counters and the sums of its per-CPU ones.
void ip_tunnel_get_stats64(struct net_device *dev, struct rtnl_link_stats64 *tot);
// Users of tunnel metadata on receive.
void ip_tunnel_need_metadata(void);
void ip_tunnel_unneed_metadata(void);
extern atomic_t ip_tunnel_metadata_cnt;
__END_DECLS
