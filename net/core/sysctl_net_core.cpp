// The network core's settings, /proc/sys/net/core: each namespace's
// largest listen backlog, and the initial namespace's socket buffer and option-memory limits, the backlog and
// transmit quotas, busy polling, the default queueing discipline, the
// routing trie's free batch and where new namespaces take their IPv4
// device defaults from.  A value written out of range is refused
// (-EINVAL) and the old one kept.
#include <ovrin/busy_poll.h>
#include <ovrin/cred.h>
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/net.h>
#include <ovrin/net_namespace.h>
#include <ovrin/netdevice.h>
#include <ovrin/pkt_sched.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/sysctl.h>

extern "C" {

constinit int sysctl_wmem_max = SK_WMEM_MAX;
constinit int sysctl_rmem_max = SK_RMEM_MAX;
constinit int sysctl_wmem_default = SK_WMEM_MAX;
constinit int sysctl_rmem_default = SK_RMEM_MAX;
constinit int sysctl_optmem_max = 10240;
constinit int sysctl_max_skb_frags = MAX_SKB_FRAGS;
constinit int netdev_max_backlog = 1000;
constinit int weight_p = 64;
constinit int dev_weight_tx_bias = 1;
constinit int dev_tx_weight = 64;
constinit unsigned int sysctl_fib_sync_mem = 512 * 1024;
constinit int sysctl_devconf_inherit_init_net = 0;
constinit unsigned int sysctl_net_busy_poll = 0;

} // extern "C"

namespace {

constinit const int min_sndbuf = SOCK_MIN_SNDBUF;
constinit const int min_rcvbuf = SOCK_MIN_RCVBUF;
constinit const int max_skb_frags = MAX_SKB_FRAGS;
constinit const int three = 3;
constinit const int fib_sync_mem_min = 64 * 1024;
constinit const int fib_sync_mem_max = 64 * 1024 * 1024;

// Either factor of the transmit quota written: the quota follows.
int proc_do_dev_weight(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	int ret = proc_dointvec(table, write, buffer, lenp, ppos);
	if (ret)
		return ret;
	dev_tx_weight = weight_p * dev_weight_tx_bias;
	return 0;
}

// The kind's name goes through the packet scheduler, which checks the
// writer and the name.
int set_default_qdisc(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	char id[IFNAMSIZ] = {};
	struct ctl_table tbl = {
		.data = id,
		.maxlen = IFNAMSIZ,
	};
	if (!write)
		qdisc_get_default(id, IFNAMSIZ);
	int ret = proc_dostring(&tbl, write, buffer, lenp, ppos);
	if (write && ret == 0)
		ret = qdisc_set_default(id);
	return ret;
}

constinit struct ctl_table net_core_table[] = {
	{
		.procname = "wmem_max",
		.data = &sysctl_wmem_max,
		.maxlen = sizeof(int),
		.mode = 0644,
		.proc_handler = proc_dointvec_minmax,
		.extra1 = const_cast<int *>(&min_sndbuf),
	},
	{
		.procname = "rmem_max",
		.data = &sysctl_rmem_max,
		.maxlen = sizeof(int),
		.mode = 0644,
		.proc_handler = proc_dointvec_minmax,
		.extra1 = const_cast<int *>(&min_rcvbuf),
	},
	{
		.procname = "wmem_default",
		.data = &sysctl_wmem_default,
		.maxlen = sizeof(int),
		.mode = 0644,
		.proc_handler = proc_dointvec_minmax,
		.extra1 = const_cast<int *>(&min_sndbuf),
	},
	{
		.procname = "rmem_default",
		.data = &sysctl_rmem_default,
		.maxlen = sizeof(int),
		.mode = 0644,
		.proc_handler = proc_dointvec_minmax,
		.extra1 = const_cast<int *>(&min_rcvbuf),
	},
	{
		.procname = "dev_weight",
		.data = &weight_p,
		.maxlen = sizeof(int),
		.mode = 0644,
		.proc_handler = proc_do_dev_weight,
	},
	{
		.procname = "dev_weight_tx_bias",
		.data = &dev_weight_tx_bias,
		.maxlen = sizeof(int),
		.mode = 0644,
		.proc_handler = proc_do_dev_weight,
	},
	{
		.procname = "netdev_max_backlog",
		.data = &netdev_max_backlog,
		.maxlen = sizeof(int),
		.mode = 0644,
		.proc_handler = proc_dointvec,
	},
	{
		.procname = "default_qdisc",
		.maxlen = IFNAMSIZ,
		.mode = 0644,
		.proc_handler = set_default_qdisc,
	},
	{
		.procname = "busy_poll",
		.data = &sysctl_net_busy_poll,
		.maxlen = sizeof(unsigned int),
		.mode = 0644,
		.proc_handler = proc_dointvec_minmax,
		.extra1 = SYSCTL_ZERO,
	},
	{
		.procname = "optmem_max",
		.data = &sysctl_optmem_max,
		.maxlen = sizeof(int),
		.mode = 0644,
		.proc_handler = proc_dointvec,
	},
	{
		.procname = "max_skb_frags",
		.data = &sysctl_max_skb_frags,
		.maxlen = sizeof(int),
		.mode = 0644,
		.proc_handler = proc_dointvec_minmax,
		.extra1 = SYSCTL_ONE,
		.extra2 = const_cast<int *>(&max_skb_frags),
	},
	{
		.procname = "fib_sync_mem",
		.data = &sysctl_fib_sync_mem,
		.maxlen = sizeof(unsigned int),
		.mode = 0644,
		.proc_handler = proc_dointvec_minmax,
		.extra1 = const_cast<int *>(&fib_sync_mem_min),
		.extra2 = const_cast<int *>(&fib_sync_mem_max),
	},
	{
		.procname = "devconf_inherit_init_net",
		.data = &sysctl_devconf_inherit_init_net,
		.maxlen = sizeof(int),
		.mode = 0644,
		.proc_handler = proc_dointvec_minmax,
		.extra1 = SYSCTL_ZERO,
		.extra2 = const_cast<int *>(&three),
	},
	{},
};

// Each namespace's own: a copy pointing at its values, hidden from a
// namespace another user namespace owns (its root is nobody here).
constinit const struct ctl_table netns_core_table[] = {
	{
		.procname = "somaxconn",
		.data = nullptr,
		.maxlen = sizeof(int),
		.mode = 0644,
		.proc_handler = proc_dointvec_minmax,
		.extra1 = SYSCTL_ZERO,
	},
	{},
};

__cold int sysctl_core_net_init(struct net *net)
{
	auto *tbl = static_cast<struct ctl_table *>(kmemdup(netns_core_table, sizeof netns_core_table, GFP_KERNEL));
	if (!tbl)
		return -ENOMEM;
	tbl[0].data = &net->core.sysctl_somaxconn;
	if (net->user_ns != &init_user_ns)
		tbl[0].procname = nullptr;
	net->core.sysctl_hdr = register_net_sysctl(net, "net/core", tbl);
	if (!net->core.sysctl_hdr) {
		kfree(tbl);
		return -ENOMEM;
	}
	return 0;
}

__cold void sysctl_core_net_exit(struct net *net)
{
	struct ctl_table *tbl = net->core.sysctl_hdr->ctl_table_arg;
	unregister_net_sysctl_table(net->core.sysctl_hdr);
	net->core.sysctl_hdr = nullptr;
	kfree(tbl);
}

// Its hooks are set at registration: zero until then, it stays out of
// initialised data.
constinit struct pernet_operations sysctl_core_ops = {};

int __init sysctl_core_initcall(void)
{
	return sysctl_core_init();
}
fs_initcall(sysctl_core_initcall);

} // namespace

extern "C" int __init sysctl_core_init(void)
{
	sysctl_core_ops.init = sysctl_core_net_init;
	sysctl_core_ops.exit = sysctl_core_net_exit;
	int err = register_pernet_subsys(&sysctl_core_ops);
	if (err)
		return err;
	return register_net_sysctl(&init_net, "net/core", net_core_table) ? 0 : -ENOMEM;
}
