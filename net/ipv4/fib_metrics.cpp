// Route metrics: the record a route's RTA_METRICS stream becomes, shared
// by the route records that name the same values.  Values that would
// overflow what TCP and the IPv4 header can carry are clamped; a
// congestion-control name is stored as its algorithm's key.
#include <ovrin/dst.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/ip_fib.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/tcp.h>

namespace {

// Feature bits a route may set (ECN, SACK, time stamps, all fragments),
// and the one recording that the named congestion control wants ECN.
constexpr u32 RTAX_FEATURE_MASK = 0x0F;
constexpr u32 DST_FEATURE_ECN_CA = 1U << 31;

int fib_metrics_fill(struct net *net, u32 *metrics, struct nlattr *fc_mx, int fc_mx_len, struct netlink_ext_ack *extack)
{
	bool ecn_ca = false;
	struct nlattr *nla;
	int rem;
	nla_for_each_attr(nla, fc_mx, fc_mx_len, rem) {
		int type = nla_type(nla);
		u32 val;
		if (!type)
			continue;
		if (type > RTAX_MAX) {
			NL_SET_ERR_MSG(extack, "Invalid metric type");
			return -EINVAL;
		}
		if (type == RTAX_CC_ALGO) {
			char name[TCP_CA_NAME_MAX];
			nla_strlcpy(name, nla, sizeof name);
			val = tcp_ca_get_key_by_name(net, name, &ecn_ca);
			if (!val) {
				NL_SET_ERR_MSG(extack, "Unknown tcp congestion algorithm");
				return -EINVAL;
			}
		} else {
			if (nla_len(nla) != sizeof(u32)) {
				NL_SET_ERR_MSG_ATTR(extack, nla, "Invalid attribute in metrics");
				return -EINVAL;
			}
			val = nla_get_u32(nla);
		}
		if (type == RTAX_ADVMSS && val > 65535 - 40)
			val = 65535 - 40;
		if (type == RTAX_MTU && val > 65535 - 15)
			val = 65535 - 15;
		if (type == RTAX_HOPLIMIT && val > 255)
			val = 255;
		if (type == RTAX_FEATURES && (val & ~RTAX_FEATURE_MASK)) {
			NL_SET_ERR_MSG(extack, "Unknown flag set in feature mask in metrics attribute");
			return -EINVAL;
		}
		metrics[type - 1] = val;
	}
	if (ecn_ca)
		metrics[RTAX_FEATURES - 1] |= DST_FEATURE_ECN_CA;
	return 0;
}

} // namespace

extern "C" struct dst_metrics *ip_fib_metrics_init(struct net *net, struct nlattr *fc_mx, int fc_mx_len,
						   struct netlink_ext_ack *extack)
{
	if (!fc_mx)
		return const_cast<struct dst_metrics *>(&dst_default_metrics);
	auto *m = static_cast<struct dst_metrics *>(kzalloc(sizeof(struct dst_metrics), GFP_KERNEL));
	if (!m)
		return static_cast<struct dst_metrics *>(ERR_PTR(-ENOMEM));
	int err = fib_metrics_fill(net, m->metrics, fc_mx, fc_mx_len, extack);
	if (err) {
		kfree(m);
		return static_cast<struct dst_metrics *>(ERR_PTR(err));
	}
	refcount_set(&m->refcnt, 1);
	return m;
}

extern "C" void ip_fib_metrics_put(struct dst_metrics *fib_metrics)
{
	if (fib_metrics != &dst_default_metrics && refcount_dec_and_test(&fib_metrics->refcnt))
		kfree(fib_metrics);
}
