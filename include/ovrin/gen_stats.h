// Statistics of qdiscs, classes and actions as netlink dumps write them
// (a nested record and, at the same time, the legacy flat forms), and
// the rate estimator that turns byte and packet counters into moving
// averages per second.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/percpu.h>
#include <ovrin/rcupdate.h>
#include <ovrin/seqlock.h>
#include <ovrin/spinlock.h>
#include <ovrin/timer.h>
#include <ovrin/types.h>
#include <uapi/ovrin/pkt_sched.h>

struct sk_buff;
struct nlattr;
struct gnet_stats_basic_packed;
struct gnet_stats_basic_cpu;
struct gnet_stats_queue;

// One dump in progress: tail is the open nested attribute (null without
// one), tc_stats the legacy record being collected.
struct gnet_dump {
	spinlock_t *lock;
	struct sk_buff *skb;
	struct nlattr *tail;
	int compat_tc_stats;
	int compat_xstats;
	int padattr;
	void *xstats;
	int xstats_len;
	struct tc_stats tc_stats;
};

// An installed estimator: averages scaled by 256, guarded by seq; the
// counters it watches are read under stats_lock (when given) against
// the owner's running counter (odd while a writer is at work).
struct net_rate_estimator {
	struct gnet_stats_basic_packed *bstats;
	spinlock_t *stats_lock;
	const unsigned int *running;
	struct gnet_stats_basic_cpu __percpu *cpu_bstats;
	u8 ewma_log;
	u8 intvl_log;
	seqcount_t seq;
	u64 last_packets;
	u64 last_bytes;
	u64 avpps;
	u64 avbps;
	unsigned long next_jiffies;
	struct timer_list timer;
	struct callback_head rcu;
};

// The estimator's base period in jiffies (about a quarter second).
#define GEN_ESTIMATOR_BASE_TICKS 62

__BEGIN_DECLS

// A dump: start, copies, finish; every step answers 0 or -1 (no room:
// the lock is released and the caller trims its message).
int gnet_stats_start_copy_compat(struct sk_buff *skb, int type, int tc_stats_type, int xstats_type, spinlock_t *lock,
				 struct gnet_dump *d, int padattr);
int gnet_stats_start_copy(struct sk_buff *skb, int type, spinlock_t *lock, struct gnet_dump *d, int padattr);
int gnet_stats_copy_basic(const unsigned int *running, struct gnet_dump *d, struct gnet_stats_basic_cpu __percpu *cpu,
			  const struct gnet_stats_basic_packed *b);
int gnet_stats_copy_basic_hw(const unsigned int *running, struct gnet_dump *d,
			     struct gnet_stats_basic_cpu __percpu *cpu, const struct gnet_stats_basic_packed *b);
int gnet_stats_copy_rate_est(struct gnet_dump *d, struct net_rate_estimator **rate_est);
int gnet_stats_copy_queue(struct gnet_dump *d, struct gnet_stats_queue __percpu *cpu_q,
			  const struct gnet_stats_queue *q, u32 qlen);
int gnet_stats_copy_app(struct gnet_dump *d, const void *st, int len);
int gnet_stats_finish_copy(struct gnet_dump *d);
void __gnet_stats_copy_basic(const unsigned int *running, struct gnet_stats_basic_packed *bstats,
			     struct gnet_stats_basic_cpu __percpu *cpu, const struct gnet_stats_basic_packed *b);
void __gnet_stats_copy_queue(struct gnet_stats_queue *qstats, const struct gnet_stats_queue __percpu *cpu_q,
			     const struct gnet_stats_queue *q, u32 qlen);

// Estimators: 0, -EINVAL for a malformed TCA_RATE, -ENOBUFS.
int gen_new_estimator(struct gnet_stats_basic_packed *bstats, struct gnet_stats_basic_cpu __percpu *cpu_bstats,
		      struct net_rate_estimator **rate_est, spinlock_t *lock, const unsigned int *running,
		      struct nlattr *opt);
int gen_replace_estimator(struct gnet_stats_basic_packed *bstats, struct gnet_stats_basic_cpu __percpu *cpu_bstats,
			  struct net_rate_estimator **rate_est, spinlock_t *lock, const unsigned int *running,
			  struct nlattr *opt);
void gen_kill_estimator(struct net_rate_estimator **rate_est);
bool gen_estimator_active(struct net_rate_estimator **rate_est);
bool gen_estimator_read(struct net_rate_estimator **rate_est, u64 *bps, u64 *pps);

__END_DECLS
