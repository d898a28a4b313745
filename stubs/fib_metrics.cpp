// Stand-in for route metrics: a request's RTA_METRICS of plain 32-bit
// values become an owned record; a congestion-control name or a value of
// another size is refused (-EINVAL); no metrics share the default record.
#include <ovrin/dst.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/ip_fib.h>
#include <ovrin/slab.h>

extern "C" struct dst_metrics *ip_fib_metrics_init(struct net *net, struct nlattr *fc_mx, int fc_mx_len,
						   struct netlink_ext_ack *extack)
{
	if (!fc_mx)
		return const_cast<struct dst_metrics *>(&dst_default_metrics);
	auto *m = static_cast<struct dst_metrics *>(kzalloc(sizeof(struct dst_metrics), GFP_KERNEL));
	if (!m)
		return static_cast<struct dst_metrics *>(ERR_PTR(-ENOMEM));
	refcount_set(&m->refcnt, 1);
	struct nlattr *nla;
	int rem;
	nla_for_each_attr(nla, fc_mx, fc_mx_len, rem) {
		int type = nla_type(nla);
		if (!type)
			continue;
		if (type > RTAX_MAX || type == RTAX_CC_ALGO || nla_len(nla) != 4) {
			kfree(m);
			return static_cast<struct dst_metrics *>(ERR_PTR(-EINVAL));
		}
		m->metrics[type - 1] = nla_get_u32(nla);
	}
	return m;
}

extern "C" void ip_fib_metrics_put(struct dst_metrics *fib_metrics)
{
	if (fib_metrics != &dst_default_metrics && refcount_dec_and_test(&fib_metrics->refcnt))
		kfree(fib_metrics);
}
