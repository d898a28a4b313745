// Stand-in for network namespaces until the socket layer and its
// namespaces are built: only the initial namespace exists, and every set
// shares it with its count kept (a new one is refused with -EINVAL); the
// per-namespace hooks run once, for it, when they are registered.  A
// namespace a test makes gets the registered hooks through
// stub_net_setup and stub_net_cleanup.
#include <ovrin/bug.h>
#include <ovrin/cred.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/mutex.h>
#include <ovrin/net_namespace.h>
#include <ovrin/nsproxy.h>
#include <ovrin/task.h>

#include "net_namespace.h"

namespace {

constinit DEFINE_MUTEX(pernet_ops_mutex);
constinit LIST_HEAD(pernet_list);

} // namespace

extern "C" {

constinit struct net init_net = {
	.count = REFCOUNT_INIT(1),
	.user_ns = &init_user_ns,
};

int register_pernet_subsys(struct pernet_operations *ops)
{
	ovrin::mutex_guard lock(pernet_ops_mutex);
	if (ops->init) {
		int err = ops->init(&init_net);
		if (err)
			return err;
	}
	list_add_tail(&ops->list, &pernet_list);
	return 0;
}

void unregister_pernet_subsys(struct pernet_operations *ops)
{
	ovrin::mutex_guard lock(pernet_ops_mutex);
	list_del(&ops->list);
	if (ops->exit)
		ops->exit(&init_net);
}

struct net *copy_net_ns(unsigned long flags, struct user_namespace *, struct net *old)
{
	if (flags & CF_NEW_NET_NS)
		return static_cast<struct net *>(ERR_PTR(-EINVAL));
	return old ? get_net(old) : old;
}

// The initial namespace never goes; one a test made is torn down by the
// test once its last user left.
void put_net(struct net *net)
{
	if (net && refcount_dec_and_test(&net->count))
		WARN_ON(net == &init_net);
}

int stub_net_setup(struct net *net)
{
	ovrin::mutex_guard lock(pernet_ops_mutex);
	struct pernet_operations *ops;
	list_for_each_entry(ops, &pernet_list, list) {
		int err = ops->init ? ops->init(net) : 0;
		if (err) {
			list_for_each_entry_continue_reverse(ops, &pernet_list, list)
				if (ops->exit)
					ops->exit(net);
			return err;
		}
	}
	return 0;
}

void stub_net_cleanup(struct net *net)
{
	ovrin::mutex_guard lock(pernet_ops_mutex);
	struct pernet_operations *ops;
	list_for_each_entry_reverse(ops, &pernet_list, list)
		if (ops->exit)
			ops->exit(net);
}

} // extern "C"
