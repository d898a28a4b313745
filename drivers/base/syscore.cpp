// System-core operations, run after the devices at shutdown; the last
// registered first.
#include <ovrin/init.h>
#include <ovrin/mutex.h>
#include <ovrin/printk.h>
#include <ovrin/syscore_ops.h>

namespace {
constinit LIST_HEAD(syscore_ops_list);
constinit DEFINE_MUTEX(syscore_ops_lock);
} // namespace

extern "C" void register_syscore_ops(struct syscore_ops *ops)
{
	ovrin::mutex_guard g(syscore_ops_lock);
	list_add_tail(&ops->node, &syscore_ops_list);
}

extern "C" void unregister_syscore_ops(struct syscore_ops *ops)
{
	ovrin::mutex_guard g(syscore_ops_lock);
	list_del(&ops->node);
}

extern "C" void syscore_shutdown(void)
{
	ovrin::mutex_guard g(syscore_ops_lock);
	struct syscore_ops *ops;
	list_for_each_entry_reverse(ops, &syscore_ops_list, node) {
		if (ops->shutdown) {
			if (initcall_debug)
				pr_info("PM: Calling %pS\n", ops->shutdown);
			ops->shutdown();
		}
	}
}
