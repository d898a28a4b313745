// Stand-in for the action statistics writer until action execution
// keeps its own: the counters an action holds (per-CPU when it has
// them), written into TCA_ACT_STATS; the old filter-dump form writes
// nothing.  Weak, so the real writer replaces it.
#include <ovrin/act_api.h>
#include <ovrin/gen_stats.h>

extern "C" __weak int tcf_action_copy_stats(struct sk_buff *skb, struct tc_action *p, int compat_mode)
{
	if (!p || compat_mode)
		return p ? 0 : -1;
	struct gnet_dump d;
	if (gnet_stats_start_copy(skb, TCA_ACT_STATS, &p->tcfa_lock, &d, TCA_ACT_PAD) < 0)
		return -1;
	if (gnet_stats_copy_basic(nullptr, &d, p->cpu_bstats, &p->tcfa_bstats) < 0 ||
	    gnet_stats_copy_basic_hw(nullptr, &d, p->cpu_bstats_hw, &p->tcfa_bstats_hw) < 0 ||
	    gnet_stats_copy_rate_est(&d, &p->tcfa_rate_est) < 0 ||
	    gnet_stats_copy_queue(&d, p->cpu_qstats, &p->tcfa_qstats, p->tcfa_qstats.qlen) < 0)
		return -1;
	return gnet_stats_finish_copy(&d) < 0 ? -1 : 0;
}
