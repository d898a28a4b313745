/* Netlink messages: the builder every family's messages are written
 * with, routing's messages (links and their alternative names,
 * addresses, routes, rules, neighbours and neighbour tables, namespace
 * ids, next hops, queueing disciplines, classes, filters and actions),
 * uevents and the sockets' group bindings, and the table of the netlink
 * calls (generic netlink's messages are in calls_genl.c, audit's in
 * calls_nlaudit.c, socket diagnostics' in calls_sockdiag.c).  Each
 * message is built from the attributes its type takes, nested where they
 * nest, and now and then with a length or type gone wrong. */
#include <ovrin/fib_rules.h>
#include <ovrin/if_addr.h>
#include <ovrin/if_link.h>
#include <ovrin/if_vlan.h>
#include <ovrin/neighbour.h>
#include <ovrin/net_namespace.h>
#include <ovrin/netlink.h>
#include <ovrin/nexthop.h>
#include <ovrin/pkt_cls.h>
#include <ovrin/rtnetlink.h>
#include <ovrin/socket.h>

#include "calls.h"
#include "calls_netlink.h"

/* Payloads. */
enum {
	P_U8,
	P_U16,
	P_U32,
	P_U64,
	P_STR,
	P_ADDR4,
	P_MAC,
	P_BYTES,
	P_NEST,
	P_LINKINFO,
	P_PROG_FD,
	P_NS_FD,
	P_PID,
	P_METRICS,
	P_ACT_TAB,
	P_QOPT,
	P_AF_SPEC,
	P_XDP,
	P_MULTIPATH,
	P_KIND_QDISC,
	P_KIND_FILTER,
	P_ETH_HEADER,
	P_DEVLINK,
	P_IFNAME,
	P_RANGE,
	P_NH_GROUP,
	P_CACHEINFO,
	P_PROP_LIST,
	P_NTABLE,
	P_NDT_PARMS,
	P_NSID,
};

struct attr {
	__u16 type;
	__u8 payload;
};

/* Headers. */
enum { H_IFINFO, H_IFADDR, H_RT, H_RULE, H_ND, H_TC, H_TCA, H_NH, H_NETCONF, H_GENL, H_AUDIT, H_GEN, H_NONE };

struct msg {
	__u16 type;
	__u8 header;
	__u8 nattrs;
	const struct attr *attrs;
};

#define ATTRS(...)                                                                              \
	sizeof((const struct attr[]){__VA_ARGS__}) / sizeof(struct attr), (const struct attr[]) \
	{                                                                                       \
		__VA_ARGS__                                                                     \
	}

static const struct msg route_msgs[] = {
	{RTM_NEWLINK, H_IFINFO,
	 ATTRS({IFLA_IFNAME, P_IFNAME}, {IFLA_MTU, P_U32}, {IFLA_LINK, P_U32}, {IFLA_MASTER, P_U32},
	       {IFLA_TXQLEN, P_U32}, {IFLA_OPERSTATE, P_U8}, {IFLA_LINKMODE, P_U8}, {IFLA_LINKINFO, P_LINKINFO},
	       {IFLA_LINKINFO, P_LINKINFO}, {IFLA_NET_NS_PID, P_PID}, {IFLA_NET_NS_FD, P_NS_FD}, {IFLA_ADDRESS, P_MAC},
	       {IFLA_BROADCAST, P_MAC}, {IFLA_GROUP, P_U32}, {IFLA_AF_SPEC, P_AF_SPEC}, {IFLA_XDP, P_XDP},
	       {IFLA_IFALIAS, P_STR}, {IFLA_NUM_TX_QUEUES, P_U32}, {IFLA_NUM_RX_QUEUES, P_U32}, {IFLA_CARRIER, P_U8},
	       {IFLA_PROTO_DOWN, P_U8}, {IFLA_GSO_MAX_SEGS, P_U32}, {IFLA_GSO_MAX_SIZE, P_U32},
	       {IFLA_PROMISCUITY, P_U32}, {IFLA_EXT_MASK, P_U32}, {IFLA_NEW_IFINDEX, P_U32}, {IFLA_LINK_NETNSID, P_U32},
	       {IFLA_IF_NETNSID, P_NSID}, {IFLA_ALT_IFNAME, P_IFNAME}, {IFLA_PROP_LIST, P_PROP_LIST})},
	{RTM_SETLINK, H_IFINFO,
	 ATTRS({IFLA_IFNAME, P_IFNAME}, {IFLA_MTU, P_U32}, {IFLA_TXQLEN, P_U32}, {IFLA_ADDRESS, P_MAC},
	       {IFLA_NET_NS_FD, P_NS_FD}, {IFLA_NET_NS_PID, P_PID}, {IFLA_XDP, P_XDP}, {IFLA_AF_SPEC, P_AF_SPEC},
	       {IFLA_MASTER, P_U32}, {IFLA_IF_NETNSID, P_NSID}, {IFLA_NEW_IFINDEX, P_U32}, {IFLA_IFALIAS, P_STR},
	       {IFLA_GROUP, P_U32}, {IFLA_OPERSTATE, P_U8}, {IFLA_LINKMODE, P_U8}, {IFLA_CARRIER, P_U8},
	       {IFLA_PROTO_DOWN, P_U8}, {IFLA_ALT_IFNAME, P_IFNAME}, {IFLA_LINK, P_U32})},
	{RTM_NEWLINKPROP, H_IFINFO,
	 ATTRS({IFLA_IFNAME, P_IFNAME}, {IFLA_ALT_IFNAME, P_IFNAME}, {IFLA_PROP_LIST, P_PROP_LIST})},
	{RTM_DELLINKPROP, H_IFINFO,
	 ATTRS({IFLA_IFNAME, P_IFNAME}, {IFLA_ALT_IFNAME, P_IFNAME}, {IFLA_PROP_LIST, P_PROP_LIST})},
	{RTM_NEWNSID, H_GEN,
	 ATTRS({NETNSA_NSID, P_NSID}, {NETNSA_PID, P_PID}, {NETNSA_FD, P_NS_FD}, {NETNSA_TARGET_NSID, P_NSID})},
	{RTM_GETNSID, H_GEN,
	 ATTRS({NETNSA_NSID, P_NSID}, {NETNSA_PID, P_PID}, {NETNSA_FD, P_NS_FD}, {NETNSA_TARGET_NSID, P_NSID})},
	{RTM_DELNSID, H_GEN, ATTRS({NETNSA_NSID, P_NSID}, {NETNSA_FD, P_NS_FD})},
	{RTM_GETNEIGHTBL, H_GEN, ATTRS({NDTA_NAME, P_NTABLE}, {NDTA_PARMS, P_NDT_PARMS})},
	{RTM_SETNEIGHTBL, H_GEN,
	 ATTRS({NDTA_NAME, P_NTABLE}, {NDTA_THRESH1, P_U32}, {NDTA_THRESH2, P_U32}, {NDTA_THRESH3, P_U32},
	       {NDTA_GC_INTERVAL, P_U64}, {NDTA_PARMS, P_NDT_PARMS}, {NDTA_CONFIG, P_BYTES})},
	{RTM_DELLINK, H_IFINFO, ATTRS({IFLA_IFNAME, P_IFNAME}, {IFLA_LINKINFO, P_LINKINFO})},
	{RTM_GETLINK, H_IFINFO, ATTRS({IFLA_IFNAME, P_IFNAME}, {IFLA_EXT_MASK, P_U32}, {IFLA_IF_NETNSID, P_U32})},
	{RTM_NEWADDR, H_IFADDR,
	 ATTRS({IFA_ADDRESS, P_ADDR4}, {IFA_LOCAL, P_ADDR4}, {IFA_LABEL, P_IFNAME}, {IFA_BROADCAST, P_ADDR4},
	       {IFA_CACHEINFO, P_CACHEINFO}, {IFA_FLAGS, P_U32}, {IFA_RT_PRIORITY, P_U32},
	       {IFA_TARGET_NETNSID, P_U32})},
	{RTM_DELADDR, H_IFADDR, ATTRS({IFA_ADDRESS, P_ADDR4}, {IFA_LOCAL, P_ADDR4}, {IFA_LABEL, P_IFNAME})},
	{RTM_GETADDR, H_IFADDR, ATTRS({IFA_TARGET_NETNSID, P_U32})},
	{RTM_NEWROUTE, H_RT,
	 ATTRS({RTA_DST, P_ADDR4}, {RTA_SRC, P_ADDR4}, {RTA_IIF, P_U32}, {RTA_OIF, P_U32}, {RTA_GATEWAY, P_ADDR4},
	       {RTA_PRIORITY, P_U32}, {RTA_PREFSRC, P_ADDR4}, {RTA_METRICS, P_METRICS}, {RTA_MULTIPATH, P_MULTIPATH},
	       {RTA_FLOW, P_U32}, {RTA_TABLE, P_U32}, {RTA_MARK, P_U32}, {RTA_ENCAP_TYPE, P_U16}, {RTA_ENCAP, P_NEST},
	       {RTA_EXPIRES, P_U32}, {RTA_PREF, P_U8}, {RTA_NH_ID, P_U32}, {RTA_VIA, P_BYTES}, {RTA_UID, P_U32},
	       {RTA_IP_PROTO, P_U8}, {RTA_SPORT, P_U16}, {RTA_DPORT, P_U16})},
	{RTM_DELROUTE, H_RT, ATTRS({RTA_DST, P_ADDR4}, {RTA_OIF, P_U32}, {RTA_TABLE, P_U32}, {RTA_GATEWAY, P_ADDR4})},
	{RTM_GETROUTE, H_RT,
	 ATTRS({RTA_DST, P_ADDR4}, {RTA_SRC, P_ADDR4}, {RTA_IIF, P_U32}, {RTA_OIF, P_U32}, {RTA_MARK, P_U32},
	       {RTA_UID, P_U32}, {RTA_IP_PROTO, P_U8}, {RTA_SPORT, P_U16}, {RTA_DPORT, P_U16}, {RTA_TABLE, P_U32})},
	{RTM_NEWRULE, H_RULE,
	 ATTRS({FRA_DST, P_ADDR4}, {FRA_SRC, P_ADDR4}, {FRA_IIFNAME, P_IFNAME}, {FRA_GOTO, P_U32},
	       {FRA_PRIORITY, P_U32}, {FRA_FWMARK, P_U32}, {FRA_FLOW, P_U32}, {FRA_TUN_ID, P_U64},
	       {FRA_SUPPRESS_IFGROUP, P_U32}, {FRA_SUPPRESS_PREFIXLEN, P_U32}, {FRA_TABLE, P_U32}, {FRA_FWMASK, P_U32},
	       {FRA_OIFNAME, P_IFNAME}, {FRA_L3MDEV, P_U8}, {FRA_UID_RANGE, P_RANGE}, {FRA_PROTOCOL, P_U8},
	       {FRA_IP_PROTO, P_U8}, {FRA_SPORT_RANGE, P_RANGE}, {FRA_DPORT_RANGE, P_RANGE})},
	{RTM_DELRULE, H_RULE, ATTRS({FRA_PRIORITY, P_U32}, {FRA_TABLE, P_U32}, {FRA_SRC, P_ADDR4})},
	{RTM_GETRULE, H_RULE, ATTRS({FRA_TABLE, P_U32})},
	{RTM_NEWNEIGH, H_ND,
	 ATTRS({NDA_DST, P_ADDR4}, {NDA_LLADDR, P_MAC}, {NDA_PROBES, P_U32}, {NDA_VLAN, P_U16}, {NDA_PORT, P_U16},
	       {NDA_VNI, P_U32}, {NDA_IFINDEX, P_U32}, {NDA_MASTER, P_U32}, {NDA_PROTOCOL, P_U8})},
	{RTM_DELNEIGH, H_ND, ATTRS({NDA_DST, P_ADDR4}, {NDA_LLADDR, P_MAC})},
	{RTM_GETNEIGH, H_ND, ATTRS({NDA_DST, P_ADDR4}, {NDA_IFINDEX, P_U32}, {NDA_MASTER, P_U32})},
	{RTM_NEWNEXTHOP, H_NH,
	 ATTRS({NHA_ID, P_U32}, {NHA_GROUP, P_NH_GROUP}, {NHA_GROUP_TYPE, P_U16}, {NHA_BLACKHOLE, P_BYTES},
	       {NHA_OIF, P_U32}, {NHA_GATEWAY, P_ADDR4}, {NHA_ENCAP_TYPE, P_U16}, {NHA_ENCAP, P_NEST},
	       {NHA_FDB, P_BYTES})},
	{RTM_DELNEXTHOP, H_NH, ATTRS({NHA_ID, P_U32})},
	{RTM_GETNEXTHOP, H_NH, ATTRS({NHA_ID, P_U32}, {NHA_OIF, P_U32}, {NHA_GROUPS, P_BYTES}, {NHA_MASTER, P_U32})},
	{RTM_NEWQDISC, H_TC,
	 ATTRS({TCA_KIND, P_KIND_QDISC}, {TCA_OPTIONS, P_QOPT}, {TCA_RATE, P_BYTES}, {TCA_STAB, P_NEST},
	       {TCA_INGRESS_BLOCK, P_U32}, {TCA_EGRESS_BLOCK, P_U32}, {TCA_CHAIN, P_U32})},
	{RTM_DELQDISC, H_TC, ATTRS({TCA_KIND, P_KIND_QDISC})},
	{RTM_GETQDISC, H_TC, ATTRS({TCA_DUMP_INVISIBLE, P_BYTES})},
	{RTM_NEWTCLASS, H_TC, ATTRS({TCA_KIND, P_KIND_QDISC}, {TCA_OPTIONS, P_QOPT}, {TCA_RATE, P_BYTES})},
	{RTM_DELTCLASS, H_TC, ATTRS({TCA_KIND, P_KIND_QDISC})},
	{RTM_GETTCLASS, H_TC, ATTRS({TCA_KIND, P_KIND_QDISC})},
	{RTM_NEWTFILTER, H_TC,
	 ATTRS({TCA_KIND, P_KIND_FILTER}, {TCA_OPTIONS, P_NEST}, {TCA_CHAIN, P_U32}, {TCA_RATE, P_BYTES})},
	{RTM_DELTFILTER, H_TC, ATTRS({TCA_KIND, P_KIND_FILTER}, {TCA_CHAIN, P_U32})},
	{RTM_GETTFILTER, H_TC, ATTRS({TCA_KIND, P_KIND_FILTER}, {TCA_CHAIN, P_U32})},
	{RTM_NEWCHAIN, H_TC, ATTRS({TCA_CHAIN, P_U32}, {TCA_KIND, P_KIND_FILTER}, {TCA_OPTIONS, P_NEST})},
	{RTM_DELCHAIN, H_TC, ATTRS({TCA_CHAIN, P_U32})},
	{RTM_GETCHAIN, H_TC, ATTRS({TCA_CHAIN, P_U32})},
	{RTM_NEWACTION, H_TCA, ATTRS({1 /* TCA_ACT_TAB */, P_ACT_TAB})},
	{RTM_DELACTION, H_TCA, ATTRS({1, P_ACT_TAB})},
	{RTM_GETACTION, H_TCA, ATTRS({1, P_ACT_TAB}, {2 /* TCA_ROOT_FLAGS */, P_BYTES})},
	{RTM_GETNETCONF, H_NETCONF, ATTRS({1 /* NETCONFA_IFINDEX */, P_U32})},
	{RTM_GETDCB, H_NETCONF, ATTRS({1, P_IFNAME}, {2, P_NEST})},
	{RTM_SETDCB, H_NETCONF, ATTRS({1, P_IFNAME}, {2, P_NEST}, {3, P_NEST})},
};

void nl_fix16(struct nl *n, __u32 at, __u32 v)
{
	n->b.b[at] = (__u8)v;
	n->b.b[at + 1] = (__u8)(v >> 8);
}

void nl_fix32(struct nl *n, __u32 at, __u32 v)
{
	nl_fix16(n, at, v & 0xffff);
	nl_fix16(n, at + 2, v >> 16);
}

/* An attribute's header; the payload follows, then nl_attr_end. */
__u32 nl_attr_begin(struct nl *n, __u32 type)
{
	fz_buf_align(&n->b, 4);
	__u32 at = n->b.len;
	fz_buf_put16(&n->b, 4);
	fz_buf_put16(&n->b, type);
	return at;
}

void nl_attr_end(struct fz_gen *g, struct nl *n, __u32 at)
{
	__u32 len = n->b.len - at;
	/* A wrong length now and then: short of the header, past the end,
	 * one byte off. */
	switch (fz_below(g, 40)) {
	case 0:
		len = fz_below(g, 4);
		break;
	case 1:
		len += 4 * (1 + fz_below(g, 8));
		break;
	case 2:
		len = len ? len - 1 : 0;
		break;
	}
	nl_fix16(n, at, len);
	fz_buf_align(&n->b, 4);
}

static void nl_attr(struct fz_gen *g, struct nl *n, __u32 type, const void *p, __u32 len)
{
	__u32 at = nl_attr_begin(n, fz_chance(g, 2) ? fz_rand(g) & 0xffff : type);
	fz_buf_put(&n->b, p, len);
	nl_attr_end(g, n, at);
}

void nl_u32(struct fz_gen *g, struct nl *n, __u32 type, __u32 v)
{
	/* Now and then shorter or longer than the word: zeros past it. */
	__u8 b[8] = {(__u8)v, (__u8)(v >> 8), (__u8)(v >> 16), (__u8)(v >> 24), 0, 0, 0, 0};
	nl_attr(g, n, type, b, fz_chance(g, 3) ? fz_below(g, 8) : 4);
}

void nl_str(struct fz_gen *g, struct nl *n, __u32 type, const char *s)
{
	__u32 len = (__u32)strlen(s) + (fz_chance(g, 90) ? 1 : 0);
	nl_attr(g, n, type, s, len);
}

static const char *const ifnames[] = {"lo", "fz0", "fz1", "eth0", "dummy0", "", "bogus", "ifnameifnameifnameifname"};

const char *nl_ifname(struct fz_gen *g)
{
	return ifnames[fz_below(g, sizeof ifnames / sizeof ifnames[0])];
}

/* Attributes of a type nobody says: random ones, nested one level. */
void nl_random_nest(struct fz_gen *g, struct nl *n, unsigned int depth)
{
	unsigned int k = fz_below(g, 5);
	for (unsigned int i = 0; i < k && n->b.len < 1500; i++) {
		__u32 type = fz_below(g, 16);
		type |= fz_chance(g, 20) ? NLA_F_NESTED : 0;
		if ((type & NLA_F_NESTED) && depth < 3) {
			__u32 at = nl_attr_begin(n, type);
			nl_random_nest(g, n, depth + 1);
			nl_attr_end(g, n, at);
		} else if (fz_chance(g, 50)) {
			nl_u32(g, n, type, fz_word(g));
		} else {
			__u8 b[16];
			__u32 len = fz_below(g, 17);
			for (__u32 j = 0; j < len; j++)
				b[j] = (__u8)fz_rand(g);
			nl_attr(g, n, type, b, len);
		}
	}
}

static void nl_payload(struct fz_gen *g, struct fz_call *c, struct nl *n, __u32 type, unsigned int payload);

static void nest_begin_end(struct fz_gen *g, struct nl *n, __u32 type, void (*fill)(struct fz_gen *, struct nl *))
{
	__u32 at = nl_attr_begin(n, type | (fz_chance(g, 30) ? NLA_F_NESTED : 0));
	fill(g, n);
	nl_attr_end(g, n, at);
}

static void fill_random(struct fz_gen *g, struct nl *n)
{
	nl_random_nest(g, n, 1);
}

/* The vlan kind's data: ids in and out of range, both protocols and
 * others, flags with unknown bits, priority maps with entries cut short
 * or out of range. */
static void fill_vlan_data(struct fz_gen *g, struct nl *n)
{
	static const __u16 ids[] = {0, 1, 10, 4094, 4095, 4096, 0xffff};
	static const __u16 protos[] = {0x0081 /* 802.1Q */, 0xa888 /* 802.1ad */, 0x0008, 0};
	if (fz_chance(g, 90)) {
		__u16 id = fz_chance(g, 80) ? ids[fz_below(g, sizeof ids / sizeof ids[0])] : (__u16)fz_rand(g);
		nl_attr(g, n, IFLA_VLAN_ID, &id, fz_chance(g, 5) ? 1 : 2);
	}
	if (fz_chance(g, 40)) {
		__u16 proto = protos[fz_below(g, sizeof protos / sizeof protos[0])];
		nl_attr(g, n, IFLA_VLAN_PROTOCOL, &proto, 2);
	}
	if (fz_chance(g, 30)) {
		__u32 flags[2];
		flags[0] = fz_chance(g, 70) ? fz_below(g, 32) : fz_word(g);
		flags[1] = fz_chance(g, 70) ? fz_below(g, 32) : fz_word(g);
		nl_attr(g, n, IFLA_VLAN_FLAGS, flags, fz_chance(g, 10) ? fz_below(g, 8) : 8);
	}
	if (fz_chance(g, 30)) {
		__u32 at = nl_attr_begin(n, fz_chance(g, 50) ? IFLA_VLAN_INGRESS_QOS : IFLA_VLAN_EGRESS_QOS);
		unsigned int k = fz_below(g, 4);
		for (unsigned int i = 0; i < k; i++) {
			__u32 map[2];
			map[0] = fz_chance(g, 80) ? fz_below(g, 17) : fz_word(g);
			map[1] = fz_chance(g, 80) ? fz_below(g, 9) : fz_word(g);
			nl_attr(g, n, IFLA_VLAN_QOS_MAPPING, map, fz_chance(g, 10) ? fz_below(g, 8) : 8);
		}
		nl_attr_end(g, n, at);
	}
}

static void fill_linkinfo(struct fz_gen *g, struct nl *n)
{
	static const char *const kinds[] = {"dummy",  "veth", "bridge", "vlan",	 "macvlan",  "ipip", "gre",    "bond",
					    "nltest", "tun",  "ifb",	"vxlan", "loopback", "",     "ip6tnl", "team"};
	/* kinds[KIND_VLAN] is "vlan". */
	enum { KIND_VLAN = 3 };
	unsigned int kind = fz_below(g, sizeof kinds / sizeof kinds[0]);
	nl_str(g, n, IFLA_INFO_KIND, kinds[kind]);
	if (fz_chance(g, 60)) {
		__u32 at = nl_attr_begin(n, IFLA_INFO_DATA);
		if (kind == KIND_VLAN && fz_chance(g, 80)) {
			fill_vlan_data(g, n);
		} else if (fz_chance(g, 30)) {
			/* veth's peer: an ifinfomsg and attributes of its own. */
			__u32 p = nl_attr_begin(n, 1);
			for (int i = 0; i < 16; i++)
				fz_buf_put8(&n->b, 0);
			nl_str(g, n, IFLA_IFNAME, nl_ifname(g));
			nl_attr_end(g, n, p);
		} else {
			nl_random_nest(g, n, 2);
		}
		nl_attr_end(g, n, at);
	}
	if (fz_chance(g, 15))
		nl_str(g, n, IFLA_INFO_SLAVE_KIND, "bridge");
}

/* Alternative names: some free, some a device's own name, one as long
 * as they may be, one a byte past it, the empty one. */
static const char *const altnames[] = {
	"fzalt0",
	"storage0",
	"lo",
	"fz0",
	"",
	"fz-alternative-name-of-the-longest-length-allowed-which-is-one-hundred-twenty-seven-bytes-"
	"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx",
	"fz-alternative-name-of-the-longest-length-allowed-which-is-one-hundred-twenty-seven-bytes-"
	"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx",
};

static void fill_prop_list(struct fz_gen *g, struct nl *n)
{
	unsigned int k = fz_below(g, 4);
	for (unsigned int i = 0; i < k; i++) {
		if (fz_chance(g, 10)) {
			/* Two draws, one after the other: the order of a call's
			 * arguments is the compiler's. */
			__u32 type = fz_below(g, 60);
			nl_u32(g, n, type, fz_word(g));
		} else
			nl_str(g, n, IFLA_ALT_IFNAME, altnames[fz_below(g, sizeof altnames / sizeof altnames[0])]);
	}
}

/* A table's or a device's parameters: the device by index, then a few
 * of the values, now and then one out of range. */
static void fill_ndt_parms(struct fz_gen *g, struct nl *n)
{
	if (fz_chance(g, 60))
		nl_u32(g, n, NDTPA_IFINDEX, fz_chance(g, 70) ? fz_below(g, 4) : fz_word(g));
	unsigned int k = fz_below(g, 4);
	for (unsigned int i = 0; i < k; i++) {
		__u32 type = 1 + fz_below(g, NDTPA_MAX);
		if (type == NDTPA_REACHABLE_TIME || type == NDTPA_BASE_REACHABLE_TIME || type == NDTPA_RETRANS_TIME ||
		    type == NDTPA_GC_STALETIME || type == NDTPA_DELAY_PROBE_TIME || type == NDTPA_ANYCAST_DELAY ||
		    type == NDTPA_PROXY_DELAY || type == NDTPA_LOCKTIME) {
			__u64 v = fz_chance(g, 70) ? (__u64)fz_below(g, 100000) : fz_word64(g);
			nl_attr(g, n, type, &v, fz_chance(g, 90) ? 8 : fz_below(g, 9));
		} else {
			nl_u32(g, n, type, fz_chance(g, 70) ? fz_below(g, 64) : fz_word(g));
		}
	}
}

static void fill_af_spec(struct fz_gen *g, struct nl *n)
{
	__u32 at = nl_attr_begin(n, fz_chance(g, 80) ? AF_INET : fz_below(g, 64));
	__u32 conf = nl_attr_begin(n, IFLA_INET_CONF);
	unsigned int k = fz_below(g, 4);
	for (unsigned int i = 0; i < k; i++) {
		__u32 type = 1 + fz_below(g, 32);
		nl_u32(g, n, type, fz_word(g));
	}
	nl_attr_end(g, n, conf);
	nl_attr_end(g, n, at);
}

static void fill_metrics(struct fz_gen *g, struct nl *n)
{
	unsigned int k = 1 + fz_below(g, 4);
	for (unsigned int i = 0; i < k; i++) {
		__u32 type = fz_int(g, RTAX_LOCK, RTAX_MAX);
		if (type == RTAX_CC_ALGO)
			nl_str(g, n, type, fz_chance(g, 50) ? "reno" : "bogus");
		else
			nl_u32(g, n, type, fz_word(g));
	}
}

static void fill_qopt(struct fz_gen *g, struct nl *n)
{
	/* A fifo's limit, a prio map, or attributes. */
	if (fz_chance(g, 50)) {
		fz_buf_put32(&n->b, fz_word(g));
	} else if (fz_chance(g, 50)) {
		fz_buf_put32(&n->b, fz_int(g, 2, 16));
		for (int i = 0; i < 16; i++)
			fz_buf_put8(&n->b, fz_below(g, 20));
	} else {
		nl_random_nest(g, n, 1);
	}
}

static void fill_act_tab(struct fz_gen *g, struct nl *n)
{
	static const char *const kinds[] = {"gact", "mirred", "bpf", "tcact", "police", "skbedit", "bogus", ""};
	unsigned int k = 1 + fz_below(g, 3);
	for (unsigned int i = 0; i < k; i++) {
		__u32 prio = nl_attr_begin(n, 1 + fz_below(g, 33));
		nl_str(g, n, TCA_ACT_KIND, kinds[fz_below(g, sizeof kinds / sizeof kinds[0])]);
		if (fz_chance(g, 70)) {
			__u32 opt = nl_attr_begin(n, TCA_ACT_OPTIONS);
			/* gact's parameters: index, capab, action, refcnt, bindcnt. */
			__u32 p = nl_attr_begin(n, 2);
			fz_buf_put32(&n->b, fz_below(g, 8));
			fz_buf_put32(&n->b, 0);
			fz_buf_put32(&n->b, fz_chance(g, 70) ? fz_below(g, 9) : fz_word(g));
			fz_buf_put32(&n->b, fz_word(g));
			fz_buf_put32(&n->b, fz_word(g));
			nl_attr_end(g, n, p);
			nl_random_nest(g, n, 2);
			nl_attr_end(g, n, opt);
		}
		if (fz_chance(g, 40))
			nl_u32(g, n, TCA_ACT_INDEX, fz_below(g, 8));
		if (fz_chance(g, 20)) {
			__u8 cookie[40];
			__u32 len = fz_below(g, 40);
			for (__u32 j = 0; j < len; j++)
				cookie[j] = (__u8)fz_rand(g);
			nl_attr(g, n, TCA_ACT_COOKIE, cookie, len);
		}
		nl_attr_end(g, n, prio);
	}
}

static void nl_payload(struct fz_gen *g, struct fz_call *c, struct nl *n, __u32 type, unsigned int payload)
{
	switch (payload) {
	case P_U8: {
		__u8 v = (__u8)fz_word(g);
		nl_attr(g, n, type, &v, 1);
		break;
	}
	case P_U16: {
		__u16 v = (__u16)fz_word(g);
		nl_attr(g, n, type, &v, 2);
		break;
	}
	case P_U32:
		nl_u32(g, n, type, fz_chance(g, 40) ? fz_below(g, 8) : fz_word(g));
		break;
	case P_U64: {
		__u8 b[8];
		for (int i = 0; i < 8; i++)
			b[i] = (__u8)fz_word(g);
		nl_attr(g, n, type, b, 8);
		break;
	}
	case P_IFNAME:
		nl_str(g, n, type, nl_ifname(g));
		break;
	case P_STR:
		nl_str(g, n, type, fz_chance(g, 50) ? "fz" : "");
		break;
	case P_ADDR4: {
		static const __u32 addrs[] = {0x0100007f, 0, 0x0100000a, 0xffffffff, 0x010000e0, 0x0200000a};
		nl_u32(g, n, type, addrs[fz_below(g, sizeof addrs / sizeof addrs[0])]);
		break;
	}
	case P_MAC: {
		__u8 b[8];
		for (int i = 0; i < 8; i++)
			b[i] = (__u8)fz_rand(g);
		nl_attr(g, n, type, b, fz_chance(g, 80) ? 6 : fz_below(g, 9));
		break;
	}
	case P_BYTES:
	case P_CACHEINFO:
	case P_RANGE:
	case P_NH_GROUP: {
		__u8 b[32];
		__u32 len = payload == P_CACHEINFO ? 16 : payload == P_RANGE ? 8 : fz_below(g, 33);
		if (fz_chance(g, 10))
			len = fz_below(g, 33);
		for (__u32 i = 0; i < len; i++)
			b[i] = (__u8)(fz_chance(g, 70) ? fz_below(g, 4) : fz_rand(g));
		nl_attr(g, n, type, b, len);
		break;
	}
	case P_NEST:
		nest_begin_end(g, n, type, fill_random);
		break;
	case P_LINKINFO:
		nest_begin_end(g, n, type, fill_linkinfo);
		break;
	case P_AF_SPEC:
		nest_begin_end(g, n, type, fill_af_spec);
		break;
	case P_METRICS:
		nest_begin_end(g, n, type, fill_metrics);
		break;
	case P_QOPT:
		nest_begin_end(g, n, type, fill_qopt);
		break;
	case P_ACT_TAB:
		nest_begin_end(g, n, type, fill_act_tab);
		break;
	case P_XDP: {
		__u32 at = nl_attr_begin(n, type | NLA_F_NESTED);
		__u32 fd = nl_attr_begin(n, 1 /* IFLA_XDP_FD */);
		int s = fz_slot_of(g, FZ_KM(FZ_K_BPF_PROG));
		/* The descriptor goes in when the message is copied out. */
		__u32 where = n->b.len;
		fz_buf_put32(&n->b, (__u32)-1);
		nl_attr_end(g, n, fd);
		if (fz_chance(g, 50))
			nl_u32(g, n, 3 /* IFLA_XDP_FLAGS */, fz_below(g, 16));
		nl_attr_end(g, n, at);
		if (s >= 0)
			fz_fix_in(c, 0x80000000u | where, (unsigned int)s, FZ_FIX_IN);
		break;
	}
	case P_PROG_FD:
	case P_NS_FD: {
		int s = fz_slot_of(g, payload == P_PROG_FD ? FZ_KM(FZ_K_BPF_PROG) : FZ_KM(FZ_K_NSFD) | KM_ANY);
		__u32 at = nl_attr_begin(n, type);
		__u32 where = n->b.len;
		fz_buf_put32(&n->b, (__u32)fz_below(g, 64));
		nl_attr_end(g, n, at);
		if (s >= 0)
			fz_fix_in(c, 0x80000000u | where, (unsigned int)s, FZ_FIX_IN);
		break;
	}
	case P_PID: {
		__u32 at = nl_attr_begin(n, type);
		__u32 where = n->b.len;
		fz_buf_put32(&n->b, 1);
		nl_attr_end(g, n, at);
		fz_fix_in(c, 0x80000000u | where, fz_chance(g, 50) ? FZ_S_PID : FZ_S_PPID, FZ_FIX_IN);
		break;
	}
	case P_MULTIPATH: {
		__u32 at = nl_attr_begin(n, type);
		unsigned int k = 1 + fz_below(g, 3);
		for (unsigned int i = 0; i < k; i++) {
			/* rtnexthop: len, flags, hops, ifindex, then attributes. */
			__u32 hop = n->b.len;
			fz_buf_put16(&n->b, 8);
			fz_buf_put8(&n->b, fz_below(g, 4));
			fz_buf_put8(&n->b, fz_below(g, 4));
			fz_buf_put32(&n->b, fz_below(g, 4));
			if (fz_chance(g, 60))
				nl_u32(g, n, RTA_GATEWAY, 0x0200000a);
			nl_fix16(n, hop, fz_chance(g, 90) ? n->b.len - hop : fz_word(g));
		}
		nl_attr_end(g, n, at);
		break;
	}
	case P_KIND_QDISC: {
		static const char *const kinds[] = {
			"pfifo",     "bfifo", "pfifo_fast", "pfifo_head_drop", "mq",	"noqueue",
			"blackhole", "noop",  "ingress",    "clsact",	       "htb",	"prio",
			"tbf",	     "sfq",   "fq_codel",   "tcclass",	       "bogus", ""};
		nl_str(g, n, type, kinds[fz_below(g, sizeof kinds / sizeof kinds[0])]);
		break;
	}
	case P_PROP_LIST:
		nest_begin_end(g, n, type, fill_prop_list);
		break;
	case P_NDT_PARMS:
		nest_begin_end(g, n, type, fill_ndt_parms);
		break;
	case P_NTABLE: {
		static const char *const tables[] = {"arp_cache", "ndisc_cache", "arp_cache", "bogus", ""};
		nl_str(g, n, type, tables[fz_below(g, sizeof tables / sizeof tables[0])]);
		break;
	}
	case P_NSID:
		/* An id given or not, "any", or one out of range. */
		nl_u32(g, n, type, fz_chance(g, 70) ? fz_below(g, 8) : fz_chance(g, 50) ? (__u32)-1 : fz_word(g));
		break;
	case P_KIND_FILTER: {
		static const char *const kinds[] = {"basic", "u32",   "bpf",   "matchall", "flower",
						    "fw",    "route", "tccls", "cgroup",   "bogus"};
		nl_str(g, n, type, kinds[fz_below(g, sizeof kinds / sizeof kinds[0])]);
		break;
	}
	}
}

/* The message header of each kind, filled for the message type. */
static void nl_header(struct fz_gen *g, struct nl *n, unsigned int h, __u16 type)
{
	(void)type;
	switch (h) {
	case H_IFINFO:
		fz_buf_put8(&n->b, fz_chance(g, 80) ? 0 : fz_below(g, 32));
		fz_buf_put8(&n->b, 0);
		fz_buf_put16(&n->b, fz_chance(g, 80) ? 1 : fz_word(g)); /* ARPHRD_ETHER */
		fz_buf_put32(&n->b, fz_chance(g, 60) ? fz_below(g, 4) : fz_word(g));
		fz_buf_put32(&n->b, fz_chance(g, 50) ? 1 : fz_word(g));
		fz_buf_put32(&n->b, fz_chance(g, 50) ? 1 : fz_word(g));
		break;
	case H_IFADDR:
		fz_buf_put8(&n->b, fz_chance(g, 90) ? AF_INET : fz_below(g, 32));
		fz_buf_put8(&n->b, fz_chance(g, 80) ? fz_below(g, 33) : fz_rand(g));
		fz_buf_put8(&n->b, fz_rand(g));
		fz_buf_put8(&n->b, fz_chance(g, 70) ? 0 : fz_rand(g));
		fz_buf_put32(&n->b, fz_chance(g, 70) ? 1 + fz_below(g, 3) : fz_word(g));
		break;
	case H_RT:
	case H_RULE:
		fz_buf_put8(&n->b, fz_chance(g, 80) ? AF_INET : fz_chance(g, 50) ? 128 /* ipmr */ : fz_below(g, 32));
		fz_buf_put8(&n->b, fz_below(g, 33));
		fz_buf_put8(&n->b, fz_below(g, 33));
		fz_buf_put8(&n->b, fz_chance(g, 80) ? 0 : fz_rand(g));
		fz_buf_put8(&n->b, fz_chance(g, 70) ? 254 : fz_rand(g)); /* the main table */
		fz_buf_put8(&n->b, fz_below(g, 5));
		fz_buf_put8(&n->b, fz_chance(g, 70) ? 0 : fz_rand(g));
		fz_buf_put8(&n->b, fz_chance(g, 70) ? 1 + fz_below(g, 8) : fz_rand(g));
		fz_buf_put32(&n->b, fz_chance(g, 70) ? 0 : fz_word(g));
		break;
	case H_ND:
		fz_buf_put8(&n->b, fz_chance(g, 80) ? AF_INET : fz_below(g, 32));
		fz_buf_put8(&n->b, 0);
		fz_buf_put16(&n->b, 0);
		fz_buf_put32(&n->b, fz_chance(g, 70) ? 1 + fz_below(g, 3) : fz_word(g));
		fz_buf_put16(&n->b, fz_chance(g, 60) ? 1u << fz_below(g, 8) : fz_rand(g));
		fz_buf_put8(&n->b, fz_rand(g));
		fz_buf_put8(&n->b, fz_below(g, 8));
		break;
	case H_TC:
		fz_buf_put8(&n->b, 0);
		fz_buf_put8(&n->b, 0);
		fz_buf_put16(&n->b, 0);
		fz_buf_put32(&n->b, fz_chance(g, 70) ? 1 + fz_below(g, 3) : fz_word(g));
		fz_buf_put32(&n->b, fz_chance(g, 50) ? fz_below(g, 4) << 16 : fz_word(g));
		fz_buf_put32(&n->b, fz_chance(g, 50)   ? 0xffffffff
				    : fz_chance(g, 50) ? 0xfffffff1
						       : fz_below(g, 4) << 16);
		fz_buf_put32(&n->b, fz_chance(g, 50) ? (fz_below(g, 8) << 16 | 0x0300) : fz_word(g));
		break;
	case H_TCA:
		fz_buf_put32(&n->b, 0);
		break;
	case H_NH:
		fz_buf_put8(&n->b, fz_chance(g, 80) ? AF_INET : 0);
		fz_buf_put8(&n->b, 0);
		fz_buf_put8(&n->b, fz_below(g, 4));
		fz_buf_put8(&n->b, 0);
		fz_buf_put32(&n->b, fz_chance(g, 70) ? 0 : fz_word(g));
		break;
	case H_NETCONF:
		fz_buf_put32(&n->b, fz_chance(g, 80) ? AF_INET : fz_word(g));
		break;
	case H_GEN:
		/* A family byte and its padding (rtgenmsg, ndtmsg). */
		fz_buf_put8(&n->b, fz_chance(g, 40) ? AF_UNSPEC : fz_chance(g, 60) ? AF_INET : fz_below(g, 32));
		fz_buf_put8(&n->b, 0);
		fz_buf_put16(&n->b, 0);
		break;
	}
}

__u32 nl_msg_begin(struct fz_gen *g, struct nl *n, __u16 type, int create)
{
	fz_buf_align(&n->b, 4);
	__u32 at = n->b.len;
	fz_buf_put32(&n->b, 16);
	fz_buf_put16(&n->b, type);
	__u32 flags = NLM_F_REQUEST | (fz_chance(g, 50) ? NLM_F_ACK : 0);
	if (create)
		flags |= fz_below(g, 16) << 8; /* replace, excl, create, append */
	else if (fz_chance(g, 50))
		flags |= NLM_F_DUMP;
	if (fz_chance(g, 5))
		flags = fz_rand(g) & 0xffff;
	fz_buf_put16(&n->b, flags);
	fz_buf_put32(&n->b, fz_below(g, 1000));
	fz_buf_put32(&n->b, 0);
	return at;
}

void nl_msg_end(struct fz_gen *g, struct nl *n, __u32 at)
{
	__u32 len = n->b.len - at;
	if (fz_chance(g, 3))
		len = fz_chance(g, 50) ? fz_below(g, 16) : len + fz_below(g, 64);
	nl_fix32(n, at, len);
}

/* A netlink socket of the protocol for the message: a slot that holds
 * one, or a new one made by c (then the message goes in the next record). */
struct fz_call *nl_socket(struct fz_gen *g, struct fz_call *c, __u32 proto, int *slot)
{
	static const struct fz_desc *sock_desc;
	const struct fz_desc *self;
	if (!sock_desc)
		sock_desc = fz_named(g, "socket$netlink");
	unsigned int want = FZ_SOCK_NETLINK | proto << 2;
	int cand[FZ_SLOTS], n = 0;
	for (unsigned int i = 0; i < FZ_SLOTS; i++)
		if (g->kind[i] == FZ_K_SOCK && g->sub[i] == want)
			cand[n++] = (int)i;
	if (n && fz_chance(g, 95)) {
		*slot = cand[fz_below(g, (__u32)n)];
		return c;
	}
	self = fz_desc_at(c->desc);
	fz_call_start(g, c, sock_desc);
	fz_arg(c, 0, AF_NETLINK);
	fz_arg(c, 1, SOCK_RAW | (fz_chance(g, 50) ? SOCK_NONBLOCK : 0));
	fz_arg(c, 2, proto);
	*slot = fz_ret_new(g, c, FZ_K_SOCK, want);
	return fz_step_more(g, self);
}

/* The message into the record as a blob, sent by sendto to the kernel;
 * descriptor fixes recorded against the buffer move to the blob. */
void nl_send(struct fz_gen *g, struct fz_call *m, int slot, struct nl *n)
{
	static const struct fz_desc *recv_desc;
	if (!recv_desc)
		recv_desc = fz_named(g, "recvfrom");
	__u32 at = fz_buf_blob(g, m, &n->b);
	for (unsigned int i = 0; i < m->nfix; i++)
		if (m->fix[i].addr & 0x80000000u)
			m->fix[i].addr = at + (m->fix[i].addr & 0x7fffffffu);
	fz_arg_slot(m, 0, (unsigned int)slot);
	fz_arg(m, 1, fz_ptr_or_bad(g, m, at, n->b.len));
	fz_arg(m, 2, fz_chance(g, 95) ? n->b.len : fz_len(g, n->b.len + 64));
	fz_arg(m, 3, fz_chance(g, 80) ? 0 : MSG_DONTWAIT);
	__u32 addr = fz_space(g, m, 12);
	fz_put32(m, addr, AF_NETLINK);
	fz_put32(m, addr + 4, fz_chance(g, 95) ? 0 : fz_word(g));
	fz_put32(m, addr + 8, 0);
	fz_arg(m, 4, fz_chance(g, 50) ? 0 : addr);
	fz_arg(m, 5, 12);
	if (fz_chance(g, 60)) {
		struct fz_call *r = fz_step_more(g, recv_desc);
		if (r) {
			fz_arg_slot(r, 0, (unsigned int)slot);
			fz_arg(r, 1, fz_space(g, r, 8192));
			fz_arg(r, 2, 8192);
			fz_arg(r, 3, MSG_DONTWAIT);
		}
	}
}

static void b_route(struct fz_gen *g, struct fz_call *c)
{
	int slot;
	struct fz_call *m = nl_socket(g, c, NETLINK_ROUTE, &slot);
	if (!m)
		return;
	struct nl *n = (struct nl *)g->scratch;
	n->b.len = 0;
	unsigned int count = fz_chance(g, 85) ? 1 : 2 + fz_below(g, 2);
	for (unsigned int k = 0; k < count; k++) {
		const struct msg *t = &route_msgs[fz_below(g, sizeof route_msgs / sizeof route_msgs[0])];
		int create = (t->type & 3) == (RTM_NEWLINK & 3) || t->type == RTM_SETLINK;
		__u32 at = nl_msg_begin(g, n, t->type, create);
		nl_header(g, n, t->header, t->type);
		unsigned int attrs = fz_below(g, t->nattrs + 1);
		if (attrs > 6)
			attrs = 6;
		for (unsigned int i = 0; i < attrs && n->b.len < 2800; i++) {
			const struct attr *a = &t->attrs[fz_below(g, t->nattrs)];
			nl_payload(g, m, n, a->type, a->payload);
		}
		nl_msg_end(g, n, at);
	}
	nl_send(g, m, slot, n);
}

static void b_uevent(struct fz_gen *g, struct fz_call *c)
{
	int slot;
	struct fz_call *m = nl_socket(g, c, NETLINK_KOBJECT_UEVENT, &slot);
	if (!m)
		return;
	struct nl *n = (struct nl *)g->scratch;
	n->b.len = 0;
	static const char *const events[] = {"add@/devices/fz", "change@/devices/virtual/net/lo",
					     "libudev\0\xfe\xed\xca\xfe", "remove@", "ACTION=add"};
	const char *e = events[fz_below(g, 5)];
	fz_buf_put(&n->b, e, (__u32)strlen(e) + 1);
	if (fz_chance(g, 50)) {
		const char *kv = "ACTION=add\0DEVPATH=/devices/fz\0SUBSYSTEM=fz\0SEQNUM=1";
		fz_buf_put(&n->b, kv, 51);
	}
	nl_send(g, m, slot, n);
}

/* A uevent written through sysfs: the kernel makes the event. */
static void b_uevent_write(struct fz_gen *g, struct fz_call *c)
{
	static const char *const files[] = {"/sys/devices/virtual/net/lo/uevent", "/sys/kernel/uevent_helper",
					    "/sys/class/net/lo/uevent", "/sys/devices/system/cpu/cpu0/uevent"};
	static const char *const texts[] = {
		"change", "add",  "remove", "online", "offline",
		"move",	  "bind", "unbind", "bogus",  "change 7d9cfa4d-6d1b-4a6b-a9b4-000000000000 A=1",
		""};
	const char *t = texts[fz_below(g, sizeof texts / sizeof texts[0])];
	const char *f = files[fz_below(g, 4)];
	/* The helper path would run a program on every event: only read. */
	if (f == files[1])
		t = "";
	fz_write_file(g, c, f, t, (__u32)strlen(t));
}

static void b_nl_bind(struct fz_gen *g, struct fz_call *c)
{
	static const __u32 protos[] = {NETLINK_ROUTE, NETLINK_GENERIC, NETLINK_AUDIT, NETLINK_KOBJECT_UEVENT,
				       NETLINK_SOCK_DIAG};
	int slot;
	struct fz_call *m = nl_socket(g, c, protos[fz_below(g, 5)], &slot);
	if (!m)
		return;
	__u32 a = fz_space(g, m, 12);
	fz_put32(m, a, AF_NETLINK);
	fz_put32(m, a + 4, fz_chance(g, 80) ? 0 : fz_word(g));
	fz_put32(m, a + 8, fz_chance(g, 50) ? 1u << fz_below(g, 32) : fz_chance(g, 50) ? 0xffffffff : fz_rand(g));
	fz_arg_slot(m, 0, (unsigned int)slot);
	fz_arg(m, 1, a);
	fz_arg(m, 2, 12);
}

FZ_TABLE(fz_netlink_table, "netlink", {SV(sendto, "nl_route"), .weight = 40, .nargs = 6, .build = b_route},
	 {SV(sendto, "nl_genl"), .weight = 14, .nargs = 6, .build = fz_b_genl},
	 {OP(FZ_OP_GENL_FAMILY, "genl_family"), .weight = 3, .nargs = 1, .build = fz_b_genl_family},
	 {SV(sendto, "nl_audit"), .weight = 8, .nargs = 6, .build = fz_b_audit},
	 {SV(sendto, "nl_uevent"), .weight = 2, .nargs = 6, .build = b_uevent},
	 {SV(sendto, "nl_sockdiag"), .weight = 8, .nargs = 6, .build = fz_b_sockdiag},
	 {SV(bind, "nl_groups"), .weight = 4, .nargs = 3, .build = b_nl_bind},
	 {SV(openat, "uevent"), .weight = 2, .nargs = 3, .build = b_uevent_write}, );
