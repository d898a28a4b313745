// Traffic-control actions: the action kinds (from modules), each kind's
// table of actions per namespace (index to action), creating actions
// from netlink attributes, one at a time or as a list published all at
// once, and the reference and bind counts that decide when one goes.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/gen_stats.h>
#include <ovrin/idr.h>
#include <ovrin/list.h>
#include <ovrin/mutex.h>
#include <ovrin/net_namespace.h>
#include <ovrin/percpu.h>
#include <ovrin/rcupdate.h>
#include <ovrin/refcount.h>
#include <ovrin/sch_generic.h>
#include <ovrin/spinlock.h>
#include <ovrin/types.h>
#include <uapi/ovrin/pkt_cls.h>

struct module;
struct nlattr;
struct nlmsghdr;
struct netlink_ext_ack;
struct netlink_callback;
struct sk_buff;
struct tcf_chain;
struct tcf_proto;
struct tcf_result;
struct net_device;
struct tc_action;

// What init answers for a new action; what a release answers when the
// action went.
#define ACT_CREATED 1
#define ACT_DELETED 1
// tc_action.type of an action made from the old policing attribute.
#define TC_EXTS_OLD_COMPAT 11
#define ACT_FLAG_NO_PERCPU_STATS TCA_ACT_FLAGS_NO_PERCPU_STATS

struct tcf_idrinfo {
	struct mutex lock;
	struct idr action_idr;
	struct net *net;
};

struct tc_action_ops;

// What a kind keeps per namespace.
struct tc_action_net {
	struct tcf_idrinfo *idrinfo;
	const struct tc_action_ops *ops;
};

struct tcf_t {
	u64 install;
	u64 lastuse;
	u64 expires;
	u64 firstuse;
};

struct tc_cookie {
	u8 *data;
	u32 len;
	struct callback_head rcu;
};

// The head of every action object.  Counters and the kind's own
// configuration change under tcfa_lock; act_cookie and goto_chain are
// read under RCU.
struct tc_action {
	const struct tc_action_ops *ops;
	u32 type;
	struct tcf_idrinfo *idrinfo;
	u32 tcfa_index;
	refcount_t tcfa_refcnt;
	atomic_t tcfa_bindcnt;
	int tcfa_action;
	struct tcf_t tcfa_tm;
	struct gnet_stats_basic_packed tcfa_bstats;
	struct gnet_stats_basic_packed tcfa_bstats_hw;
	struct gnet_stats_queue tcfa_qstats;
	struct net_rate_estimator *tcfa_rate_est;
	spinlock_t tcfa_lock;
	struct gnet_stats_basic_cpu __percpu *cpu_bstats;
	struct gnet_stats_basic_cpu __percpu *cpu_bstats_hw;
	struct gnet_stats_queue __percpu *cpu_qstats;
	struct tc_cookie *act_cookie;
	struct tcf_chain *goto_chain;
	u32 tcfa_flags;
	u8 hw_stats;
	u8 used_hw_stats;
	bool used_hw_stats_valid;
};

struct tc_action_ops {
	struct list_head head;
	char kind[16];
	enum tca_id id;
	size_t size;
	struct module *owner;
	int (*act)(struct sk_buff *skb, const struct tc_action *a, struct tcf_result *res);
	int (*dump)(struct sk_buff *skb, struct tc_action *a, int bind, int ref);
	void (*cleanup)(struct tc_action *a);
	int (*lookup)(struct net *net, struct tc_action **a, u32 index);
	int (*init)(struct net *net, struct nlattr *nla, struct nlattr *est, struct tc_action **a, int ovr, int bind,
		    bool rtnl_held, struct tcf_proto *tp, u32 flags, struct netlink_ext_ack *extack);
	int (*walk)(struct net *net, struct sk_buff *skb, struct netlink_callback *cb, int type,
		    const struct tc_action_ops *ops, struct netlink_ext_ack *extack);
	void (*stats_update)(struct tc_action *a, u64 bytes, u64 packets, u64 drops, u64 lastuse, bool hw);
	size_t (*get_fill_size)(const struct tc_action *act);
	struct net_device *(*get_dev)(const struct tc_action *a, void (**destructor)(void *priv));
	void *(*get_psample_group)(const struct tc_action *a, void (**destructor)(void *priv));
};

__BEGIN_DECLS

// The registry: 0, -EINVAL for a kind lacking act, dump, init, walk or
// lookup, -EEXIST for a taken id or name; the kind's namespace
// operations are registered with it.
int tcf_register_action(struct tc_action_ops *a, struct pernet_operations *ops);
int tcf_unregister_action(struct tc_action_ops *a, struct pernet_operations *ops);
const struct tc_action_ops *tc_lookup_action_n(const char *kind);
const struct tc_action_ops *tc_lookup_action(struct nlattr *kind);
const struct tc_action_ops *tc_action_load_ops(const char *name, struct nlattr *nla, bool rtnl_held,
					       struct netlink_ext_ack *extack);

// A kind's table in one namespace: made when the namespace is (0 or
// -ENOMEM), emptied when it goes.
int tc_action_net_init(struct net *net, struct tc_action_net *tn, const struct tc_action_ops *ops);
void tc_action_net_exit(struct tc_action_net *tn);
void tcf_idrinfo_destroy(const struct tc_action_ops *ops, struct tcf_idrinfo *idrinfo);

// Tables.
int tcf_idr_create(struct tc_action_net *tn, u32 index, struct nlattr *est, struct tc_action **a,
		   const struct tc_action_ops *ops, int bind, bool cpustats, u32 flags);
int tcf_idr_create_from_flags(struct tc_action_net *tn, u32 index, struct nlattr *est, struct tc_action **a,
			      const struct tc_action_ops *ops, int bind, u32 flags);
int tcf_idr_check_alloc(struct tc_action_net *tn, u32 *index, struct tc_action **a, int bind);
int tcf_idr_search(struct tc_action_net *tn, struct tc_action **a, u32 index);
void tcf_idr_cleanup(struct tc_action_net *tn, u32 index);
void tcf_idr_insert_many(struct tc_action *actions[]);
int tcf_idr_release(struct tc_action *a, bool bind);
int __tcf_idr_release(struct tc_action *a, bool bind, bool strict);

// Lists of up to TCA_ACT_MAX_PRIO actions.
int tcf_action_init(struct net *net, struct tcf_proto *tp, struct nlattr *nla, struct nlattr *est, char *name, int ovr,
		    int bind, struct tc_action *actions[], int init_res[], size_t *attr_size, bool rtnl_held,
		    struct netlink_ext_ack *extack);
struct tc_action *tcf_action_init_1(struct net *net, struct tcf_proto *tp, struct nlattr *nla, struct nlattr *est,
				    char *name, int ovr, int bind, const struct tc_action_ops *a_o, int *init_res,
				    bool rtnl_held, struct netlink_ext_ack *extack);
int tcf_action_destroy(struct tc_action *actions[], int bind);
void tcf_action_put_many(struct tc_action *actions[]);
size_t tcf_action_fill_size(const struct tc_action *act);
extern const struct nla_policy tcf_action_policy[TCA_ACT_MAX + 1];

// Running a list of actions on a packet, and what kinds call to keep
// their control verdict and counters.
int tcf_action_exec(struct sk_buff *skb, struct tc_action **actions, int nr_actions, struct tcf_result *res);
int tcf_action_check_ctrlact(int action, struct tcf_proto *tp, struct tcf_chain **newchain,
			     struct netlink_ext_ack *extack);
struct tcf_chain *tcf_action_set_ctrlact(struct tc_action *a, int action, struct tcf_chain *goto_chain);
void tcf_action_update_stats(struct tc_action *a, u64 bytes, u64 packets, u64 drops, bool hw);
int tcf_action_copy_stats(struct sk_buff *skb, struct tc_action *a, int compat_mode);

// Frees an action that left its table (the kind's cleanup, the
// estimator, counters, cookie and chain).
void tcf_action_cleanup(struct tc_action *p);

// Actions over routing netlink: requests, dumps, and the walk over a
// kind's table that kinds' walk calls for dumps and flushes.
int tc_action_init(void);
int tc_ctl_action(struct sk_buff *skb, struct nlmsghdr *n, struct netlink_ext_ack *extack);
int tc_dump_action(struct sk_buff *skb, struct netlink_callback *cb);
int tcf_generic_walker(struct tc_action_net *tn, struct sk_buff *skb, struct netlink_callback *cb, int type,
		       const struct tc_action_ops *ops, struct netlink_ext_ack *extack);
// Deletes the action at index from its table unless a filter holds it:
// 0, -ENOENT or -EPERM.
int tcf_idr_delete_index(struct tcf_idrinfo *idrinfo, u32 index);
// Dumps of actions: a list (nests 1, 2, ...), one action, and one
// action's options alone.
int tcf_action_dump(struct sk_buff *skb, struct tc_action *actions[], int bind, int ref, bool terse);
int tcf_action_dump_1(struct sk_buff *skb, struct tc_action *a, int bind, int ref);
int tcf_action_dump_old(struct sk_buff *skb, struct tc_action *a, int bind, int ref);

__END_DECLS
