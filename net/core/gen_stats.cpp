// Statistics dumps: the nested record (basic counters, rate estimate,
// queue counters, the kind's own block) and, collected alongside, the
// flat legacy record and block written when the dump finishes.
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/gen_stats.h>
#include <ovrin/interrupt.h>
#include <ovrin/netlink.h>
#include <ovrin/percpu.h>
#include <ovrin/sch_generic.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>

namespace {

int copy_fail(struct gnet_dump *d)
{
	if (d->lock)
		spin_unlock_bh(d->lock);
	kfree(d->xstats);
	d->xstats = nullptr;
	d->xstats_len = 0;
	return -1;
}

int copy(struct gnet_dump *d, int type, const void *buf, int size, int padattr)
{
	if (nla_put_64bit(d->skb, type, size, buf, padattr))
		return copy_fail(d);
	return 0;
}

int copy_basic(const unsigned int *running, struct gnet_dump *d, struct gnet_stats_basic_cpu __percpu *cpu,
	       const struct gnet_stats_basic_packed *b, int type)
{
	struct gnet_stats_basic_packed bstats = {};
	__gnet_stats_copy_basic(running, &bstats, cpu, b);
	if (d->compat_tc_stats && type == TCA_STATS_BASIC) {
		d->tc_stats.bytes = bstats.bytes;
		d->tc_stats.packets = u32(bstats.packets);
	}
	if (!d->tail)
		return 0;
	struct gnet_stats_basic sb = {};
	sb.bytes = bstats.bytes;
	sb.packets = u32(bstats.packets);
	int res = copy(d, type, &sb, sizeof sb, TCA_STATS_PAD);
	if (res < 0 || sb.packets == bstats.packets)
		return res;
	return copy(d, TCA_STATS_PKT64, &bstats.packets, sizeof bstats.packets, TCA_STATS_PAD);
}

} // namespace

extern "C" {

int gnet_stats_start_copy_compat(struct sk_buff *skb, int type, int tc_stats_type, int xstats_type, spinlock_t *lock,
				 struct gnet_dump *d, int padattr)
{
	memset(d, 0, sizeof *d);
	if (type)
		d->tail = reinterpret_cast<struct nlattr *>(skb_tail_pointer(skb));
	d->skb = skb;
	d->compat_tc_stats = tc_stats_type;
	d->compat_xstats = xstats_type;
	d->padattr = padattr;
	if (lock) {
		d->lock = lock;
		spin_lock_bh(lock);
	}
	if (d->tail) {
		int ret = copy(d, type, nullptr, 0, padattr);
		// A padding attribute may have come first: the nest is the
		// attribute after it.
		if (ret == 0 && d->tail->nla_type == padattr)
			d->tail = reinterpret_cast<struct nlattr *>(reinterpret_cast<char *>(d->tail) +
								    NLA_ALIGN(d->tail->nla_len));
		return ret;
	}
	return 0;
}
EXPORT_SYMBOL(gnet_stats_start_copy_compat);

int gnet_stats_start_copy(struct sk_buff *skb, int type, spinlock_t *lock, struct gnet_dump *d, int padattr)
{
	return gnet_stats_start_copy_compat(skb, type, 0, 0, lock, d, padattr);
}
EXPORT_SYMBOL(gnet_stats_start_copy);

void __gnet_stats_copy_basic(const unsigned int *running, struct gnet_stats_basic_packed *bstats,
			     struct gnet_stats_basic_cpu __percpu *cpu, const struct gnet_stats_basic_packed *b)
{
	if (cpu) {
		bstats->bytes = 0;
		bstats->packets = 0;
		int i;
		for_each_possible_cpu(i) {
			const struct gnet_stats_basic_cpu *bcpu = per_cpu_ptr(cpu, i);
			bstats->bytes += bcpu->bstats.bytes;
			bstats->packets += bcpu->bstats.packets;
		}
		return;
	}
	unsigned int seq;
	do {
		seq = running ? READ_ONCE(*running) : 0;
		bstats->bytes = b->bytes;
		bstats->packets = b->packets;
	} while (running && ((seq & 1) || READ_ONCE(*running) != seq));
}
EXPORT_SYMBOL(__gnet_stats_copy_basic);

int gnet_stats_copy_basic(const unsigned int *running, struct gnet_dump *d, struct gnet_stats_basic_cpu __percpu *cpu,
			  const struct gnet_stats_basic_packed *b)
{
	return copy_basic(running, d, cpu, b, TCA_STATS_BASIC);
}
EXPORT_SYMBOL(gnet_stats_copy_basic);

int gnet_stats_copy_basic_hw(const unsigned int *running, struct gnet_dump *d,
			     struct gnet_stats_basic_cpu __percpu *cpu, const struct gnet_stats_basic_packed *b)
{
	return copy_basic(running, d, cpu, b, TCA_STATS_BASIC_HW);
}
EXPORT_SYMBOL(gnet_stats_copy_basic_hw);

int gnet_stats_copy_rate_est(struct gnet_dump *d, struct net_rate_estimator **rate_est)
{
	u64 bps, pps;
	if (!gen_estimator_read(rate_est, &bps, &pps))
		return 0;
	struct gnet_stats_rate_est est = {};
	est.bps = u32(bps > 0xFFFFFFFFULL ? 0xFFFFFFFFULL : bps);
	est.pps = u32(pps);
	if (d->compat_tc_stats) {
		d->tc_stats.bps = est.bps;
		d->tc_stats.pps = est.pps;
	}
	if (!d->tail)
		return 0;
	int res = copy(d, TCA_STATS_RATE_EST, &est, sizeof est, TCA_STATS_PAD);
	if (res < 0 || est.bps == bps)
		return res;
	struct gnet_stats_rate_est64 est64 = {bps, pps};
	return copy(d, TCA_STATS_RATE_EST64, &est64, sizeof est64, TCA_STATS_PAD);
}
EXPORT_SYMBOL(gnet_stats_copy_rate_est);

void __gnet_stats_copy_queue(struct gnet_stats_queue *qstats, const struct gnet_stats_queue __percpu *cpu_q,
			     const struct gnet_stats_queue *q, u32 qlen)
{
	memset(qstats, 0, sizeof *qstats);
	if (cpu_q) {
		int i;
		for_each_possible_cpu(i) {
			const struct gnet_stats_queue *qcpu = per_cpu_ptr(cpu_q, i);
			qstats->backlog += qcpu->backlog;
			qstats->drops += qcpu->drops;
			qstats->requeues += qcpu->requeues;
			qstats->overlimits += qcpu->overlimits;
		}
	} else {
		*qstats = *q;
	}
	qstats->qlen = qlen;
}
EXPORT_SYMBOL(__gnet_stats_copy_queue);

int gnet_stats_copy_queue(struct gnet_dump *d, struct gnet_stats_queue __percpu *cpu_q,
			  const struct gnet_stats_queue *q, u32 qlen)
{
	struct gnet_stats_queue qstats;
	__gnet_stats_copy_queue(&qstats, cpu_q, q, qlen);
	if (d->compat_tc_stats) {
		d->tc_stats.drops = qstats.drops;
		d->tc_stats.qlen = qstats.qlen;
		d->tc_stats.backlog = qstats.backlog;
		d->tc_stats.overlimits = qstats.overlimits;
	}
	if (d->tail)
		return copy(d, TCA_STATS_QUEUE, &qstats, sizeof qstats, TCA_STATS_PAD);
	return 0;
}
EXPORT_SYMBOL(gnet_stats_copy_queue);

int gnet_stats_copy_app(struct gnet_dump *d, const void *st, int len)
{
	if (d->compat_xstats) {
		d->xstats = kmemdup(st, size_t(len), GFP_ATOMIC);
		if (!d->xstats)
			return copy_fail(d);
		d->xstats_len = len;
	}
	if (d->tail)
		return copy(d, TCA_STATS_APP, st, len, TCA_STATS_PAD);
	return 0;
}
EXPORT_SYMBOL(gnet_stats_copy_app);

int gnet_stats_finish_copy(struct gnet_dump *d)
{
	if (d->tail)
		d->tail->nla_len = u16(skb_tail_pointer(d->skb) - reinterpret_cast<unsigned char *>(d->tail));
	if (d->compat_tc_stats && copy(d, d->compat_tc_stats, &d->tc_stats, sizeof d->tc_stats, d->padattr) < 0)
		return -1;
	if (d->compat_xstats && d->xstats && copy(d, d->compat_xstats, d->xstats, d->xstats_len, d->padattr) < 0)
		return -1;
	if (d->lock)
		spin_unlock_bh(d->lock);
	kfree(d->xstats);
	d->xstats = nullptr;
	d->xstats_len = 0;
	return 0;
}
EXPORT_SYMBOL(gnet_stats_finish_copy);

} // extern "C"
