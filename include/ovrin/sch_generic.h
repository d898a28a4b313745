// Queueing disciplines: the qdisc record a transmit queue points at, the
// operations of a kind and of its classes, the counters, the three kinds
// every device meets without configuration (noop, noqueue, pfifo_fast),
// the transmit run that takes packets out towards the driver, and the
// attaching of qdiscs to a device's queues with the transmit watchdog.
#pragma once

#include <ovrin/bitops.h>
#include <ovrin/compiler.h>
#include <ovrin/irqflags.h>
#include <ovrin/list.h>
#include <ovrin/netdevice.h>
#include <ovrin/percpu.h>
#include <ovrin/pkt_sched.h>
#include <ovrin/rcupdate.h>
#include <ovrin/refcount.h>
#include <ovrin/skbuff.h>
#include <ovrin/skbuff_queue.h>
#include <ovrin/types.h>
#include <uapi/ovrin/pkt_sched.h>

struct module;
struct nlattr;
struct netlink_ext_ack;
struct gnet_dump;
struct tcmsg;
struct nlmsghdr;
struct netlink_callback;
struct nla_policy;
struct tcf_block;
struct qdisc_size_table;
struct net_rate_estimator;
struct tcf_proto;
struct Qdisc;

// Flag bits of Qdisc.flags.
#define QF_BUILTIN 0x1
#define QF_INGRESS 0x2
#define QF_CAN_BYPASS 0x4
#define QF_MQROOT 0x8
#define QF_ONETXQUEUE 0x10
#define QF_CPUSTATS 0x20
#define QF_NOPARENT 0x40
#define QF_INVISIBLE 0x80
#define QF_NOLOCK 0x100
#define QF_OFFLOADED 0x200
#define QF_WARN_NONWC 0x10000

// Bits of Qdisc.state.
#define __QDISC_STATE_SCHED 0
#define __QDISC_STATE_DEACTIVATED 1
#define __QDISC_STATE_MISSED 2

// What an enqueue answers besides the NET_XMIT_* code in its low bits.
#define __NET_XMIT_STOLEN 0x00010000
#define __NET_XMIT_BYPASS 0x00020000

struct gnet_stats_basic_packed {
	u64 bytes;
	u64 packets;
};

struct gnet_stats_basic_cpu {
	struct gnet_stats_basic_packed bstats;
};

struct gnet_stats_queue {
	u32 qlen;
	u32 backlog; // bytes
	u32 drops;
	u32 requeues;
	u32 overlimits;
};

// The simple kinds' packet list, linked through the packets' next.
struct qdisc_skb_head {
	struct sk_buff *head;
	struct sk_buff *tail;
	u32 qlen;
	spinlock_t lock;
};

struct qdisc_walker {
	int stop;
	int skip;
	int count;
	int (*fn)(struct Qdisc *sch, unsigned long cl, struct qdisc_walker *walker);
};

// Qdisc_class_ops.flags: filter requests need not take the
// routing-netlink lock for this kind.
#define QDISC_CLASS_OPS_DOIT_UNLOCKED 1

struct Qdisc_class_ops {
	unsigned int flags;
	struct netdev_queue *(*select_queue)(struct Qdisc *sch, struct tcmsg *tcm);
	int (*graft)(struct Qdisc *sch, unsigned long cl, struct Qdisc *child, struct Qdisc **old,
		     struct netlink_ext_ack *extack);
	struct Qdisc *(*leaf)(struct Qdisc *sch, unsigned long cl);
	void (*qlen_notify)(struct Qdisc *sch, unsigned long cl);
	unsigned long (*find)(struct Qdisc *sch, u32 classid);
	int (*change)(struct Qdisc *sch, u32 classid, u32 parentid, struct nlattr **tca, unsigned long *arg,
		      struct netlink_ext_ack *extack);
	int (*delete_)(struct Qdisc *sch, unsigned long cl, struct netlink_ext_ack *extack);
	void (*walk)(struct Qdisc *sch, struct qdisc_walker *walker);
	struct tcf_block *(*tcf_block)(struct Qdisc *sch, unsigned long cl, struct netlink_ext_ack *extack);
	unsigned long (*bind_tcf)(struct Qdisc *sch, unsigned long parent, u32 classid);
	void (*unbind_tcf)(struct Qdisc *sch, unsigned long cl);
	int (*dump)(struct Qdisc *sch, unsigned long cl, struct sk_buff *skb, struct tcmsg *tcm);
	int (*dump_stats)(struct Qdisc *sch, unsigned long cl, struct gnet_dump *d);
};

// A kind of qdisc; its private area (priv_size bytes) follows the
// record in the same allocation.
struct Qdisc_ops {
	struct Qdisc_ops *next;
	const struct Qdisc_class_ops *cl_ops;
	char id[16];
	int priv_size;
	unsigned int static_flags;
	int (*enqueue)(struct sk_buff *skb, struct Qdisc *sch, struct sk_buff **to_free);
	struct sk_buff *(*dequeue)(struct Qdisc *sch);
	struct sk_buff *(*peek)(struct Qdisc *sch);
	int (*init)(struct Qdisc *sch, struct nlattr *arg, struct netlink_ext_ack *extack);
	void (*reset)(struct Qdisc *sch);
	void (*destroy)(struct Qdisc *sch);
	int (*change)(struct Qdisc *sch, struct nlattr *arg, struct netlink_ext_ack *extack);
	void (*attach)(struct Qdisc *sch);
	int (*change_tx_queue_len)(struct Qdisc *sch, unsigned int new_len);
	void (*change_real_num_tx)(struct Qdisc *sch, unsigned int new_real_tx);
	int (*dump)(struct Qdisc *sch, struct sk_buff *skb);
	int (*dump_stats)(struct Qdisc *sch, struct gnet_dump *d);
	void (*ingress_block_set)(struct Qdisc *sch, u32 block_index);
	void (*egress_block_set)(struct Qdisc *sch, u32 block_index);
	u32 (*ingress_block_get)(struct Qdisc *sch);
	u32 (*egress_block_get)(struct Qdisc *sch);
	struct module *owner;
};

// A qdisc.  Configuration fields change under the routing-netlink lock;
// the queues, counters and state bits only with bottom halves disabled
// (the transmit path and NET_TX), and running says which run owns it.
struct Qdisc {
	// NULL enqueue: no queue, the device core sends directly.
	int (*enqueue)(struct sk_buff *skb, struct Qdisc *sch, struct sk_buff **to_free);
	struct sk_buff *(*dequeue)(struct Qdisc *sch);
	unsigned int flags;
	u32 limit;
	const struct Qdisc_ops *ops;
	struct qdisc_size_table *stab;
	struct hlist_node hash;
	u32 handle;
	u32 parent;
	struct netdev_queue *dev_queue;
	struct net_rate_estimator *rate_est;
	struct gnet_stats_basic_cpu __percpu *cpu_bstats;
	struct gnet_stats_queue __percpu *cpu_qstats;
	refcount_t refcnt;
	// Requeued packets, sent before anything else.
	struct sk_buff_head gso_skb;
	struct qdisc_skb_head q;
	struct gnet_stats_basic_packed bstats;
	// Odd while a transmit run owns the qdisc.
	unsigned int running;
	struct gnet_stats_queue qstats;
	unsigned long state;
	struct Qdisc *next_sched;
	// Packets dequeued for a stopped transmit queue.
	struct sk_buff_head skb_bad_txq;
	bool empty;
	struct callback_head rcu;
	long privdata[] __aligned(8);
};

// What the receive path of an ingress-type qdisc follows: one of two
// halves, swapped on every change of its filters so that readers of the
// old half finish before it is reused.
struct mini_Qdisc {
	struct tcf_proto *filter_list;
	struct tcf_block *block;
	struct gnet_stats_basic_cpu __percpu *cpu_bstats;
	struct gnet_stats_queue __percpu *cpu_qstats;
	struct callback_head rcu;
};

struct mini_Qdisc_pair {
	struct mini_Qdisc miniq1;
	struct mini_Qdisc miniq2;
	struct mini_Qdisc **p_miniq;
};

inline void *qdisc_priv(struct Qdisc *q)
{
	return q->privdata;
}

inline struct net_device *qdisc_dev(const struct Qdisc *q)
{
	return q->dev_queue->dev;
}

inline unsigned int qdisc_pkt_len(const struct sk_buff *skb)
{
	return qdisc_skb_cb(skb)->pkt_len;
}

inline bool qdisc_is_percpu_stats(const struct Qdisc *q)
{
	return q->flags & QF_CPUSTATS;
}

inline bool netif_xmit_frozen_or_stopped(const struct netdev_queue *txq)
{
	return txq->state &
	       ((1UL << __QUEUE_STATE_DRV_XOFF) | (1UL << __QUEUE_STATE_STACK_XOFF) | (1UL << __QUEUE_STATE_FROZEN));
}

// Adds one packet's scheduling length and segments to a byte and packet
// count.
inline void bstats_update(struct gnet_stats_basic_packed *b, const struct sk_buff *skb)
{
	b->bytes += qdisc_pkt_len(skb);
	b->packets += skb_is_gso(skb) ? skb_shinfo(skb)->gso_segs : 1;
}

// Queue length and backlog of packets the qdisc holds (on its lists or
// its kind's queues): in the per-CPU counters of QF_CPUSTATS qdiscs, with
// interrupts off around each change, else in q.qlen and qstats.backlog.
inline void qdisc_account_in(struct Qdisc *q, const struct sk_buff *skb)
{
	if (qdisc_is_percpu_stats(q)) {
		unsigned long flags;
		local_irq_save(flags);
		struct gnet_stats_queue *qs = this_cpu_ptr(q->cpu_qstats);
		qs->qlen++;
		qs->backlog += qdisc_pkt_len(skb);
		local_irq_restore(flags);
	} else {
		q->q.qlen++;
		q->qstats.backlog += qdisc_pkt_len(skb);
	}
}

inline void qdisc_account_out(struct Qdisc *q, const struct sk_buff *skb)
{
	if (qdisc_is_percpu_stats(q)) {
		unsigned long flags;
		local_irq_save(flags);
		struct gnet_stats_queue *qs = this_cpu_ptr(q->cpu_qstats);
		qs->qlen--;
		qs->backlog -= qdisc_pkt_len(skb);
		local_irq_restore(flags);
	} else {
		q->q.qlen--;
		q->qstats.backlog -= qdisc_pkt_len(skb);
	}
}

inline void qdisc_qstats_requeues_inc(struct Qdisc *q)
{
	if (qdisc_is_percpu_stats(q)) {
		unsigned long flags;
		local_irq_save(flags);
		this_cpu_ptr(q->cpu_qstats)->requeues++;
		local_irq_restore(flags);
	} else {
		q->qstats.requeues++;
	}
}

// A packet the qdisc refuses: counted and put on the caller's list to
// free.
inline int qdisc_drop(struct sk_buff *skb, struct Qdisc *q, struct sk_buff **to_free)
{
	if (qdisc_is_percpu_stats(q)) {
		unsigned long flags;
		local_irq_save(flags);
		this_cpu_ptr(q->cpu_qstats)->drops++;
		local_irq_restore(flags);
	} else {
		q->qstats.drops++;
	}
	skb->next = *to_free;
	*to_free = skb;
	return NET_XMIT_DROP;
}

// The counters as shown: the shared ones plus the per-CPU ones.
inline struct gnet_stats_queue qdisc_qstats_sum(const struct Qdisc *q)
{
	struct gnet_stats_queue s = q->qstats;
	if (qdisc_is_percpu_stats(q)) {
		const struct gnet_stats_queue *qs = this_cpu_ptr(q->cpu_qstats);
		s.qlen += qs->qlen;
		s.backlog += qs->backlog;
		s.drops += qs->drops;
		s.requeues += qs->requeues;
		s.overlimits += qs->overlimits;
	} else {
		s.qlen += q->q.qlen;
	}
	return s;
}

// Whether the caller now owns the qdisc for a transmit run.  Only a
// transmit nested in a run (a driver sending through its own device)
// finds it owned; a lockless kind then leaves the work to the owner,
// which reschedules on seeing the missed bit.
inline bool qdisc_run_begin(struct Qdisc *q)
{
	if (q->running & 1) {
		if (q->flags & QF_NOLOCK)
			set_bit(__QDISC_STATE_MISSED, &q->state);
		return false;
	}
	if (q->flags & QF_NOLOCK)
		q->empty = false;
	q->running++;
	return true;
}

// What a classful kind embeds in its classes to keep them in a class
// hash: 2^n buckets, grown when more than three quarters full.
struct Qdisc_class_common {
	u32 classid;
	struct hlist_node hnode;
};

struct Qdisc_class_hash {
	struct hlist_head *hash;
	unsigned int hashsize;
	unsigned int hashmask;
	unsigned int hashelems;
};

inline unsigned int qdisc_class_hash(u32 id, u32 mask)
{
	id ^= id >> 8;
	id ^= id >> 4;
	return id & mask;
}

// Offload requests to drivers (ndo_setup_tc types and records).
#define TC_SETUP_QDISC_MQ 9
#define TC_SETUP_ROOT_QDISC 11
#define TC_SETUP_QDISC_FIFO 17

struct tc_qopt_offload_stats {
	struct gnet_stats_basic_packed *bstats;
	struct gnet_stats_queue *qstats;
};

enum tc_root_command { TC_ROOT_GRAFT };

struct tc_root_qopt_offload {
	enum tc_root_command command;
	u32 handle;
	bool ingress;
};

enum tc_mq_command { TC_MQ_CREATE, TC_MQ_DESTROY, TC_MQ_STATS, TC_MQ_GRAFT };

struct tc_mq_opt_offload_graft_params {
	unsigned long queue;
	u32 child_handle;
};

struct tc_mq_qopt_offload {
	enum tc_mq_command command;
	u32 handle;
	union {
		struct tc_qopt_offload_stats stats;
		struct tc_mq_opt_offload_graft_params graft_params;
	};
};

enum tc_fifo_command { TC_FIFO_REPLACE, TC_FIFO_DESTROY, TC_FIFO_STATS };

struct tc_fifo_qopt_offload {
	enum tc_fifo_command command;
	u32 handle;
	u32 parent;
	union {
		struct tc_qopt_offload_stats stats;
	};
};

__BEGIN_DECLS

// The static qdisc of inactive queues: it drops everything.
extern struct Qdisc noop_qdisc;
extern struct netdev_queue noop_netdev_queue;
extern const struct Qdisc_ops noop_qdisc_ops;
extern const struct Qdisc_ops noqueue_qdisc_ops;
extern const struct Qdisc_ops pfifo_fast_ops;
extern const struct Qdisc_ops pfifo_qdisc_ops;
extern const struct Qdisc_ops bfifo_qdisc_ops;
extern const struct Qdisc_ops pfifo_head_drop_qdisc_ops;
extern const struct Qdisc_ops mq_qdisc_ops;
extern const struct Qdisc_ops blackhole_qdisc_ops;
// The kind new transmit queues get (the default-qdisc setting).
const struct Qdisc_ops *qdisc_default_ops(void);

// The registry of kinds: 0, -EEXIST for a taken name, -EINVAL for an
// inconsistent kind; unregistering an unknown one -ENOENT.
int register_qdisc(const struct Qdisc_ops *qops);
int unregister_qdisc(const struct Qdisc_ops *qops);
// The kind named by a TCA_KIND attribute with its module held, or null.
const struct Qdisc_ops *qdisc_lookup_ops(struct nlattr *kind);
// A device's qdisc by handle (0 finds none), and the child of a class.
struct Qdisc *qdisc_lookup(struct net_device *dev, u32 handle);
struct Qdisc *qdisc_lookup_rcu(struct net_device *dev, u32 handle);
struct Qdisc *qdisc_leaf(struct Qdisc *p, u32 classid);
void qdisc_hash_add(struct Qdisc *q, bool invisible);
void qdisc_hash_del(struct Qdisc *q);
void qdisc_refcount_inc(struct Qdisc *q);
void qdisc_offload_graft_helper(struct net_device *dev, struct Qdisc *sch, struct Qdisc *new_, struct Qdisc *old,
				int type, void *type_data, struct netlink_ext_ack *extack);
int qdisc_offload_dump_helper(struct Qdisc *sch, int type, void *type_data);
spinlock_t *qdisc_root_sleeping_lock(const struct Qdisc *qdisc);
const unsigned int *qdisc_root_sleeping_running(const struct Qdisc *qdisc);
// Tells the ancestors of sch that it lost n packets of len bytes.
void qdisc_tree_reduce_backlog(struct Qdisc *sch, int n, int len);
// Warns once that a qdisc held packets but gave none.
void qdisc_warn_nonwc(const char *txt, struct Qdisc *qdisc);
// Class hashes: 0 or -ENOMEM; growing fails quietly (the table keeps
// its size).
int qdisc_class_hash_init(struct Qdisc_class_hash *clhash);
void qdisc_class_hash_grow(struct Qdisc *sch, struct Qdisc_class_hash *clhash);
void qdisc_class_hash_insert(struct Qdisc_class_hash *clhash, struct Qdisc_class_common *cl);
void qdisc_class_hash_remove(struct Qdisc_class_hash *clhash, struct Qdisc_class_common *cl);
void qdisc_class_hash_destroy(struct Qdisc_class_hash *clhash);
// The attributes of traffic-control requests (TCA_*).
extern const struct nla_policy *const rtm_tca_policy;
// Qdisc requests of routing netlink (RTM_NEWQDISC, RTM_DELQDISC with
// RTM_GETQDISC) and their dump.
int tc_modify_qdisc(struct sk_buff *skb, struct nlmsghdr *n, struct netlink_ext_ack *extack);
int tc_get_qdisc(struct sk_buff *skb, struct nlmsghdr *n, struct netlink_ext_ack *extack);
int tc_dump_qdisc(struct sk_buff *skb, struct netlink_callback *cb);
// Class requests of routing netlink (RTM_NEWTCLASS, _DELTCLASS,
// _GETTCLASS) and their dump.
int tc_ctl_tclass(struct sk_buff *skb, struct nlmsghdr *n, struct netlink_ext_ack *extack);
int tc_dump_tclass(struct sk_buff *skb, struct netlink_callback *cb);
// Start-up: the registry's built-in kinds and the qdisc requests; the
// blackhole kind.
int pktsched_init(void);
int blackhole_init(void);

// The fifo kinds' helpers: a new limit through the kind's change (0 for
// other kinds), and a fifo child of sch with handle (sch major):1.
int fifo_set_limit(struct Qdisc *q, unsigned int limit);
struct Qdisc *fifo_create_dflt(struct Qdisc *sch, const struct Qdisc_ops *ops, unsigned int limit,
			       struct netlink_ext_ack *extack);

// Objects: allocation (an error pointer), creation with the kind's
// initialisation (NULL on failure), references, reset and release.
struct Qdisc *qdisc_alloc(struct netdev_queue *dev_queue, const struct Qdisc_ops *ops, struct netlink_ext_ack *extack);
struct Qdisc *qdisc_create_dflt(struct netdev_queue *dev_queue, const struct Qdisc_ops *ops, u32 parentid,
				struct netlink_ext_ack *extack);
void qdisc_put(struct Qdisc *qdisc);
void qdisc_put_unlocked(struct Qdisc *qdisc);
void qdisc_reset(struct Qdisc *qdisc);
void qdisc_free(struct Qdisc *qdisc);
int noop_enqueue(struct sk_buff *skb, struct Qdisc *qdisc, struct sk_buff **to_free);
struct sk_buff *noop_dequeue(struct Qdisc *qdisc);
int noqueue_init(struct Qdisc *qdisc, struct nlattr *opt, struct netlink_ext_ack *extack);

// The transmit run.
void qdisc_run_end(struct Qdisc *q);
void __qdisc_run(struct Qdisc *q);
bool sch_direct_xmit(struct sk_buff *skb, struct Qdisc *q, struct net_device *dev, struct netdev_queue *txq,
		     spinlock_t *root_lock, bool validate);
void dev_requeue_skb(struct sk_buff *skb, struct Qdisc *q);
void qdisc_maybe_clear_missed(struct Qdisc *q, const struct netdev_queue *txq);

// Activation of a device's queues and the transmit watchdog.
void dev_init_scheduler(struct net_device *dev);
void dev_activate(struct net_device *dev);
void dev_deactivate(struct net_device *dev);
void dev_deactivate_many(struct list_head *head);
void dev_shutdown(struct net_device *dev);
struct Qdisc *dev_graft_qdisc(struct netdev_queue *dev_queue, struct Qdisc *qdisc);
void dev_qdisc_change_real_num_tx(struct net_device *dev, unsigned int new_real_tx);
int dev_qdisc_change_tx_queue_len(struct net_device *dev);
void __netdev_watchdog_up(struct net_device *dev);
unsigned long dev_trans_start(struct net_device *dev);
void netif_tx_lock(struct net_device *dev);
void netif_tx_unlock(struct net_device *dev);

// Mini qdisc pairs of ingress-type kinds: counters from the qdisc, the
// filter block, and publishing a new filter list in *p_miniq (NULL
// unpublishes); the swap waits for earlier RCU callbacks, so it sleeps.
void mini_qdisc_pair_init(struct mini_Qdisc_pair *miniqp, struct Qdisc *qdisc, struct mini_Qdisc **p_miniq);
void mini_qdisc_pair_block_init(struct mini_Qdisc_pair *miniqp, struct tcf_block *block);
void mini_qdisc_pair_swap(struct mini_Qdisc_pair *miniqp, struct tcf_proto *tp_head);

__END_DECLS

inline void qdisc_run(struct Qdisc *q)
{
	if (qdisc_run_begin(q)) {
		__qdisc_run(q);
		qdisc_run_end(q);
	}
}
