// What shaping kinds share: rate tables and size tables (kept once per
// content and counted), rates turned into a multiplier and shift, the
// scheduling length a size table gives a packet, the watchdog that
// reschedules a qdisc at a given time, and /proc/net/psched.
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/ktime.h>
#include <ovrin/math.h>
#include <ovrin/math64.h>
#include <ovrin/netlink.h>
#include <ovrin/net_namespace.h>
#include <ovrin/pkt_sched.h>
#include <ovrin/printk.h>
#include <ovrin/proc_fs.h>
#include <ovrin/proc_net.h>
#include <ovrin/sch_generic.h>
#include <ovrin/seq_file.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/time64.h>

namespace {

// Rate tables, newest first; size tables, oldest first (both under the
// routing-netlink lock).
constinit struct qdisc_rate_table *qdisc_rtab_list;
constinit struct list_head qdisc_stab_list;

struct list_head *stab_list()
{
	if (!qdisc_stab_list.next)
		INIT_LIST_HEAD(&qdisc_stab_list);
	return &qdisc_stab_list;
}

// The cell size of ATM: a table whose entries for the two ends of one
// 48-byte cell are equal was computed for ATM framing.
constexpr int ATM_CELL_PAYLOAD = 48;

u8 detect_linklayer(const struct tc_ratespec *r, const u32 *rtab)
{
	int low = roundup(int(r->mpu), ATM_CELL_PAYLOAD);
	int high = low + ATM_CELL_PAYLOAD;
	int cell_low = low >> r->cell_log;
	int cell_high = (high >> r->cell_log) - 1;
	if (r->rate > 100000000 / 8 || rtab[0] == 0) {
		pr_debug("TC linklayer: Giving up ATM detection\n");
		return TC_LINKLAYER_ETHERNET;
	}
	if (cell_high > cell_low && cell_high < 256 && rtab[cell_low] == rtab[cell_high]) {
		pr_debug("TC linklayer: Detected ATM, low(%d)=high(%d)=%u\n", cell_low, cell_high, rtab[cell_high]);
		return TC_LINKLAYER_ATM;
	}
	return TC_LINKLAYER_ETHERNET;
}

constexpr ovrin::policy_table<TCA_STAB_MAX + 1> make_stab_policy()
{
	ovrin::policy_table<TCA_STAB_MAX + 1> t = {};
	t.p[TCA_STAB_BASE] = ovrin::pol(NLA_UNSPEC, sizeof(struct tc_sizespec));
	t.p[TCA_STAB_DATA] = ovrin::pol(NLA_BINARY);
	return t;
}

constexpr ovrin::policy_table<TCA_STAB_MAX + 1> stab_policy_table = make_stab_policy();

void stab_free_rcu(struct callback_head *head)
{
	kfree(container_of(head, struct qdisc_size_table, rcu));
}

enum hrtimer_restart watchdog_expired(struct hrtimer *timer)
{
	struct qdisc_watchdog *wd = container_of(timer, struct qdisc_watchdog, timer);
	rcu_read_lock();
	__netif_schedule(READ_ONCE(wd->qdisc->dev_queue->qdisc));
	rcu_read_unlock();
	return HRTIMER_NORESTART;
}

int psched_show(struct seq_file *seq, void *)
{
	seq_printf(seq, "%08x %08x %08x %08x\n", unsigned(NSEC_PER_USEC), unsigned(64), 1000000U,
		   unsigned(NSEC_PER_SEC / hrtimer_resolution));
	return 0;
}

} // namespace

extern "C" {

struct qdisc_rate_table *qdisc_get_rtab(struct tc_ratespec *r, struct nlattr *tab, struct netlink_ext_ack *extack)
{
	if (!tab || r->rate == 0 || r->cell_log == 0 || r->cell_log >= 32 || nla_len(tab) != TC_RTAB_SIZE) {
		NL_SET_ERR_MSG(extack, "Invalid rate table parameters for searching");
		return nullptr;
	}
	for (struct qdisc_rate_table *rtab = qdisc_rtab_list; rtab; rtab = rtab->next) {
		if (!memcmp(&rtab->rate, r, sizeof *r) && !memcmp(rtab->data, nla_data(tab), TC_RTAB_SIZE)) {
			rtab->refcnt++;
			return rtab;
		}
	}
	auto *rtab = static_cast<struct qdisc_rate_table *>(kmalloc(sizeof(struct qdisc_rate_table), GFP_KERNEL));
	if (!rtab) {
		NL_SET_ERR_MSG(extack, "Failed to allocate new qdisc rate table");
		return nullptr;
	}
	rtab->rate = *r;
	rtab->refcnt = 1;
	memcpy(rtab->data, nla_data(tab), TC_RTAB_SIZE);
	if (r->linklayer == TC_LINKLAYER_UNAWARE)
		r->linklayer = detect_linklayer(r, rtab->data);
	rtab->next = qdisc_rtab_list;
	qdisc_rtab_list = rtab;
	return rtab;
}
EXPORT_SYMBOL(qdisc_get_rtab);

void qdisc_put_rtab(struct qdisc_rate_table *tab)
{
	if (!tab || --tab->refcnt)
		return;
	for (struct qdisc_rate_table **pp = &qdisc_rtab_list; *pp; pp = &(*pp)->next) {
		if (*pp == tab) {
			*pp = tab->next;
			kfree(tab);
			return;
		}
	}
}
EXPORT_SYMBOL(qdisc_put_rtab);

void psched_ratecfg_precompute(struct psched_ratecfg *r, const struct tc_ratespec *conf, u64 rate64)
{
	memset(r, 0, sizeof *r);
	r->overhead = conf->overhead;
	r->mpu = conf->mpu;
	r->rate_bytes_ps = conf->rate > rate64 ? conf->rate : rate64;
	r->linklayer = conf->linklayer & TC_LINKLAYER_MASK;
	r->mult = 1;
	if (!r->rate_bytes_ps)
		return;
	u64 factor = NSEC_PER_SEC;
	for (;;) {
		r->mult = u32(div64_u64(factor, r->rate_bytes_ps));
		if ((r->mult & (1U << 31)) || (factor & (1ULL << 63)))
			break;
		factor <<= 1;
		r->shift++;
	}
}
EXPORT_SYMBOL(psched_ratecfg_precompute);

struct qdisc_size_table *qdisc_get_stab(struct nlattr *opt, struct netlink_ext_ack *extack)
{
	struct nlattr *tb[TCA_STAB_MAX + 1];
	int err = nla_parse_nested_deprecated(tb, TCA_STAB_MAX, opt, stab_policy_table.p, extack);
	if (err < 0)
		return static_cast<struct qdisc_size_table *>(ERR_PTR(err));
	if (!tb[TCA_STAB_BASE]) {
		NL_SET_ERR_MSG(extack, "Size table base attribute is missing");
		return static_cast<struct qdisc_size_table *>(ERR_PTR(-EINVAL));
	}
	const auto *s = static_cast<const struct tc_sizespec *>(nla_data(tb[TCA_STAB_BASE]));
	const u16 *tab = nullptr;
	if (s->tsize > 0) {
		if (!tb[TCA_STAB_DATA]) {
			NL_SET_ERR_MSG(extack, "Size table data attribute is missing");
			return static_cast<struct qdisc_size_table *>(ERR_PTR(-EINVAL));
		}
		tab = static_cast<const u16 *>(nla_data(tb[TCA_STAB_DATA]));
	}
	unsigned int tsize = tab ? unsigned(nla_len(tb[TCA_STAB_DATA])) / sizeof(u16) : 0;
	if (tsize != s->tsize || (!tab && tsize > 0)) {
		NL_SET_ERR_MSG(extack, "Invalid size of size table");
		return static_cast<struct qdisc_size_table *>(ERR_PTR(-EINVAL));
	}
	struct qdisc_size_table *stab;
	list_for_each_entry(stab, stab_list(), list) {
		if (memcmp(&stab->szopts, s, sizeof *s))
			continue;
		if (tsize > 0 && memcmp(stab->data, tab, tsize * sizeof(u16)))
			continue;
		stab->refcnt++;
		return stab;
	}
	if (s->size_log > 30 || s->cell_log > 30) {
		NL_SET_ERR_MSG(extack, "Invalid logarithmic size of size table");
		return static_cast<struct qdisc_size_table *>(ERR_PTR(-EINVAL));
	}
	stab = static_cast<struct qdisc_size_table *>(kmalloc(sizeof *stab + tsize * sizeof(u16), GFP_KERNEL));
	if (!stab)
		return static_cast<struct qdisc_size_table *>(ERR_PTR(-ENOMEM));
	stab->refcnt = 1;
	stab->szopts = *s;
	if (tsize > 0)
		memcpy(stab->data, tab, tsize * sizeof(u16));
	list_add_tail(&stab->list, stab_list());
	return stab;
}
EXPORT_SYMBOL(qdisc_get_stab);

void qdisc_put_stab(struct qdisc_size_table *tab)
{
	if (!tab || --tab->refcnt)
		return;
	list_del(&tab->list);
	call_rcu(&tab->rcu, stab_free_rcu);
}
EXPORT_SYMBOL(qdisc_put_stab);

void __qdisc_calculate_pkt_len(struct sk_buff *skb, const struct qdisc_size_table *stab)
{
	int pkt_len = int(skb->len) + stab->szopts.overhead;
	if (stab->szopts.tsize) {
		int slot = pkt_len + stab->szopts.cell_align;
		if (slot < 0)
			slot = 0;
		slot >>= stab->szopts.cell_log;
		unsigned int tsize = stab->szopts.tsize;
		if (unsigned(slot) < tsize)
			pkt_len = stab->data[slot];
		else
			pkt_len = int(stab->data[tsize - 1] * (unsigned(slot) / tsize) +
				      stab->data[unsigned(slot) % tsize]);
		pkt_len <<= stab->szopts.size_log;
	}
	if (pkt_len < 1)
		pkt_len = 1;
	qdisc_skb_cb(skb)->pkt_len = unsigned(pkt_len);
}
EXPORT_SYMBOL(__qdisc_calculate_pkt_len);

void qdisc_watchdog_init_clockid(struct qdisc_watchdog *wd, struct Qdisc *qdisc, clockid_t clockid)
{
	hrtimer_init(&wd->timer, clockid, HRTIMER_MODE_ABS_PINNED);
	wd->timer.function = watchdog_expired;
	wd->qdisc = qdisc;
}
EXPORT_SYMBOL(qdisc_watchdog_init_clockid);

void qdisc_watchdog_init(struct qdisc_watchdog *wd, struct Qdisc *qdisc)
{
	qdisc_watchdog_init_clockid(wd, qdisc, CLOCK_MONOTONIC);
}
EXPORT_SYMBOL(qdisc_watchdog_init);

void qdisc_watchdog_schedule_range_ns(struct qdisc_watchdog *wd, u64 expires, u64 delta_ns)
{
	const struct Qdisc *root = wd->qdisc->dev_queue->qdisc_sleeping;
	if (test_bit(__QDISC_STATE_DEACTIVATED, &root->state))
		return;
	// An armed expiry already in [expires, expires + delta] will do.
	if (hrtimer_is_queued(&wd->timer) && wd->last_expires - expires <= delta_ns)
		return;
	wd->last_expires = expires;
	hrtimer_start_range_ns(&wd->timer, ns_to_ktime(expires), delta_ns, HRTIMER_MODE_ABS_PINNED);
}
EXPORT_SYMBOL(qdisc_watchdog_schedule_range_ns);

void qdisc_watchdog_cancel(struct qdisc_watchdog *wd)
{
	hrtimer_cancel(&wd->timer);
}
EXPORT_SYMBOL(qdisc_watchdog_cancel);

int psched_net_init(struct net *net)
{
	if (!proc_create_net_single("psched", 0444, net->proc_net, psched_show, nullptr))
		return -ENOMEM;
	return 0;
}

void psched_net_exit(struct net *net)
{
	remove_proc_entry("psched", net->proc_net);
}

} // extern "C"
