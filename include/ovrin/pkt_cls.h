// Packet classifiers: the registry of classifier kinds, the filter
// blocks qdiscs attach, the numbered chains of a block and the
// classifier instances (filter objects) of a chain, one per priority.
// Classifier kinds come from modules; only their contract is here.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/flow_offload.h>
#include <ovrin/list.h>
#include <ovrin/mutex.h>
#include <ovrin/rcupdate.h>
#include <ovrin/refcount.h>
#include <ovrin/rwsem.h>
#include <ovrin/spinlock.h>
#include <ovrin/types.h>
#include <ovrin/workqueue.h>

struct Qdisc;
struct module;
struct net;
struct nlattr;
struct nlmsghdr;
struct netlink_callback;
struct netlink_ext_ack;
struct sk_buff;
struct tcmsg;
struct tcf_proto;
struct tcf_chain;
struct tcf_block;
struct tc_action;

// The highest chain number.
#define TCF_CHAIN_INDEX_MAX 0x0FFFFFFFU

// Bits of tcf_proto_ops.flags.
#define TCF_PROTO_OPS_DOIT_UNLOCKED 1

// Verdicts of classifiers, actions and classification.  The upper four
// bits of a verdict are an opcode, the low 28 its value.
#define TC_ACT_NONE (-1)
#define TC_ACT_ACCEPT 0
#define TC_ACT_RESTART 1
#define TC_ACT_DROP 2
#define TC_ACT_NEXT 3
#define TC_ACT_CONSUMED 4
#define TC_ACT_HELD 5
#define TC_ACT_REDIRECTED 7
#define TC_ACT_TO_HOST 8
#define TC_ACT_SKIP 0x10000000
#define TC_ACT_CHAIN 0x20000000

// An element's offload flags (the classifier's word), and the setup
// type of binding a block to a device.
#define CLS_FLAG_SKIP_SW 0x2
#define CLS_FLAG_IN_HW 0x4
#define TC_SETUP_BLOCK 5
#define TC_ACTIONS_MAX 32

// What a classifier found: the class (its id and the qdisc's cookie for
// it), or the filter object a jump continues at.
struct tcf_result {
	union {
		struct {
			unsigned long class_;
			u32 classid;
		};
		const struct tcf_proto *goto_tp;
	};
};

// Walks the elements of a filter object.
struct tcf_walker {
	int stop;
	int skip;
	int count;
	bool nonempty;
	unsigned long cookie;
	int (*fn)(struct tcf_proto *tp, void *arg, struct tcf_walker *walker);
};

struct tcf_proto_ops {
	struct list_head head;
	char kind[16];
	int (*classify)(struct sk_buff *skb, const struct tcf_proto *tp, struct tcf_result *res);
	int (*init)(struct tcf_proto *tp);
	void (*destroy)(struct tcf_proto *tp, bool rtnl_held, struct netlink_ext_ack *extack);
	void *(*get)(struct tcf_proto *tp, u32 handle);
	void (*put)(struct tcf_proto *tp, void *f);
	int (*change)(struct net *net, struct sk_buff *in_skb, struct tcf_proto *tp, unsigned long base, u32 handle,
		      struct nlattr **tca, void **arg, bool ovr, bool rtnl_held, struct netlink_ext_ack *extack);
	int (*delete_)(struct tcf_proto *tp, void *arg, bool *last, bool rtnl_held, struct netlink_ext_ack *extack);
	bool (*delete_empty)(struct tcf_proto *tp);
	void (*walk)(struct tcf_proto *tp, struct tcf_walker *arg, bool rtnl_held);
	int (*reoffload)(struct tcf_proto *tp, bool add, int (*cb)(int type, void *type_data, void *cb_priv),
			 void *cb_priv, struct netlink_ext_ack *extack);
	void (*hw_add)(struct tcf_proto *tp, void *type_data);
	void (*hw_del)(struct tcf_proto *tp, void *type_data);
	void (*bind_class)(void *fh, u32 classid, unsigned long cl, void *q, unsigned long base);
	void *(*tmplt_create)(struct net *net, struct tcf_chain *chain, struct nlattr **tca,
			      struct netlink_ext_ack *extack);
	void (*tmplt_destroy)(void *tmplt_priv);
	int (*dump)(struct net *net, struct tcf_proto *tp, void *fh, struct sk_buff *skb, struct tcmsg *t,
		    bool rtnl_held);
	int (*terse_dump)(struct net *net, struct tcf_proto *tp, void *fh, struct sk_buff *skb, struct tcmsg *t,
			  bool rtnl_held);
	int (*tmplt_dump)(struct sk_buff *skb, struct net *net, void *tmplt_priv);
	struct module *owner;
	int flags;
};

// One classifier instance of a chain.  next and root are read under RCU
// by classification; deleting under the chain's filter_chain_lock; the
// offload counters of the elements under lock.
struct tcf_proto {
	struct tcf_proto *next;
	void *root;
	int (*classify)(struct sk_buff *skb, const struct tcf_proto *tp, struct tcf_result *res);
	__be16 protocol;
	u32 prio;
	void *data;
	const struct tcf_proto_ops *ops;
	struct tcf_chain *chain;
	spinlock_t lock;
	bool deleting;
	refcount_t refcnt;
	struct callback_head rcu;
	struct hlist_node destroy_ht_node;
};

// A numbered chain of a block.  The filter list and flushing change
// under filter_chain_lock; the counts under the block's lock.
struct tcf_chain {
	struct mutex filter_chain_lock;
	struct tcf_proto *filter_chain;
	struct list_head list;
	struct tcf_block *block;
	u32 index;
	unsigned int refcnt;
	unsigned int action_refcnt;
	bool explicitly_created;
	bool flushing;
	const struct tcf_proto_ops *tmplt_ops;
	void *tmplt_priv;
	struct callback_head rcu;
};

typedef void tcf_chain_head_change_t(struct tcf_proto *tp_head, void *priv);

#define TCF_BLOCK_DESTROY_BITS 7

// A filter block: the chain list, its counts and chain0 change under
// lock; the offload state under cb_lock.
struct tcf_block {
	struct mutex lock;
	struct list_head chain_list;
	u32 index;
	u32 classid;
	refcount_t refcnt;
	struct net *net;
	struct Qdisc *q;
	struct rw_semaphore cb_lock;
	struct flow_block flow_block;
	struct list_head owner_list;
	bool keep_dst;
	atomic_t offloadcnt;
	unsigned int nooffloaddevcnt;
	unsigned int lockeddevcnt;
	struct {
		struct tcf_chain *chain;
		struct list_head filter_chain_list;
	} chain0;
	struct callback_head rcu;
	struct hlist_head proto_destroy_ht[1 << TCF_BLOCK_DESTROY_BITS];
	struct mutex proto_destroy_lock;
};

struct tcf_block_ext_info {
	enum flow_block_binder_type binder_type;
	tcf_chain_head_change_t *chain_head_change;
	void *chain_head_change_priv;
	u32 block_index;
};

struct tcf_block_owner_item {
	struct list_head list;
	struct Qdisc *q;
	enum flow_block_binder_type binder_type;
};

struct tcf_filter_chain_list_item {
	struct list_head list;
	tcf_chain_head_change_t *chain_head_change;
	void *chain_head_change_priv;
};

// The actions of one filter element: nr_actions of the TC_ACTIONS_MAX
// slots, in execution order; action and police are the attribute
// numbers of the kind's action list and old policing attribute.
struct tcf_exts {
	u32 type;
	int nr_actions;
	struct tc_action **actions;
	struct net *net;
	int action;
	int police;
};

// A qdisc event: the block run when it happens, and its chain-0 head.
struct tcf_qevent {
	struct tcf_block *block;
	struct tcf_block_ext_info info;
	struct tcf_proto *filter_chain;
};

// Where a filter object is, or would go, in a chain.
struct tcf_chain_info {
	struct tcf_proto **pprev;
	struct tcf_proto *next;
};

inline bool tcf_block_shared(const struct tcf_block *block)
{
	return block->index != 0;
}

inline struct Qdisc *tcf_block_q(const struct tcf_block *block)
{
	return block->q;
}

__BEGIN_DECLS

// Classifier kinds: register (-EEXIST for a taken name), unregister
// (-ENOENT for an unknown kind; waits for deferred work first), and
// deferring work past an RCU grace period onto the filter work queue
// (false when the item was pending already).
int register_tcf_proto_ops(struct tcf_proto_ops *ops);
int unregister_tcf_proto_ops(struct tcf_proto_ops *ops);
bool tcf_queue_work(struct rcu_work *rwork, work_func_t func);

// Blocks of qdiscs and qdisc events.
int tcf_block_get_ext(struct tcf_block **p_block, struct Qdisc *q, struct tcf_block_ext_info *ei,
		      struct netlink_ext_ack *extack);
int tcf_block_get(struct tcf_block **p_block, struct tcf_proto **p_filter_chain, struct Qdisc *q,
		  struct netlink_ext_ack *extack);
void tcf_block_put_ext(struct tcf_block *block, struct Qdisc *q, struct tcf_block_ext_info *ei);
void tcf_block_put(struct tcf_block *block);
void tcf_block_netif_keep_dst(struct tcf_block *block);
struct tcf_block *tcf_block_refcnt_get(struct net *net, u32 block_index);
// Drops a reference a request or dump took on a block.
void tcf_block_refcnt_put(struct tcf_block *block, bool rtnl_held);

// Chains: on behalf of an action that jumps to one, and iteration (each
// step puts the previous chain or filter object and holds the next).
struct tcf_chain *tcf_chain_get_by_act(struct tcf_block *block, u32 chain_index);
void tcf_chain_put_by_act(struct tcf_chain *chain);
struct tcf_chain *tcf_get_next_chain(struct tcf_block *block, struct tcf_chain *chain);
struct tcf_proto *tcf_get_next_proto(struct tcf_chain *chain, struct tcf_proto *tp, bool rtnl_held);

// What the filter and chain requests and classification build on.
struct tcf_chain *__tcf_chain_get(struct tcf_block *block, u32 chain_index, bool create, bool by_act);
void __tcf_chain_put(struct tcf_chain *chain, bool by_act, bool explicitly_created);
struct tcf_chain *tcf_chain_get(struct tcf_block *block, u32 chain_index, bool create);
void tcf_chain_put(struct tcf_chain *chain);
struct tcf_chain *tcf_chain_create(struct tcf_block *block, u32 chain_index);
void tcf_chain_flush(struct tcf_chain *chain, bool rtnl_held);
// The filter object of a priority and protocol (held) or where one
// would go; -EINVAL for a taken priority when allocating, or for another
// protocol at the priority.
struct tcf_proto *tcf_chain_tp_find(struct tcf_chain *chain, struct tcf_chain_info *chain_info, u32 protocol, u32 prio,
				    bool prio_allocate);
// The priority a new filter object gets when none was asked for, from
// the object at the insertion point (null: none).
u32 tcf_auto_prio(struct tcf_proto *tp);
struct tcf_proto *tcf_chain_tp_insert_unique(struct tcf_chain *chain, struct tcf_proto *tp_new, u32 protocol, u32 prio,
					     bool rtnl_held);
void tcf_chain_tp_delete_empty(struct tcf_chain *chain, struct tcf_proto *tp, bool rtnl_held,
			       struct netlink_ext_ack *extack);
// Takes tp (found by tcf_chain_tp_find, chain's lock held) out of the
// chain, entering it in the destroying set; the chain's reference on it
// passes to the caller.
void tcf_chain_tp_unlink(struct tcf_chain *chain, struct tcf_chain_info *chain_info, struct tcf_proto *tp);
const struct tcf_proto_ops *tcf_proto_lookup_ops(const char *kind, bool rtnl_held, struct netlink_ext_ack *extack);
bool tcf_proto_is_unlocked(const char *kind);
bool tcf_proto_check_kind(struct nlattr *kind, char *name);
struct tcf_proto *tcf_proto_create(const char *kind, u32 protocol, u32 prio, struct tcf_chain *chain, bool rtnl_held,
				   struct netlink_ext_ack *extack);
void tcf_proto_get(struct tcf_proto *tp);
void tcf_proto_put(struct tcf_proto *tp, bool rtnl_held, struct netlink_ext_ack *extack);
void tcf_proto_destroy(struct tcf_proto *tp, bool rtnl_held, bool sig_destroy, struct netlink_ext_ack *extack);
void tcf_chain0_head_change(struct tcf_chain *chain, struct tcf_proto *tp_head);
// A chain's record (RTM_NEWCHAIN or RTM_DELCHAIN): the length of skb, or
// -EMSGSIZE with skb as it was.
int tc_chain_fill_node(const struct tcf_proto_ops *tmplt_ops, void *tmplt_priv, u32 chain_index, struct net *net,
		       struct sk_buff *skb, struct tcf_block *block, u32 portid, u32 seq, u16 flags, int event);

// A chain's record to the sender (unicast) or to RTNLGRP_TC: 0 or the
// error.
int tc_chain_notify(struct tcf_chain *chain, struct sk_buff *oskb, u32 seq, u16 flags, int event, bool unicast);

// The filter and chain requests of routing netlink and their dumps.
int tc_new_tfilter(struct sk_buff *skb, struct nlmsghdr *n, struct netlink_ext_ack *extack);
int tc_del_tfilter(struct sk_buff *skb, struct nlmsghdr *n, struct netlink_ext_ack *extack);
int tc_get_tfilter(struct sk_buff *skb, struct nlmsghdr *n, struct netlink_ext_ack *extack);
int tc_dump_tfilter(struct sk_buff *skb, struct netlink_callback *cb);
int tc_ctl_chain(struct sk_buff *skb, struct nlmsghdr *n, struct netlink_ext_ack *extack);
int tc_dump_chain(struct sk_buff *skb, struct netlink_callback *cb);

// Binding a block to its owners' devices for offload, and letting go.
int tcf_block_offload_bind(struct tcf_block *block, struct Qdisc *q, struct tcf_block_ext_info *ei,
			   struct netlink_ext_ack *extack);
void tcf_block_offload_unbind(struct tcf_block *block, struct Qdisc *q, struct tcf_block_ext_info *ei);

// Start-up: the filter work queue, the namespaces' shared blocks and
// the filter and chain requests.
int tc_filter_init(void);

// Classification: the verdict for skb from the filter objects from tp
// on (TC_ACT_NONE when none decided); res tells the class.
int tcf_classify(struct sk_buff *skb, const struct tcf_proto *tp, struct tcf_result *res, bool compat_mode);
int tcf_classify_ingress(struct sk_buff *skb, const struct tcf_block *ingress_block, const struct tcf_proto *tp,
			 struct tcf_result *res, bool compat_mode);
// Whether a warning of the packet path (classification, actions) may
// print: one limit for them all.
bool tcf_warn_ratelimit(void);

// Qdisc events: a shared block a qdisc runs when something happens to
// a packet.
int tcf_qevent_init(struct tcf_qevent *qe, struct Qdisc *sch, enum flow_block_binder_type binder_type,
		    struct nlattr *block_index_attr, struct netlink_ext_ack *extack);
void tcf_qevent_destroy(struct tcf_qevent *qe, struct Qdisc *sch);
int tcf_qevent_validate_change(struct tcf_qevent *qe, struct nlattr *block_index_attr, struct netlink_ext_ack *extack);
struct sk_buff *tcf_qevent_handle(struct tcf_qevent *qe, struct Qdisc *sch, struct sk_buff *skb,
				  struct sk_buff **to_free, int *ret);
int tcf_qevent_dump(struct sk_buff *skb, int attr_name, struct tcf_qevent *qe);

// Filter extensions.  tcf_exts_init gives exts its slots (-ENOMEM).
int tcf_exts_init(struct tcf_exts *exts, struct net *net, int action, int police);
int tcf_exts_validate(struct net *net, struct tcf_proto *tp, struct nlattr **tb, struct nlattr *rate_tlv,
		      struct tcf_exts *exts, bool ovr, bool rtnl_held, struct netlink_ext_ack *extack);
void tcf_exts_change(struct tcf_exts *dst, struct tcf_exts *src);
void tcf_exts_destroy(struct tcf_exts *exts);
int tcf_exts_dump(struct sk_buff *skb, struct tcf_exts *exts);
int tcf_exts_terse_dump(struct sk_buff *skb, struct tcf_exts *exts);
int tcf_exts_dump_stats(struct sk_buff *skb, struct tcf_exts *exts);
int tcf_exts_num_actions(struct tcf_exts *exts);
// A filter's actions as the entries of a flow rule for hardware, which
// must have room for tcf_exts_num_actions of them: 0, or an error with
// everything taken for the entries released again.  What the entries
// hold is let go by tc_cleanup_flow_action once the driver is done.
int tc_setup_flow_action(struct flow_action *flow_action, const struct tcf_exts *exts);
void tc_cleanup_flow_action(struct flow_action *flow_action);
// An action's hw_stats as an entry's (0: disabled; above 3: don't care,
// with a warning the first time).
enum flow_action_hw_stats tc_act_hw_stats(u8 hw_stats);
// Runs an element's actions (TC_ACT_ACCEPT without any).
int tcf_exts_exec(struct sk_buff *skb, struct tcf_exts *exts, struct tcf_result *res);

// Offload callbacks of a block's bound devices.
int tc_setup_cb_call(struct tcf_block *block, int type, void *type_data, bool err_stop, bool rtnl_held);
int tc_setup_cb_add(struct tcf_block *block, struct tcf_proto *tp, int type, void *type_data, bool err_stop, u32 *flags,
		    unsigned int *in_hw_count, bool rtnl_held);
int tc_setup_cb_replace(struct tcf_block *block, struct tcf_proto *tp, int type, void *type_data, bool err_stop,
			u32 *old_flags, unsigned int *old_in_hw_count, u32 *new_flags, unsigned int *new_in_hw_count,
			bool rtnl_held);
int tc_setup_cb_destroy(struct tcf_block *block, struct tcf_proto *tp, int type, void *type_data, bool err_stop,
			u32 *flags, unsigned int *in_hw_count, bool rtnl_held);
int tc_setup_cb_reoffload(struct tcf_block *block, struct tcf_proto *tp, bool add, flow_setup_cb_t *cb, int type,
			  void *type_data, void *cb_priv, u32 *flags, unsigned int *in_hw_count);

__END_DECLS
