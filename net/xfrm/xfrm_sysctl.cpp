// The IPsec settings of a namespace under /proc/sys/net/core.
#include <ovrin/errno.h>
#include <ovrin/net_namespace.h>
#include <ovrin/slab.h>
#include <ovrin/sysctl.h>
#include <ovrin/cred.h>
#include <ovrin/xfrm.h>

namespace {

constexpr struct ctl_table xfrm_table[] = {
	{.procname = "xfrm_aevent_etime", .maxlen = sizeof(u32), .mode = 0644, .proc_handler = proc_douintvec},
	{.procname = "xfrm_aevent_rseqth", .maxlen = sizeof(u32), .mode = 0644, .proc_handler = proc_douintvec},
	{.procname = "xfrm_larval_drop", .maxlen = sizeof(int), .mode = 0644, .proc_handler = proc_dointvec},
	{.procname = "xfrm_acq_expires", .maxlen = sizeof(int), .mode = 0644, .proc_handler = proc_dointvec},
	{},
};

} // namespace

extern "C" int xfrm_sysctl_init(struct net *net)
{
	net->xfrm.sysctl_aevent_etime = 10;
	net->xfrm.sysctl_aevent_rseqth = 2;
	net->xfrm.sysctl_larval_drop = 1;
	net->xfrm.sysctl_acq_expires = 30;

	auto *table = static_cast<struct ctl_table *>(kmemdup(xfrm_table, sizeof xfrm_table, GFP_KERNEL));
	if (!table)
		return -ENOMEM;
	table[0].data = &net->xfrm.sysctl_aevent_etime;
	table[1].data = &net->xfrm.sysctl_aevent_rseqth;
	table[2].data = &net->xfrm.sysctl_larval_drop;
	table[3].data = &net->xfrm.sysctl_acq_expires;
	// Namespaces of other user namespaces see none of them (the defaults
	// still apply there).
	if (net->user_ns != &init_user_ns)
		table[0].procname = nullptr;
	net->xfrm.sysctl_hdr = register_net_sysctl(net, "net/core", table);
	if (!net->xfrm.sysctl_hdr) {
		kfree(table);
		return -ENOMEM;
	}
	return 0;
}

extern "C" void xfrm_sysctl_fini(struct net *net)
{
	if (!net->xfrm.sysctl_hdr)
		return;
	struct ctl_table *table = net->xfrm.sysctl_hdr->ctl_table_arg;
	unregister_net_sysctl_table(net->xfrm.sysctl_hdr);
	net->xfrm.sysctl_hdr = nullptr;
	kfree(table);
}
