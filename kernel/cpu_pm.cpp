// CPU power-management notifiers: one raw chain, walked with interrupts
// off on the CPU that changes state; a refusal of an entry is undone for
// the notifiers that had already agreed.
#include <ovrin/cpu_pm.h>
#include <ovrin/export.h>
#include <ovrin/irqflags.h>
#include <ovrin/notifier.h>

namespace {

constinit struct raw_notifier_head cpu_pm_chain = {};

int cpu_pm_notify(enum cpu_pm_event event)
{
	return notifier_to_errno(raw_notifier_call_chain(&cpu_pm_chain, event, nullptr));
}

int cpu_pm_notify_robust(enum cpu_pm_event event_up, enum cpu_pm_event event_down)
{
	ovrin::irq_save_guard irqs;
	return notifier_to_errno(raw_notifier_call_chain_robust(&cpu_pm_chain, event_up, event_down, nullptr));
}

} // namespace

extern "C" {

int cpu_pm_register_notifier(struct notifier_block *nb)
{
	ovrin::irq_save_guard irqs;
	return raw_notifier_chain_register(&cpu_pm_chain, nb);
}
EXPORT_SYMBOL_GPL(cpu_pm_register_notifier);

int cpu_pm_unregister_notifier(struct notifier_block *nb)
{
	ovrin::irq_save_guard irqs;
	return raw_notifier_chain_unregister(&cpu_pm_chain, nb);
}
EXPORT_SYMBOL_GPL(cpu_pm_unregister_notifier);

int cpu_pm_enter(void)
{
	return cpu_pm_notify_robust(CPU_PM_ENTER, CPU_PM_ENTER_FAILED);
}
EXPORT_SYMBOL_GPL(cpu_pm_enter);

int cpu_pm_exit(void)
{
	return cpu_pm_notify(CPU_PM_EXIT);
}
EXPORT_SYMBOL_GPL(cpu_pm_exit);

int cpu_cluster_pm_enter(void)
{
	return cpu_pm_notify_robust(CPU_CLUSTER_PM_ENTER, CPU_CLUSTER_PM_ENTER_FAILED);
}
EXPORT_SYMBOL_GPL(cpu_cluster_pm_enter);

int cpu_cluster_pm_exit(void)
{
	return cpu_pm_notify(CPU_CLUSTER_PM_EXIT);
}
EXPORT_SYMBOL_GPL(cpu_cluster_pm_exit);

} // extern "C"
