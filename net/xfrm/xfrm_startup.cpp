// Start-up of the IPsec framework and the set-up of each namespace.
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/mutex.h>
#include <ovrin/net_namespace.h>
#include <ovrin/slab.h>
#include <ovrin/xfrm.h>

namespace {

int statistics_init(struct net *net)
{
	net->mib.xfrm_statistics = kzalloc(sizeof(struct ovrin_xfrm_mib), GFP_KERNEL);
	return net->mib.xfrm_statistics ? 0 : -ENOMEM;
}

void statistics_fini(struct net *net)
{
	kfree(net->mib.xfrm_statistics);
	net->mib.xfrm_statistics = nullptr;
}

// Its hooks are set at start-up: zero until then, it stays out of
// initialised data.
constinit struct pernet_operations xfrm_net_ops = {};

} // namespace

extern "C" int xfrm_net_init(struct net *net)
{
	net->xfrm.xfrm_policy_hash_generation = {};
	spin_lock_init(&net->xfrm.xfrm_policy_lock);
	mutex_init(&net->xfrm.xfrm_cfg_mutex);
	for (u8 &d : net->xfrm.policy_default)
		d = XFRM_USERPOLICY_ACCEPT;

	int rv = statistics_init(net);
	if (rv < 0)
		return rv;
	rv = xfrm_proc_init(net);
	if (rv < 0)
		goto out_proc;
	rv = xfrm_state_init(net);
	if (rv < 0)
		goto out_state;
	rv = xfrm_policy_init(net);
	if (rv < 0)
		goto out_policy;
	rv = xfrm_sysctl_init(net);
	if (rv < 0)
		goto out_sysctl;
	return 0;

out_sysctl:
	xfrm_policy_fini(net);
out_policy:
	xfrm_state_fini(net);
out_state:
	xfrm_proc_fini(net);
out_proc:
	statistics_fini(net);
	return rv;
}

extern "C" void xfrm_net_exit(struct net *net)
{
	xfrm_sysctl_fini(net);
	xfrm_policy_fini(net);
	xfrm_state_fini(net);
	xfrm_proc_fini(net);
	statistics_fini(net);
}

extern "C" void __init xfrm_init(void)
{
	xfrm_net_ops.init = xfrm_net_init;
	xfrm_net_ops.exit = xfrm_net_exit;
	register_pernet_subsys(&xfrm_net_ops);
	xfrm_dev_init();
	xfrm_if_unregister_cb();
	xfrm_input_init();
}
