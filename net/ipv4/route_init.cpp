// The route layer's start-up, its settings ("net/ipv4/route": the global
// keys of the initial namespace, and "flush" in every namespace) and its
// /proc files (rt_cache, stat/rt_cache, rt_acct).
#include <ovrin/route.h>

#include <ovrin/errno.h>
#include <ovrin/inetdevice.h>
#include <ovrin/init.h>
#include <ovrin/ip.h>
#include <ovrin/ip_fib.h>
#include <ovrin/jiffies.h>
#include <ovrin/net_namespace.h>
#include <ovrin/panic.h>
#include <ovrin/percpu.h>
#include <ovrin/printk.h>
#include <ovrin/proc_net.h>
#include <ovrin/rtnetlink.h>
#include <ovrin/seq_file.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/sysctl.h>
#include <ovrin/xfrm.h>
#include <uapi/ovrin/socket.h>

extern "C" {
// Kept for the settings files only: IPv4 route entries are never
// collected.
constinit int ip_rt_max_size = 0;
constinit int ip_rt_gc_min_interval = 0;
constinit int ip_rt_gc_interval = 0;
constinit int ip_rt_gc_elasticity = 0;
constinit int ip_rt_min_advmss = 0;
constinit struct ip_rt_acct __percpu *ip_rt_acct = nullptr;
}

namespace {

constinit const int min_pmtu_floor = 68;

#define ROUTE_INT(name, var, handler)                                                                          \
	{                                                                                                      \
		.procname = name, .data = &(var), .maxlen = sizeof(int), .mode = 0644, .proc_handler = handler \
	}

// The global keys: read-only rows, the registry never writes them.
constinit const struct ctl_table route_table[] = {
	ROUTE_INT("gc_thresh", ipv4_dst_ops.gc_thresh, proc_dointvec),
	ROUTE_INT("max_size", ip_rt_max_size, proc_dointvec),
	ROUTE_INT("gc_min_interval", ip_rt_gc_min_interval, proc_dointvec_jiffies),
	ROUTE_INT("gc_min_interval_ms", ip_rt_gc_min_interval, proc_dointvec_ms_jiffies),
	ROUTE_INT("gc_timeout", ip_rt_gc_timeout, proc_dointvec_jiffies),
	ROUTE_INT("gc_interval", ip_rt_gc_interval, proc_dointvec_jiffies),
	ROUTE_INT("redirect_load", ip_rt_redirect_load, proc_dointvec),
	ROUTE_INT("redirect_number", ip_rt_redirect_number, proc_dointvec),
	ROUTE_INT("redirect_silence", ip_rt_redirect_silence, proc_dointvec),
	ROUTE_INT("error_cost", ip_rt_error_cost, proc_dointvec),
	ROUTE_INT("error_burst", ip_rt_error_burst, proc_dointvec),
	ROUTE_INT("gc_elasticity", ip_rt_gc_elasticity, proc_dointvec),
	ROUTE_INT("mtu_expires", ip_rt_mtu_expires, proc_dointvec_jiffies),
	{.procname = "min_pmtu",
	 .data = &ip_rt_min_pmtu,
	 .maxlen = sizeof(int),
	 .mode = 0644,
	 .proc_handler = proc_dointvec_minmax,
	 .extra1 = const_cast<int *>(&min_pmtu_floor)},
	ROUTE_INT("min_adv_mss", ip_rt_min_advmss, proc_dointvec),
	{},
};

#undef ROUTE_INT

// Writing anything flushes the namespace's entries and exceptions;
// there is nothing to read.
int route_flush(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	if (!write)
		return -EINVAL;
	struct net *net = static_cast<struct net *>(table->extra1);
	rt_cache_flush(net);
	fnhe_genid_bump(net);
	return 0;
}

// The initial namespace's "flush"; other namespaces get a copy naming
// themselves.
constinit const struct ctl_table flush_table[] = {
	{.procname = "flush", .maxlen = sizeof(int), .mode = 0200, .proc_handler = route_flush, .extra1 = &init_net},
	{},
};

int rt_cache_show(struct seq_file *seq, void *v)
{
	seq_printf(
		seq, "%-127s\n",
		"Iface\tDestination\tGateway \tFlags\t\tRefCnt\tUse\tMetric\tSource\t\tMTU\tWindow\tIRTT\tTOS\tHHRef\t"
		"HHUptod\tSpecDst");
	return 0;
}

int rt_cache_stat_show(struct seq_file *seq, void *v)
{
	seq_puts(seq, "entries  in_hit in_slow_tot in_slow_mc in_no_route in_brd in_martian_dst in_martian_src  "
		      "out_hit out_slow_tot out_slow_mc  gc_total gc_ignored gc_goal_miss gc_dst_overflow "
		      "in_hlist_search out_hlist_search\n");
	int cpu;
	for_each_possible_cpu(cpu) {
		const struct rt_cache_stat *st = per_cpu_ptr(&rt_cache_stat, cpu);
		seq_printf(seq,
			   "%08x  %08x %08x %08x %08x %08x %08x %08x  %08x %08x %08x %08x %08x %08x %08x %08x "
			   "%08x \n",
			   unsigned(atomic_read(&ipv4_dst_ops.entries)), 0U, st->in_slow_tot, st->in_slow_mc,
			   st->in_no_route, st->in_brd, st->in_martian_dst, st->in_martian_src, 0U, st->out_slow_tot,
			   st->out_slow_mc, 0U, 0U, 0U, 0U, 0U, 0U);
	}
	return 0;
}

int rt_acct_show(struct seq_file *seq, void *v)
{
	constexpr size_t size = 256 * sizeof(struct ip_rt_acct);
	auto *sum = static_cast<struct ip_rt_acct *>(kzalloc(size, GFP_KERNEL));
	if (!sum)
		return -ENOMEM;
	int cpu;
	for_each_possible_cpu(cpu) {
		const struct ip_rt_acct *acct = per_cpu_ptr(ip_rt_acct, cpu);
		for (int i = 0; i < 256; i++) {
			sum[i].o_bytes += acct[i].o_bytes;
			sum[i].o_packets += acct[i].o_packets;
			sum[i].i_bytes += acct[i].i_bytes;
			sum[i].i_packets += acct[i].i_packets;
		}
	}
	seq_write(seq, sum, size);
	kfree(sum);
	return 0;
}

int ip_rt_do_proc_init(struct net *net)
{
	if (!proc_create_net_single("rt_cache", 0444, net->proc_net, rt_cache_show, nullptr))
		return -ENOMEM;
	if (!proc_create_net_single("rt_cache", 0444, net->proc_net_stat, rt_cache_stat_show, nullptr))
		goto err_stat;
	if (!proc_create_net_single("rt_acct", 0444, net->proc_net, rt_acct_show, nullptr))
		goto err_acct;
	return 0;
err_acct:
	remove_proc_entry("rt_cache", net->proc_net_stat);
err_stat:
	remove_proc_entry("rt_cache", net->proc_net);
	return -ENOMEM;
}

void ip_rt_do_proc_exit(struct net *net)
{
	remove_proc_entry("rt_cache", net->proc_net_stat);
	remove_proc_entry("rt_cache", net->proc_net);
	remove_proc_entry("rt_acct", net->proc_net);
}

int sysctl_route_net_init(struct net *net)
{
	struct ctl_table *tbl = const_cast<struct ctl_table *>(flush_table);
	if (!net_eq(net, &init_net)) {
		tbl = static_cast<struct ctl_table *>(kmemdup(flush_table, sizeof flush_table, GFP_KERNEL));
		if (!tbl)
			return -ENOMEM;
		tbl[0].extra1 = net;
	}
	net->ipv4.route_hdr = register_net_sysctl(net, "net/ipv4/route", tbl);
	if (!net->ipv4.route_hdr) {
		if (tbl != flush_table)
			kfree(tbl);
		return -ENOMEM;
	}
	return 0;
}

void sysctl_route_net_exit(struct net *net)
{
	struct ctl_table *tbl = net->ipv4.route_hdr->ctl_table_arg;
	unregister_net_sysctl_table(net->ipv4.route_hdr);
	net->ipv4.route_hdr = nullptr;
	if (tbl != flush_table)
		kfree(tbl);
}

int rt_genid_net_init(struct net *net)
{
	rt_genid_init(net);
	return 0;
}

// Hooks set at start-up: zero until then, they stay out of initialised
// data.
constinit struct pernet_operations ip_rt_proc_ops = {};
constinit struct pernet_operations sysctl_route_ops = {};
constinit struct pernet_operations rt_genid_ops = {};

} // namespace

extern "C" int __init ip_rt_init(void)
{
	ip_rt_redirect_number = 9;
	ip_rt_redirect_load = HZ / 50;
	ip_rt_redirect_silence = (HZ / 50) << (9 + 1);
	ip_rt_error_cost = HZ;
	ip_rt_error_burst = 5 * HZ;
	ip_rt_gc_min_interval = HZ / 2;
	ip_rt_gc_interval = 60 * HZ;
	ip_rt_gc_elasticity = 8;
	ip_rt_min_advmss = IP_RT_MIN_ADVMSS;

	ip_idents_init();

	spin_lock_init(&rt_uncached_list.lock);
	INIT_LIST_HEAD(&rt_uncached_list.head);

	ip_rt_acct = static_cast<struct ip_rt_acct __percpu *>(
		__alloc_percpu(256 * sizeof(struct ip_rt_acct), alignof(struct ip_rt_acct)));
	if (!ip_rt_acct)
		panic("IP: failed to allocate ip_rt_acct\n");

	ipv4_dst_ops.kmem_cachep =
		kmem_cache_create("ip_dst_cache", sizeof(struct rtable), 0, SLAB_HWCACHE_ALIGN | SLAB_PANIC, nullptr);
	ipv4_dst_blackhole_ops.kmem_cachep = ipv4_dst_ops.kmem_cachep;
	atomic_set(&ipv4_dst_ops.entries, 0);
	atomic_set(&ipv4_dst_blackhole_ops.entries, 0);
	ipv4_dst_ops.gc_thresh = ~0U;
	ip_rt_max_size = INT_MAX;

	devinet_init();
	ip_fib_init();

	ip_rt_proc_ops.init = ip_rt_do_proc_init;
	ip_rt_proc_ops.exit = ip_rt_do_proc_exit;
	if (register_pernet_subsys(&ip_rt_proc_ops))
		pr_err("IPv4: Unable to create route proc files\n");
	xfrm_init();
	xfrm4_init();

	rtnl_register(PF_INET, RTM_GETROUTE, inet_rtm_getroute, nullptr, RTNL_FLAG_DOIT_UNLOCKED);

	sysctl_route_ops.init = sysctl_route_net_init;
	sysctl_route_ops.exit = sysctl_route_net_exit;
	register_pernet_subsys(&sysctl_route_ops);
	rt_genid_ops.init = rt_genid_net_init;
	register_pernet_subsys(&rt_genid_ops);
	return 0;
}

extern "C" int __init ip_static_sysctl_init(void)
{
	register_net_sysctl(&init_net, "net/ipv4/route", const_cast<struct ctl_table *>(route_table));
	return 0;
}
