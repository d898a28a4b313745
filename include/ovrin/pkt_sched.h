// Packet scheduling, as the network core reaches it: the kind of queueing
// discipline new transmit queues get, and the scheduler's record at the
// start of a queued packet's control block.  The qdiscs themselves are
// in <ovrin/sch_generic.h>.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/skbuff.h>
#include <ovrin/types.h>

struct qdisc_skb_cb {
	// What the packet counts for in byte accounting.
	unsigned int pkt_len;
	u16 slave_dev_queue_mapping;
	u16 tc_classid;
	// Scratch room of the queueing kinds and of classifier programs.
	unsigned char data[20];
	u16 mru;
};

static_assert(sizeof(struct qdisc_skb_cb) <= sizeof(static_cast<struct sk_buff *>(nullptr)->cb));

inline struct qdisc_skb_cb *qdisc_skb_cb(const struct sk_buff *skb)
{
	return reinterpret_cast<struct qdisc_skb_cb *>(const_cast<char *>(skb->cb));
}

__BEGIN_DECLS
// The default kind's name into buf (at most len bytes with the NUL).
void qdisc_get_default(char *buf, size_t len);
// Makes the kind of that name the default: 0, -EPERM without
// CAP_NET_ADMIN, -ENOENT when no such kind exists.
int qdisc_set_default(const char *name);
__END_DECLS

#include <ovrin/hrtimer.h>
#include <ovrin/rcupdate.h>
#include <uapi/ovrin/pkt_sched.h>

struct nlattr;
struct netlink_ext_ack;
struct Qdisc;
struct net;

// A rate table user space computed (transmission times of the sizes
// 0 .. 255 cells), shared by every qdisc that asks for equal contents.
struct qdisc_rate_table {
	struct tc_ratespec rate;
	u32 data[256];
	struct qdisc_rate_table *next;
	int refcnt;
};

// A rate as a multiplier and shift: (len * mult) >> shift nanoseconds.
struct psched_ratecfg {
	u64 rate_bytes_ps;
	u32 mult;
	u16 overhead;
	u16 mpu;
	u8 linklayer;
	u8 shift;
};

// A size table: packet lengths to scheduling lengths, shared by content;
// freed after a grace period (the transmit path reads it unlocked).
struct qdisc_size_table {
	struct callback_head rcu;
	struct list_head list;
	struct tc_sizespec szopts;
	int refcnt;
	u16 data[];
};

// Reschedules a qdisc at a time given in nanoseconds.
struct qdisc_watchdog {
	u64 last_expires;
	struct hrtimer timer;
	struct Qdisc *qdisc;
};

__BEGIN_DECLS
struct qdisc_rate_table *qdisc_get_rtab(struct tc_ratespec *r, struct nlattr *tab, struct netlink_ext_ack *extack);
void qdisc_put_rtab(struct qdisc_rate_table *tab);
void psched_ratecfg_precompute(struct psched_ratecfg *r, const struct tc_ratespec *conf, u64 rate64);
struct qdisc_size_table *qdisc_get_stab(struct nlattr *opt, struct netlink_ext_ack *extack);
void qdisc_put_stab(struct qdisc_size_table *tab);
void __qdisc_calculate_pkt_len(struct sk_buff *skb, const struct qdisc_size_table *stab);
void qdisc_watchdog_init_clockid(struct qdisc_watchdog *wd, struct Qdisc *qdisc, clockid_t clockid);
void qdisc_watchdog_init(struct qdisc_watchdog *wd, struct Qdisc *qdisc);
void qdisc_watchdog_schedule_range_ns(struct qdisc_watchdog *wd, u64 expires, u64 delta_ns);
void qdisc_watchdog_cancel(struct qdisc_watchdog *wd);
// /proc/net/psched of a namespace: 0 or -ENOMEM.
int psched_net_init(struct net *net);
void psched_net_exit(struct net *net);
__END_DECLS

inline void qdisc_watchdog_schedule_ns(struct qdisc_watchdog *wd, u64 expires)
{
	qdisc_watchdog_schedule_range_ns(wd, expires, 0);
}
