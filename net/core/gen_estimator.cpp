// Rate estimators: a timer per estimator samples the watched byte and
// packet counters every 2^(interval + 2) quarter seconds and keeps
// exponentially weighted averages per second, scaled by 256.
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/gen_stats.h>
#include <ovrin/interrupt.h>
#include <ovrin/jiffies.h>
#include <ovrin/netlink.h>
#include <ovrin/rcupdate.h>
#include <ovrin/sch_generic.h>
#include <ovrin/slab.h>

namespace {

void fetch(const struct net_rate_estimator *est, struct gnet_stats_basic_packed *b)
{
	if (est->stats_lock)
		spin_lock(est->stats_lock);
	__gnet_stats_copy_basic(est->running, b, est->cpu_bstats, est->bstats);
	if (est->stats_lock)
		spin_unlock(est->stats_lock);
}

void est_timer(struct timer_list *t)
{
	struct net_rate_estimator *est = from_timer(est, t, timer);
	struct gnet_stats_basic_packed b;
	fetch(est, &b);
	unsigned int shift = 10U - est->intvl_log;
	u64 brate = ((b.bytes - est->last_bytes) << shift) >> est->ewma_log;
	brate -= est->avbps >> est->ewma_log;
	u64 rate = ((b.packets - est->last_packets) << shift) >> est->ewma_log;
	rate -= est->avpps >> est->ewma_log;
	write_seqcount_begin(&est->seq);
	est->avbps += brate;
	est->avpps += rate;
	write_seqcount_end(&est->seq);
	est->last_bytes = b.bytes;
	est->last_packets = b.packets;
	est->next_jiffies += static_cast<unsigned long>(GEN_ESTIMATOR_BASE_TICKS) << est->intvl_log;
	if (long(jiffies - est->next_jiffies) >= 0)
		est->next_jiffies = jiffies + 1;
	mod_timer(&est->timer, est->next_jiffies);
}

void est_free_rcu(struct callback_head *head)
{
	kfree(container_of(head, struct net_rate_estimator, rcu));
}

} // namespace

extern "C" {

int gen_new_estimator(struct gnet_stats_basic_packed *bstats, struct gnet_stats_basic_cpu __percpu *cpu_bstats,
		      struct net_rate_estimator **rate_est, spinlock_t *lock, const unsigned int *running,
		      struct nlattr *opt)
{
	if (nla_len(opt) < int(sizeof(struct tc_estimator)))
		return -EINVAL;
	const auto *parm = static_cast<const struct tc_estimator *>(nla_data(opt));
	if (parm->interval < -2 || parm->interval > 3)
		return -EINVAL;
	if (parm->ewma_log == 0 || parm->ewma_log >= 31)
		return -EINVAL;
	auto *est = static_cast<struct net_rate_estimator *>(kzalloc(sizeof(struct net_rate_estimator), GFP_KERNEL));
	if (!est)
		return -ENOBUFS;
	est->intvl_log = u8(parm->interval + 2);
	est->bstats = bstats;
	est->stats_lock = lock;
	est->running = running;
	est->ewma_log = parm->ewma_log;
	est->cpu_bstats = cpu_bstats;
	struct gnet_stats_basic_packed b;
	if (lock)
		local_bh_disable();
	fetch(est, &b);
	if (lock)
		local_bh_enable();
	est->last_bytes = b.bytes;
	est->last_packets = b.packets;
	if (lock)
		spin_lock_bh(lock);
	struct net_rate_estimator *old = *rate_est;
	if (old) {
		timer_delete_sync(&old->timer);
		est->avbps = old->avbps;
		est->avpps = old->avpps;
	}
	est->next_jiffies = jiffies + (static_cast<unsigned long>(GEN_ESTIMATOR_BASE_TICKS) << est->intvl_log);
	timer_setup(&est->timer, est_timer, 0);
	mod_timer(&est->timer, est->next_jiffies);
	WRITE_ONCE(*rate_est, est);
	if (lock)
		spin_unlock_bh(lock);
	if (old)
		call_rcu(&old->rcu, est_free_rcu);
	return 0;
}
EXPORT_SYMBOL(gen_new_estimator);

int gen_replace_estimator(struct gnet_stats_basic_packed *bstats, struct gnet_stats_basic_cpu __percpu *cpu_bstats,
			  struct net_rate_estimator **rate_est, spinlock_t *lock, const unsigned int *running,
			  struct nlattr *opt)
{
	return gen_new_estimator(bstats, cpu_bstats, rate_est, lock, running, opt);
}
EXPORT_SYMBOL(gen_replace_estimator);

void gen_kill_estimator(struct net_rate_estimator **rate_est)
{
	struct net_rate_estimator *est = xchg(rate_est, nullptr);
	if (!est)
		return;
	timer_delete_sync(&est->timer);
	call_rcu(&est->rcu, est_free_rcu);
}
EXPORT_SYMBOL(gen_kill_estimator);

bool gen_estimator_active(struct net_rate_estimator **rate_est)
{
	return READ_ONCE(*rate_est) != nullptr;
}
EXPORT_SYMBOL(gen_estimator_active);

bool gen_estimator_read(struct net_rate_estimator **rate_est, u64 *bps, u64 *pps)
{
	const struct net_rate_estimator *est = READ_ONCE(*rate_est);
	if (!est)
		return false;
	unsigned int seq;
	do {
		seq = read_seqcount_begin(&est->seq);
		*bps = est->avbps >> 8;
		*pps = est->avpps >> 8;
	} while (read_seqcount_retry(&est->seq, seq));
	return true;
}
EXPORT_SYMBOL(gen_estimator_read);

} // extern "C"
