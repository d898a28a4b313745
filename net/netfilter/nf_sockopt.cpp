// Socket options the IP layer leaves to netfilter: modules register
// ranges of option numbers per family, and a set or get of a number in
// a range reaches its owner (see <ovrin/netfilter.h>).
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/module.h>
#include <ovrin/mutex.h>
#include <ovrin/netfilter.h>
#include <ovrin/printk.h>

namespace {

constinit LIST_HEAD(nf_sockopts);
constinit DEFINE_MUTEX(nf_sockopt_mutex);

// Half-open ranges [min1, max1) and [min2, max2) share a number.
bool overlap(int min1, int max1, int min2, int max2)
{
	return min1 < max2 && min2 < max1;
}

// The registration covering val with a reference on its module, or an
// error pointer.
struct nf_sockopt_ops *nf_sockopt_find(u8 pf, int val, bool get)
{
	ovrin::mutex_guard lock(nf_sockopt_mutex);
	struct nf_sockopt_ops *ops;
	list_for_each_entry(ops, &nf_sockopts, list) {
		if (ops->pf != pf)
			continue;
		if (!try_module_get(ops->owner))
			break;
		if (get ? val >= ops->get_optmin && val < ops->get_optmax
			: val >= ops->set_optmin && val < ops->set_optmax)
			return ops;
		module_put(ops->owner);
	}
	return static_cast<struct nf_sockopt_ops *>(ERR_PTR(-ENOPROTOOPT));
}

} // namespace

extern "C" {

int nf_register_sockopt(struct nf_sockopt_ops *reg)
{
	ovrin::mutex_guard lock(nf_sockopt_mutex);
	struct nf_sockopt_ops *ops;
	list_for_each_entry(ops, &nf_sockopts, list) {
		if (ops->pf == reg->pf &&
		    (overlap(ops->set_optmin, ops->set_optmax, reg->set_optmin, reg->set_optmax) ||
		     overlap(ops->get_optmin, ops->get_optmax, reg->get_optmin, reg->get_optmax))) {
			pr_debug("nf_sock overlap: %u-%u/%u-%u v %u-%u/%u-%u\n", ops->set_optmin, ops->set_optmax,
				 ops->get_optmin, ops->get_optmax, reg->set_optmin, reg->set_optmax, reg->get_optmin,
				 reg->get_optmax);
			return -EBUSY;
		}
	}
	list_add(&reg->list, &nf_sockopts);
	return 0;
}
EXPORT_SYMBOL(nf_register_sockopt);

void nf_unregister_sockopt(struct nf_sockopt_ops *reg)
{
	ovrin::mutex_guard lock(nf_sockopt_mutex);
	list_del(&reg->list);
}
EXPORT_SYMBOL(nf_unregister_sockopt);

int nf_setsockopt(struct sock *sk, u8 pf, int val, sockptr_t opt, unsigned int len)
{
	struct nf_sockopt_ops *ops = nf_sockopt_find(pf, val, false);
	if (IS_ERR(ops))
		return int(PTR_ERR(ops));
	int ret = ops->set(sk, val, opt, len);
	module_put(ops->owner);
	return ret;
}
EXPORT_SYMBOL(nf_setsockopt);

int nf_getsockopt(struct sock *sk, u8 pf, int val, user_ptr<char> opt, int *len)
{
	struct nf_sockopt_ops *ops = nf_sockopt_find(pf, val, true);
	if (IS_ERR(ops))
		return int(PTR_ERR(ops));
	int ret = ops->get(sk, val, opt, len);
	module_put(ops->owner);
	return ret;
}
EXPORT_SYMBOL(nf_getsockopt);

} // extern "C"
