// The IPv4 forwarding information base: routing tables per namespace,
// their tries of route aliases, the shared route records with their
// paths, and the calls that route resolution, the address code and
// routing netlink make of them.
#pragma once

#include <ovrin/atomic.h>
#include <ovrin/compiler.h>
#include <ovrin/dst.h>
#include <ovrin/fib_notifier.h>
#include <ovrin/flow.h>
#include <ovrin/list.h>
#include <ovrin/netlink.h>
#include <ovrin/percpu.h>
#include <ovrin/rcupdate.h>
#include <ovrin/refcount.h>
#include <ovrin/types.h>
#include <uapi/ovrin/rtnetlink.h>

struct fib_alias;
struct fib_nh_exception;
struct fib_rule;
struct fnhe_hash_bucket;
struct in_device;
struct in_ifaddr;
struct lwtunnel_state;
struct net;
struct net_device;
struct nexthop;
struct notifier_block;
struct rtable;
struct rtentry;
struct sk_buff;

// Where a request came from, for the notifications it causes.
struct nl_info {
	struct nlmsghdr *nlh;
	struct net *nl_net;
	u32 portid;
	u8 skip_notify : 1, skip_notify_kernel : 1;
};

// One route request, from netlink, an ioctl or the address code.
struct fib_config {
	u8 fc_dst_len;
	u8 fc_tos;
	u8 fc_protocol;
	u8 fc_scope;
	u8 fc_type;
	u8 fc_gw_family;
	u32 fc_table;
	__be32 fc_dst;
	union {
		__be32 fc_gw4;
		u8 fc_gw6[16];
	};
	int fc_oif;
	u32 fc_flags;
	u32 fc_priority;
	__be32 fc_prefsrc;
	u32 fc_nh_id;
	struct nlattr *fc_mx;
	struct rtnexthop *fc_mp;
	int fc_mx_len;
	int fc_mp_len;
	u32 fc_flow;
	u32 fc_nlflags;
	struct nl_info fc_nlinfo;
	struct nlattr *fc_encap;
	u16 fc_encap_type;
};

// The family-independent part of a path.
struct fib_nh_common {
	struct net_device *nhc_dev;
	int nhc_oif;
	u8 nhc_scope;
	u8 nhc_family;
	u8 nhc_gw_family;
	u8 nhc_flags;
	struct lwtunnel_state *nhc_lwtstate;
	union {
		__be32 ipv4;
		u8 ipv6[16];
	} nhc_gw;
	int nhc_weight;
	// The multipath threshold: paths are chosen by a 31-bit hash.
	atomic_t nhc_upper_bound;
	// The cached output route of each processor, and the input route.
	struct rtable __percpu **nhc_pcpu_rth_output;
	struct rtable *nhc_rth_input;
	struct fnhe_hash_bucket *nhc_exceptions;
};

struct fib_info;

// An IPv4 path of a route record.
struct fib_nh {
	struct fib_nh_common nh_common;
	// In fib_info_devhash, under the record lock.
	struct hlist_node nh_hash;
	struct fib_info *nh_parent;
	u32 nh_tclassid;
	__be32 nh_saddr;
	int nh_saddr_genid;
};

#define fib_nh_dev nh_common.nhc_dev
#define fib_nh_oif nh_common.nhc_oif
#define fib_nh_flags nh_common.nhc_flags
#define fib_nh_lws nh_common.nhc_lwtstate
#define fib_nh_scope nh_common.nhc_scope
#define fib_nh_gw_family nh_common.nhc_gw_family
#define fib_nh_gw4 nh_common.nhc_gw.ipv4
#define fib_nh_gw6 nh_common.nhc_gw.ipv6
#define fib_nh_weight nh_common.nhc_weight
#define fib_nh_upper_bound nh_common.nhc_upper_bound

// A route record, shared by every alias with the same attributes.  The
// hash links and fib_treeref are under the record lock; the rest is
// fixed once linked, but for the flags the device events change under the
// routing-netlink lock.
struct fib_info {
	struct hlist_node fib_hash;
	struct hlist_node fib_lhash;
	struct list_head nh_list;
	struct net *fib_net;
	int fib_treeref;
	refcount_t fib_clntref;
	unsigned int fib_flags;
	u8 fib_dead;
	u8 fib_protocol;
	u8 fib_scope;
	u8 fib_type;
	__be32 fib_prefsrc;
	u32 fib_tb_id;
	u32 fib_priority;
	struct dst_metrics *fib_metrics;
	int fib_nhs;
	bool fib_nh_is_v6;
	bool nh_updated;
	bool pfsrc_removed;
	struct nexthop *nh;
	struct rcu_head rcu;
	struct fib_nh fib_nh[];
};

#define fib_mtu fib_metrics->metrics[RTAX_MTU - 1]
#define fib_window fib_metrics->metrics[RTAX_WINDOW - 1]
#define fib_rtt fib_metrics->metrics[RTAX_RTT - 1]
#define fib_advmss fib_metrics->metrics[RTAX_ADVMSS - 1]

// One routing table; the trie follows the header (tb_data points at it,
// or, for a local table merged with the main one, at the main table's).
struct fib_table {
	struct hlist_node tb_hlist;
	u32 tb_id;
	int tb_num_default;
	struct rcu_head rcu;
	unsigned long *tb_data;
	unsigned long __data[];
};

// The answer of a lookup.
struct fib_result {
	__be32 prefix;
	unsigned char prefixlen;
	unsigned char nh_sel;
	unsigned char type;
	unsigned char scope;
	u32 tclassid;
	struct fib_nh_common *nhc;
	struct fib_info *fi;
	struct fib_table *table;
	struct hlist_head *fa_head;
};

// The FIB-lookup netlink protocol's request and answer.
struct fib_result_nl {
	__be32 fl_addr;
	u32 fl_mark;
	unsigned char fl_tos;
	unsigned char fl_scope;
	unsigned char tb_id_in;
	unsigned char tb_id;
	unsigned char prefixlen;
	unsigned char nh_sel;
	unsigned char type;
	unsigned char scope;
	int err;
};
static_assert(sizeof(struct fib_result_nl) == 20);

// What a route dump is restricted to.
struct fib_dump_filter {
	u32 table_id;
	bool filter_set;
	bool dump_routes;
	bool dump_exceptions;
	unsigned char protocol;
	unsigned char rt_type;
	unsigned int flags;
	struct net_device *dev;
};

// One route as a message describes it.
struct fib_rt_info {
	struct fib_info *fi;
	u32 tb_id;
	__be32 dst;
	int dst_len;
	u8 tos;
	u8 type;
	u8 offload : 1, trap : 1, unused : 6;
};

// What a route event tells FIB notifier listeners (dst in host order).
struct fib_entry_notifier_info {
	struct fib_notifier_info info;
	u32 dst;
	int dst_len;
	struct fib_info *fi;
	u8 tos;
	u8 type;
	u32 tb_id;
};

// What a path event tells them.
struct fib_nh_notifier_info {
	struct fib_notifier_info info;
	struct fib_nh *fib_nh;
};

// A route type's lookup error and narrowest scope.
struct fib_prop {
	int error;
	u8 scope;
};

// Buckets of a namespace's table hash (by table id).
#define FIB_TABLE_HASHSZ 256

// fib_lookup and fib_table_lookup flags (FIB_LOOKUP_NOREF 1 comes with
// the rules).
#ifndef FIB_LOOKUP_NOREF
#define FIB_LOOKUP_NOREF 1
#endif
#define FIB_LOOKUP_IGNORE_LINKSTATE 2

#define FIB_RES_NHC(res) ((res).nhc)
#define FIB_RES_DEV(res) (FIB_RES_NHC(res)->nhc_dev)
#define FIB_RES_OIF(res) (FIB_RES_NHC(res)->nhc_oif)

__BEGIN_DECLS
extern const struct fib_prop fib_props[RTN_MAX + 1];

// Tables (the front end).
struct fib_table *fib_get_table(struct net *net, u32 id);
struct fib_table *fib_new_table(struct net *net, u32 id);
int fib_unmerge(struct net *net);
void fib_flush(struct net *net);
int fib_lookup(struct net *net, struct flowi4 *flp, struct fib_result *res, unsigned int flags);
// The lookup through the namespace's IPv4 rules, once it has rules of its
// own: 0 or the error of the rule that answered (-ENETUNREACH when none).
int __fib_lookup(struct net *net, struct flowi4 *flp, struct fib_result *res, unsigned int flags);
// The namespace's IPv4 rule operations and its three default rules.
int fib4_rules_init(struct net *net);
void fib4_rules_exit(struct net *net);
// Whether a rule is one of the defaults' kind (all flows to table 253-255).
bool fib4_rule_default(const struct fib_rule *rule);
// While some rule of the namespace matches on the IP protocol or ports:
// the packet's protocol and ports (dissected, stopping at encapsulation)
// into fl4, and true; otherwise fl4 is left alone.
bool fib4_rules_early_flow_dissect(struct net *net, struct sk_buff *skb, struct flowi4 *fl4);
unsigned int __inet_dev_addr_type(struct net *net, const struct net_device *dev, __be32 addr, u32 tb_id);
unsigned int inet_addr_type_table(struct net *net, __be32 addr, u32 tb_id);
unsigned int inet_addr_type(struct net *net, __be32 addr);
unsigned int inet_dev_addr_type(struct net *net, const struct net_device *dev, __be32 addr);
unsigned int inet_addr_type_dev_table(struct net *net, const struct net_device *dev, __be32 addr);
int fib_validate_source(struct sk_buff *skb, __be32 src, __be32 dst, u8 tos, int oif, struct net_device *dev,
			struct in_device *idev, u32 *itag);
__be32 fib_compute_spec_dst(struct sk_buff *skb);
bool fib_info_nh_uses_dev(struct fib_info *fi, const struct net_device *dev);
int ip_valid_fib_dump_req(struct net *net, const struct nlmsghdr *nlh, struct fib_dump_filter *filter,
			  struct netlink_callback *cb);
// The attribute policy of IPv4 route messages.
extern const struct nla_policy rtm_ipv4_policy[RTA_MAX + 1];
// A route query's RTA_IP_PROTO: TCP and UDP, ICMP for AF_INET (0 or
// -EOPNOTSUPP).
int rtm_getroute_parse_ip_proto(struct nlattr *attr, u8 *ip_proto, u8 family, struct netlink_ext_ack *extack);
int inet_rtm_newroute(struct sk_buff *skb, struct nlmsghdr *nlh, struct netlink_ext_ack *extack);
int inet_rtm_delroute(struct sk_buff *skb, struct nlmsghdr *nlh, struct netlink_ext_ack *extack);
int inet_dump_fib(struct sk_buff *skb, struct netlink_callback *cb);
int ip_rt_ioctl(struct net *net, unsigned int cmd, struct rtentry *rt);
void ip_fib_init(void);

// The trie.
struct fib_table *fib_trie_table(u32 id, struct fib_table *alias);
void fib_free_table(struct fib_table *tb);
int fib_table_lookup(struct fib_table *tb, const struct flowi4 *flp, struct fib_result *res, int fib_flags);
int fib_table_insert(struct net *net, struct fib_table *tb, struct fib_config *cfg, struct netlink_ext_ack *extack);
int fib_table_delete(struct net *net, struct fib_table *tb, struct fib_config *cfg, struct netlink_ext_ack *extack);
int fib_table_flush(struct net *net, struct fib_table *tb, bool flush_all);
void fib_table_flush_external(struct fib_table *tb);
struct fib_table *fib_trie_unmerge(struct fib_table *main_tb);
// Dumps the table's routes from where the last part stopped: cb->args[2]
// leaves done, [3] the next key, [4] aliases of it done, [5] messages of
// the alias after them.
int fib_table_dump(struct fib_table *tb, struct sk_buff *skb, struct netlink_callback *cb,
		   struct fib_dump_filter *filter);
void fib_trie_init(void);

// Route records and paths.
struct fib_info *fib_create_info(struct fib_config *cfg, struct netlink_ext_ack *extack);
void fib_release_info(struct fib_info *fi);
void free_fib_info(struct fib_info *fi);
int fib_nh_init(struct net *net, struct fib_nh *nh, struct fib_config *cfg, int nh_weight,
		struct netlink_ext_ack *extack);
void fib_nh_release(struct net *net, struct fib_nh *fib_nh);
int fib_nh_common_init(struct net *net, struct fib_nh_common *nhc, struct nlattr *encap, u16 encap_type, void *cfg,
		       gfp_t gfp_flags, struct netlink_ext_ack *extack);
void fib_nh_common_release(struct fib_nh_common *nhc);
int fib_check_nh(struct net *net, struct fib_nh *nh, u32 table, u8 scope, struct netlink_ext_ack *extack);
int fib_nh_match(struct net *net, struct fib_config *cfg, struct fib_info *fi, struct netlink_ext_ack *extack);
bool fib_metrics_match(struct fib_config *cfg, struct fib_info *fi);
int fib_info_num_path(const struct fib_info *fi);
struct fib_nh_common *fib_info_nhc(struct fib_info *fi, int nhsel);

// Path state, choice and messages.
int fib_sync_down_dev(struct net_device *dev, unsigned long event, bool force);
int fib_sync_up(struct net_device *dev, unsigned char nh_flags);
void fib_sync_mtu(struct net_device *dev, u32 orig_mtu);
void fib_nhc_update_mtu(struct fib_nh_common *nhc, u32 new_mtu, u32 orig_mtu);
int fib_sync_down_addr(struct net_device *dev, __be32 local);
void fib_rebalance(struct fib_info *fi);
void fib_select_multipath(struct fib_result *res, int hash);
void fib_select_path(struct net *net, struct fib_result *res, struct flowi4 *fl4, const struct sk_buff *skb);
__be32 fib_result_prefsrc(struct net *net, struct fib_result *res);
__be32 fib_info_update_nhc_saddr(struct net *net, struct fib_nh_common *nhc, unsigned char scope);
int ip_fib_check_default(__be32 gw, struct net_device *dev);
int fib_dump_info(struct sk_buff *skb, u32 portid, u32 seq, int event, const struct fib_rt_info *fri,
		  unsigned int flags);
void rtmsg_fib(int event, __be32 key, struct fib_alias *fa, int dst_len, u32 tb_id, const struct nl_info *info,
	       unsigned int nlm_flags);
int fib_nexthop_info(struct sk_buff *skb, const struct fib_nh_common *nhc, u8 rt_family, unsigned char *flags,
		     bool skip_oif);
int fib_add_nexthop(struct sk_buff *skb, const struct fib_nh_common *nhc, int nh_weight, u8 rt_family, u32 nh_tclassid);

// Route metrics: the record of a request's RTA_METRICS (the shared
// default one when there are none), or an error pointer; and its release.
struct dst_metrics *ip_fib_metrics_init(struct net *net, struct nlattr *fc_mx, int fc_mx_len,
					struct netlink_ext_ack *extack);
void ip_fib_metrics_put(struct dst_metrics *fib_metrics);

// The FIB notifier's IPv4 part: one listener (replays) or the
// namespace's chain (changes, under the routing-netlink lock), the
// answer as an errno; the namespace's registration.
int call_fib4_notifier(struct notifier_block *nb, enum fib_event_type event_type, struct fib_notifier_info *info);
int call_fib4_notifiers(struct net *net, enum fib_event_type event_type, struct fib_notifier_info *info);
int fib4_notifier_init(struct net *net);
void fib4_notifier_exit(struct net *net);
// Replays every table's routes to one listener: 0 or its first error.
int fib_notify(struct net *net, struct notifier_block *nb, struct netlink_ext_ack *extack);
// Announces again (a replacing RTM_NEWROUTE and FIB notifier event) every
// route whose record is marked nh_updated; under the routing-netlink lock.
void fib_info_notify_update(struct net *net, struct nl_info *info);
// A driver's word on one route it offloads: the offload and trap bits of
// the alias fri names (none found: nothing).
void fib_alias_hw_flags_set(struct net *net, const struct fib_rt_info *fri);
// The IPv4 rules' replay to one listener, and their change counter.
int fib4_rules_dump(struct net *net, struct notifier_block *nb, struct netlink_ext_ack *extack);
unsigned int fib4_rules_seq_read(struct net *net);
// The namespace's "fib_trie", "fib_triestat" and "route" files.
int fib_proc_init(struct net *net);
void fib_proc_exit(struct net *net);

// Routes that follow addresses and devices.
void fib_add_ifaddr(struct in_ifaddr *ifa);
void fib_del_ifaddr(struct in_ifaddr *ifa, struct in_ifaddr *iprim);
void fib_modify_prefix_metric(struct in_ifaddr *ifa, u32 new_metric);
void fib_disable_ip(struct net_device *dev, unsigned long event, bool force);
__END_DECLS
