// Stand-in for the driver core's system-core operations until it is built:
// the registered sets are kept on a list and their shutdown operations run
// when syscore_shutdown is called (nothing calls it yet).
#include <ovrin/irqflags.h>
#include <ovrin/syscore_ops.h>

namespace {
constinit LIST_HEAD(syscore_ops_list);
}

extern "C" void register_syscore_ops(struct syscore_ops *ops)
{
	ovrin::irq_save_guard g;
	list_add_tail(&ops->node, &syscore_ops_list);
}

extern "C" void unregister_syscore_ops(struct syscore_ops *ops)
{
	ovrin::irq_save_guard g;
	list_del(&ops->node);
}

extern "C" void syscore_shutdown(void)
{
	struct syscore_ops *ops;
	list_for_each_entry_reverse(ops, &syscore_ops_list, node)
		if (ops->shutdown)
			ops->shutdown();
}
