// Cross-CPU calls on one CPU: the function runs here, with interrupts
// disabled as a call from another CPU would run in interrupt context.
#include <ovrin/cpumask.h>
#include <ovrin/errno.h>
#include <ovrin/irqflags.h>
#include <ovrin/smp.h>

extern "C" int smp_call_function_single(int cpu, smp_call_func_t func, void *info, int)
{
	if (cpu != 0)
		return -ENXIO;
	ovrin::irq_save_guard irqs;
	func(info);
	return 0;
}

extern "C" int smp_call_function_single_async(int, call_single_data_t *csd)
{
	ovrin::irq_save_guard irqs;
	csd->func(csd->info);
	return 0;
}

extern "C" void on_each_cpu(smp_call_func_t func, void *info, int)
{
	ovrin::irq_save_guard irqs;
	func(info);
}

extern "C" void on_each_cpu_mask(const struct cpumask *mask, smp_call_func_t func, void *info, bool)
{
	if (!cpumask_test_cpu(0, mask))
		return;
	ovrin::irq_save_guard irqs;
	func(info);
}

extern "C" void on_each_cpu_cond_mask(smp_cond_func_t cond_func, smp_call_func_t func, void *info, bool,
				      const struct cpumask *)
{
	if (!cond_func(0, info))
		return;
	ovrin::irq_save_guard irqs;
	func(info);
}

extern "C" void on_each_cpu_cond(smp_cond_func_t cond_func, smp_call_func_t func, void *info, bool wait)
{
	on_each_cpu_cond_mask(cond_func, func, info, wait, nullptr);
}

extern "C" int smp_call_on_cpu(unsigned int cpu, int (*func)(void *), void *par, bool)
{
	if (cpu != 0)
		return -ENXIO;
	return func(par);
}
