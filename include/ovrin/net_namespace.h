// Network namespaces: each holds its own devices, protocol state and
// settings.  A namespace lives while tasks, sockets or files use it (the
// count in ns); the last put queues its cleanup, which runs every
// registered subsystem's pre_exit, then, after a grace period, their
// exits.  Subsystems register per-namespace operations once and get init
// for every namespace there is and every one made later.
#pragma once

#include <ovrin/atomic.h>
#include <ovrin/compiler.h>
#include <ovrin/cred.h>
#include <ovrin/idr.h>
#include <ovrin/init.h>
#include <ovrin/list.h>
#include <ovrin/llist.h>
#include <ovrin/mutex.h>
#include <ovrin/proc_ns.h>
#include <ovrin/rcupdate.h>
#include <ovrin/refcount.h>
#include <ovrin/rwsem.h>
#include <ovrin/seqlock.h>
#include <ovrin/siphash.h>
#include <ovrin/spinlock.h>
#include <ovrin/sysctl.h>
#include <ovrin/types.h>
#include <ovrin/workqueue.h>
#include <uapi/ovrin/net_namespace.h>

struct ipv6_devconf;
struct ctl_table_header;
struct dst_ops;
struct fib_notifier_ops;
struct fqdir;
struct inet_hashinfo;
struct tcp_congestion_ops;
struct inet_peer_base;
struct fib_rules_ops;
struct fib_table;
struct ip_ra_chain;
struct ipv4_devconf;
struct key_tag;
struct net_device;
struct nf_hook_entries;
struct nf_logger;
struct nf_queue_handler;
struct proc_dir_entry;
struct sock;
struct tcp_fastopen_context;
struct ucounts;
struct uevent_sock;
struct user_namespace;
struct bpf_prog;
struct bpf_prog_array;

// Buckets of the namespace's devices by index.
#define NETDEV_HASHBITS 8
#define NETDEV_HASHENTRIES (1 << NETDEV_HASHBITS)

// A namespace's TIME-WAIT sockets: how many live, the tables they are
// in, and the limit.
struct inet_timewait_death_row {
	atomic_t tw_count;
	struct inet_hashinfo *hashinfo;
	int sysctl_max_tw_buckets;
};

// The IPv4 layer's per-namespace state; its parts come with the layers
// that own them.
// The socket layer's counts: sockets in use, and per registered protocol
// (by its in-use index); the namespace's "somaxconn" (the largest listen
// backlog) and its settings table.
struct netns_core {
	atomic_t sock_inuse;
	atomic_t prot_inuse[64];
	int sysctl_somaxconn;
	struct ctl_table_header *sysctl_hdr;
};

struct netns_ipv4 {
	// The FIB: its tables by id (FIB_TABLE_HASHSZ buckets, RCU lists
	// changed under the routing-netlink lock), main and default cached;
	// whether rules or local routes were configured; realm users; the
	// FIB-lookup netlink socket.
	struct fib_rules_ops *rules_ops;
	struct fib_table *fib_main;
	struct fib_table *fib_default;
	struct hlist_head *fib_table_hash;
	struct sock *fibnl;
	struct fib_notifier_ops *notifier_ops;
	unsigned int fib_seq;
	unsigned int fib_rules_require_fldissect;
	atomic_t fib_num_tclassid_users;
	bool fib_has_custom_rules;
	bool fib_has_custom_local_routes;
	// Whether multipath choice skips paths with failed neighbours.
	u8 sysctl_fib_multipath_use_neigh;
	// Whether routes over nexthop objects are also shown with their paths.
	u8 sysctl_nexthop_compat_mode;
	// The "default" device configuration new devices copy.
	struct ipv4_devconf *devconf_dflt;
	// The "all" device configuration.
	struct ipv4_devconf *devconf_all;
	// Bumped whenever an address is added or removed.
	atomic_t dev_addr_genid;
	// Bumped to invalidate every route entry of the namespace.
	atomic_t rt_genid;
	// Raw sockets that asked for router-alert packets (RCU).
	struct ip_ra_chain *ra_chain;
	// Serialises changes of ra_chain.
	struct mutex ra_mutex;
	// Reassembly queues and their settings.
	struct fqdir *fqdir;
	// Records about remote hosts.
	struct inet_peer_base *peers;
	// The key of the identification hash (zero until first drawn) and
	// the registration of "net/ipv4/route/flush".
	siphash_key_t ip_id_key;
	struct ctl_table_header *route_hdr;
	// Packet-path settings.
	u8 sysctl_ip_early_demux;
	u8 sysctl_tcp_early_demux;
	u8 sysctl_udp_early_demux;
	u8 sysctl_ip_fwd_use_pmtu;
	int sysctl_ip_default_ttl;
	int sysctl_fib_multipath_hash_policy;
	// Whether TCP sends time stamps (1: with a random offset per flow).
	int sysctl_tcp_timestamps;
	// UDP: the receive and send memory a socket may always use, and
	// whether unbound sockets take packets of L3 slave devices.
	int sysctl_udp_wmem_min;
	int sysctl_udp_rmem_min;
	u8 sysctl_udp_l3mdev_accept;
	// Whether raw sockets bound to no device take packets of L3 slaves.
	u8 sysctl_raw_l3mdev_accept;
	// The inet family's settings: the ephemeral port range, the groups
	// that may open ping sockets (both written under lock, read under
	// seq), the first unprivileged port, binding to non-local addresses,
	// path-MTU discovery off, source re-selection, multicast limits.
	struct {
		spinlock_t lock;
		seqcount_t seq;
		int range[2];
		// The same-parity warning was given.
		bool warned;
	} ip_local_ports;
	struct {
		spinlock_t lock;
		seqcount_t seq;
		kgid_t range[2];
	} ping_group_range;
	int sysctl_ip_prot_sock;
	u8 sysctl_ip_nonlocal_bind;
	u8 sysctl_ip_no_pmtu_disc;
	u8 sysctl_ip_fwd_update_priority;
	int sysctl_ip_dynaddr;
	int sysctl_igmp_max_memberships;
	int sysctl_igmp_max_msf;
	int sysctl_igmp_llm_reports;
	int sysctl_igmp_qrv;
	// The socket through which addresses flagged for auto-join join
	// their groups.
	struct sock *mc_autojoin_sk;
	// ICMP: the control socket replies and errors leave from, whether
	// echo requests are answered (at all, and when sent to a broadcast),
	// whether errors about broadcasts are believed, the source of errors
	// about forwarded packets, and the per-host limit (jiffies between
	// messages of the types set in the mask).
	struct sock *icmp_sk;
	u8 sysctl_icmp_echo_ignore_all;
	u8 sysctl_icmp_echo_ignore_broadcasts;
	u8 sysctl_icmp_ignore_bogus_error_responses;
	u8 sysctl_icmp_errors_use_inbound_ifaddr;
	int sysctl_icmp_ratelimit;
	int sysctl_icmp_ratemask;
	// Whether replies and errors carry the mark of what they answer.
	u8 sysctl_fwmark_reflect;
	// Ports an unbound socket is never given (a bitmap of 65536 bits,
	// null while none is reserved), and whether bind's port search may
	// fall back to ports that SO_REUSEADDR lets it share.
	unsigned long *sysctl_local_reserved_ports;
	u8 sysctl_ip_autobind_reuse;
	// TCP: the death row and the settings of a namespace (jiffies where
	// a time).
	struct inet_timewait_death_row tcp_death_row;
	u8 sysctl_tcp_l3mdev_accept;
	u8 sysctl_tcp_ecn;
	u8 sysctl_tcp_ecn_fallback;
	u8 sysctl_tcp_mtu_probing;
	int sysctl_tcp_base_mss;
	int sysctl_tcp_min_snd_mss;
	int sysctl_tcp_mtu_probe_floor;
	int sysctl_tcp_probe_threshold;
	u32 sysctl_tcp_probe_interval;
	int sysctl_tcp_keepalive_time;
	int sysctl_tcp_keepalive_probes;
	int sysctl_tcp_keepalive_intvl;
	u8 sysctl_tcp_syn_retries;
	u8 sysctl_tcp_synack_retries;
	u8 sysctl_tcp_syncookies;
	u8 sysctl_tcp_migrate_req;
	int sysctl_tcp_reordering;
	u8 sysctl_tcp_retries1;
	u8 sysctl_tcp_retries2;
	u8 sysctl_tcp_orphan_retries;
	int sysctl_tcp_fin_timeout;
	unsigned int sysctl_tcp_notsent_lowat;
	u8 sysctl_tcp_tw_reuse;
	int sysctl_max_syn_backlog;
	int sysctl_tcp_sack;
	int sysctl_tcp_window_scaling;
	int sysctl_tcp_early_retrans;
	int sysctl_tcp_recovery;
	int sysctl_tcp_thin_linear_timeouts;
	int sysctl_tcp_slow_start_after_idle;
	int sysctl_tcp_retrans_collapse;
	int sysctl_tcp_stdurg;
	int sysctl_tcp_rfc1337;
	int sysctl_tcp_abort_on_overflow;
	int sysctl_tcp_fack;
	int sysctl_tcp_max_reordering;
	int sysctl_tcp_dsack;
	int sysctl_tcp_app_win;
	int sysctl_tcp_adv_win_scale;
	int sysctl_tcp_frto;
	int sysctl_tcp_nometrics_save;
	int sysctl_tcp_no_ssthresh_metrics_save;
	int sysctl_tcp_moderate_rcvbuf;
	int sysctl_tcp_tso_win_divisor;
	int sysctl_tcp_workaround_signed_windows;
	int sysctl_tcp_limit_output_bytes;
	int sysctl_tcp_challenge_ack_limit;
	int sysctl_tcp_min_tso_segs;
	int sysctl_tcp_min_rtt_wlen;
	int sysctl_tcp_autocorking;
	int sysctl_tcp_invalid_ratelimit;
	int sysctl_tcp_pacing_ss_ratio;
	int sysctl_tcp_pacing_ca_ratio;
	int sysctl_tcp_wmem[3];
	int sysctl_tcp_rmem[3];
	unsigned long sysctl_tcp_comp_sack_delay_ns;
	unsigned long sysctl_tcp_comp_sack_slack_ns;
	int sysctl_tcp_comp_sack_nr;
	u8 sysctl_tcp_reflect_tos;
	u8 sysctl_tcp_fwmark_accept;
	int sysctl_tcp_fastopen;
	unsigned int sysctl_tcp_fastopen_blackhole_timeout;
	atomic_t tfo_active_disable_times;
	// When active Fast Open was last paused for a black hole.
	unsigned long tfo_active_disable_stamp;
	// The Fast Open keys (null until first use), replaced under the lock.
	struct tcp_fastopen_context *tcp_fastopen_ctx;
	spinlock_t tcp_fastopen_ctx_lock;
	const struct tcp_congestion_ops *tcp_congestion_control;
	// The namespace's net/ipv4 files: their registration and table.
	struct ctl_table_header *ipv4_hdr;
	// Multicast routing: its tables (RCU list changed under the
	// routing-netlink lock), their rules, and the FIB notifier part with
	// its change counter.
	struct list_head mr_tables;
	struct fib_rules_ops *mr_rules_ops;
	struct fib_notifier_ops *ipmr_notifier_ops;
	unsigned int ipmr_seq;
};

// Per-namespace statistics: each points to a counter block its layer
// allocates.
struct netns_mib {
	void *ip_statistics;
	void *net_statistics;
	void *tcp_statistics;
	void *udp_statistics;
	void *udplite_statistics;
	void *icmp_statistics;
	void *icmpmsg_statistics;
	void *xfrm_statistics;
};

// Netfilter's per-namespace state.
#define NFPROTO_NUMPROTO 13
#define NF_INET_NUMHOOKS 5
#define NF_ARP_NUMHOOKS 3
struct netns_nf {
	struct proc_dir_entry *proc_netfilter;
	const struct nf_queue_handler *queue_handler;
	const struct nf_logger *nf_loggers[NFPROTO_NUMPROTO];
	struct ctl_table_header *nf_log_dir_header;
	struct nf_hook_entries *hooks_ipv4[NF_INET_NUMHOOKS];
	struct nf_hook_entries *hooks_ipv6[NF_INET_NUMHOOKS];
	struct nf_hook_entries *hooks_arp[NF_ARP_NUMHOOKS];
	struct nf_hook_entries *hooks_bridge[NF_INET_NUMHOOKS];
	bool defrag_ipv4;
	bool defrag_ipv6;
};

// IPsec's per-namespace state.
struct xfrm_policy_hash {
	struct hlist_head *table;
	unsigned int hmask;
	// Prefix lengths below which a selector is inexact (no bucket).
	u8 dbits4;
	u8 sbits4;
	u8 dbits6;
	u8 sbits6;
};

struct xfrm_policy_hthresh {
	struct work_struct work;
	seqcount_t lock;
	u8 lbits4;
	u8 rbits4;
	u8 lbits6;
	u8 rbits6;
};

struct netns_xfrm {
	// States: every linked one and walker markers (newest first), and the
	// three tables sharing one mask.
	struct list_head state_all;
	struct hlist_head *state_bydst;
	struct hlist_head *state_bysrc;
	struct hlist_head *state_byspi;
	unsigned int state_hmask;
	unsigned int state_num;
	struct work_struct state_hash_work;
	spinlock_t xfrm_state_lock;
	seqcount_t xfrm_state_hash_generation;
	// Policies: every live one (newest first), by index, per direction by
	// selector, and the inexact ones per direction.
	struct list_head policy_all;
	struct hlist_head *policy_byidx;
	unsigned int policy_idx_hmask;
	unsigned int idx_generator;
	struct hlist_head policy_inexact[3];
	struct xfrm_policy_hash policy_bydst[3];
	unsigned int policy_count[6];
	// Sub policies in the tables, per direction (none: lookups skip them).
	unsigned int policy_sub_count[3];
	struct work_struct policy_hash_work;
	struct xfrm_policy_hthresh policy_hthresh;
	struct list_head inexact_bins;
	// The verdict when no policy matches, per direction (2 accept, 1 block).
	u8 policy_default[3];
	struct ctl_table_header *sysctl_hdr;
	// The namespace's route operations of bundle elements, per family
	// (copies of the family templates), and the IPv4 sysctl.
	struct dst_ops *xfrm4_dst_ops;
	struct dst_ops *xfrm6_dst_ops;
	struct ctl_table_header *xfrm4_hdr;
	u32 sysctl_aevent_etime;
	u32 sysctl_aevent_rseqth;
	int sysctl_larval_drop;
	u32 sysctl_acq_expires;
	// Written around every rehash of the by-selector tables.
	seqcount_t xfrm_policy_hash_generation;
	spinlock_t xfrm_policy_lock;
	struct mutex xfrm_cfg_mutex;
	// The key manager's netlink socket (NETLINK_XFRM), made by a key
	// manager module; none until one is loaded.
	struct sock *nlsk;
};

// BPF programs attached to the namespace, by attach type.
enum netns_bpf_attach_type {
	NETNS_BPF_INVALID = -1,
	NETNS_BPF_FLOW_DISSECTOR = 0,
	NETNS_BPF_SK_LOOKUP,
	MAX_NETNS_BPF_ATTACH_TYPE
};

struct netns_bpf {
	struct bpf_prog_array *run_array[MAX_NETNS_BPF_ATTACH_TYPE];
	struct bpf_prog *progs[MAX_NETNS_BPF_ATTACH_TYPE];
	struct list_head links[MAX_NETNS_BPF_ATTACH_TYPE];
};

// The blocks of the per-namespace operations that asked for one (by id).
struct net_generic {
	unsigned int len;
	struct rcu_head rcu;
	void *ptr[];
};

struct net {
	// The memory itself: the namespace, and holders that only need it
	// to stay readable (ids other namespaces gave it).  Users are counted
	// in ns.count.
	refcount_t passive;
	// Bumped whenever the device list changes.
	unsigned int dev_base_seq;
	// On net_namespace_list while alive.
	struct list_head list;
	// Cleanup batching.
	struct list_head exit_list;
	struct llist_node cleanup_list;
	struct key_tag *key_domain;
	// The owning user namespace, referenced.
	struct user_namespace *user_ns;
	struct ucounts *ucounts;
	// Ids this namespace gave others, under nsid_lock.
	struct idr netns_ids;
	spinlock_t nsid_lock;
	struct ns_common ns;
	struct proc_dir_entry *proc_net;
	struct proc_dir_entry *proc_net_stat;
	// The namespace's own sysctl entries (net_sysctl_root).
	struct ctl_table_set sysctls;
	struct uevent_sock *uevent_sock;
	// The namespace's routing-netlink, generic-netlink and socket
	// diagnostics kernel sockets.
	struct sock *rtnl;
	struct sock *genl_sock;
	struct sock *diag_nlsk;
	// The namespace's devices: in registration order, by name and by
	// index (under the routing-netlink lock; RCU for readers).
	struct list_head dev_base_head;
	struct hlist_head *dev_name_head;
	struct hlist_head *dev_index_head;
	// The last index given.
	int ifindex;
	struct net_device *loopback_dev;
	u32 hash_mix;
	// Given on first use (__net_gen_cookie).
	u64 net_cookie;
	struct netns_core core;
	struct netns_mib mib;
	struct netns_ipv4 ipv4;
	// The IPv6 settings of all devices, set by an IPv6 module (null
	// without one).
	struct {
		struct ipv6_devconf *devconf_all;
	} ipv6;
	// Bumped to invalidate every next-hop exception of the namespace.
	atomic_t fnhe_genid;
	struct netns_nf nf;
	struct netns_xfrm xfrm;
	struct netns_bpf bpf;
	struct net_generic *gen;
};

// Per-namespace operations.  init runs for every namespace (an error
// fails a new namespace's creation, or the registration); pre_exit for a
// dying one before its devices go; exit after a grace period.  With id
// and size (the one without the other is refused), each namespace gets a
// zeroed block of size bytes, reached by net_generic(net, *id).
struct pernet_operations {
	struct list_head list;
	int (*init)(struct net *net);
	void (*pre_exit)(struct net *net);
	void (*exit)(struct net *net);
	// Once for all the namespaces that die together, after their exits.
	void (*exit_batch)(struct list_head *net_exit_list);
	unsigned int *id;
	size_t size;
};

__BEGIN_DECLS
extern struct net init_net;
// Every live namespace, under net_rwsem (readers may also walk it under
// pernet_ops_rwsem).
extern struct list_head net_namespace_list;
extern struct rw_semaphore net_rwsem;
// Held for writing while operations are registered, for reading while a
// namespace is set up or cleaned up.
extern struct rw_semaphore pernet_ops_rwsem;

// Sets the initial namespace up (start-up).
void net_ns_init(void);

// old (referenced) or, with the network clone flag, a new namespace owned
// by user_ns; an error pointer on failure.
struct net *copy_net_ns(unsigned long flags, struct user_namespace *user_ns, struct net *old_net);
// The last user went: queues the cleanup.
void __put_net(struct net *net);
// Waits for the cleanups queued so far.
void net_ns_barrier(void);

// A subsystem's operations: a new namespace runs their init before any
// device's, a dying one their exit once its devices are gone.
int register_pernet_subsys(struct pernet_operations *ops);
void unregister_pernet_subsys(struct pernet_operations *ops);
// Operations that make or remove a namespace's devices: init after every
// subsystem's, exit before.
int register_pernet_device(struct pernet_operations *ops);
void unregister_pernet_device(struct pernet_operations *ops);

// The namespace with a reference, or an error pointer: of a namespace
// file's descriptor (-EBADF, -EINVAL when the file is no network
// namespace's), of a process (-ESRCH).
struct net *get_net_ns_by_fd(int fd);
struct net *get_net_ns_by_pid(pid_t pid);
// The namespace net knows as id, with a reference; null when none.
struct net *get_net_ns_by_id(const struct net *net, int id);
// peer's id as net knows it, given now if it has none: the id, or
// NETNSA_NSID_NOT_ASSIGNED when peer is dying or memory is short.
int peernet2id_alloc(struct net *net, struct net *peer, gfp_t gfp);
// The same without giving one.
int peernet2id(const struct net *net, struct net *peer);
// Gives peer the id reqid in net (any free one when reqid is negative)
// and tells net's namespace-id group: the id, or -EEXIST (peer has one
// already, or reqid is another's), -EINVAL (peer is dying), -ENOMEM.
int peernet2id_assign(struct net *net, struct net *peer, int reqid);
// Tells net's namespace-id group (RTNLGRP_NSID) that id came
// (RTM_NEWNSID) or went (RTM_DELNSID).
void rtnl_net_notifyid(struct net *net, int cmd, int id);
// The namespace's 64-bit cookie, given on first use.
u64 __net_gen_cookie(struct net *net);

// The root of the per-namespace sysctl tables: each task sees its own
// namespace's set.
extern struct ctl_table_root net_sysctl_root;
// Registers a table under the path in the namespace's set: the header, or
// null on failure.
struct ctl_table_header *register_net_sysctl(struct net *net, const char *path, struct ctl_table *table);
void unregister_net_sysctl_table(struct ctl_table_header *header);
// Makes /proc/sys/net and the per-namespace sets (start-up).
int net_sysctl_init(void);
__END_DECLS

inline struct net *get_net(struct net *net)
{
	refcount_inc(&net->ns.count);
	return net;
}

// A reference unless the namespace is already dying.
inline struct net *maybe_get_net(struct net *net)
{
	if (!refcount_inc_not_zero(&net->ns.count))
		net = nullptr;
	return net;
}

inline void put_net(struct net *net)
{
	if (refcount_dec_and_test(&net->ns.count))
		__put_net(net);
}

inline bool net_eq(const struct net *net1, const struct net *net2)
{
	return net1 == net2;
}

// Whether the namespace is still alive (not yet on its way out).
inline bool check_net(const struct net *net)
{
	return refcount_read(&net->ns.count) != 0;
}

// The block of registered operations' id in net (null before their init
// ran there), or null for id 0, which no operations get.  Unchecked: every
// live namespace's array has a slot for each id registered, as the
// registration grows the arrays there are and new ones are made as long
// as the longest.
inline void *net_generic(const struct net *net, unsigned int id)
{
	return net->gen->ptr[id];
}

#define for_each_net(VAR) list_for_each_entry(VAR, &net_namespace_list, list)
