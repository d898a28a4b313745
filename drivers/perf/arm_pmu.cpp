// The common layer of ARM performance-monitoring units: a counter driver's
// callbacks become a PMU of the performance-events core, with overflow
// periods, event mapping, group validation, the PMU interrupt, power
// management and hot-plug start-up, and the platform probe.  The Feroceon
// has no counters: only the hot-plug state and the two queries run here.
#include <ovrin/arm_pmu.h>
#include <ovrin/bitmap.h>
#include <ovrin/cpu_pm.h>
#include <ovrin/cpuhotplug.h>
#include <ovrin/device.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/init.h>
#include <ovrin/irq.h>
#include <ovrin/irqdesc.h>
#include <ovrin/of.h>
#include <ovrin/percpu.h>
#include <ovrin/platform_device.h>
#include <ovrin/printk.h>
#include <ovrin/sched_clock.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/sysfs.h>

namespace {

// One CPU: the per-CPU records are single ones.
constinit int cpu_irq;
constinit struct arm_pmu *cpu_armpmu;
constinit const struct pmu_irq_ops *cpu_irq_ops;
constinit bool has_nmi;

u64 max_period(struct perf_event *event)
{
	return event->hw.flags & ARMPMU_EVT_64BIT ? ~0ull : 0xffffffffull;
}

bool serves_this_cpu(struct arm_pmu *armpmu)
{
	return cpumask_test_cpu(smp_processor_id(), &armpmu->supported_cpus);
}

int map_cache_event(const unsigned int (*cache_map)[PERF_COUNT_HW_CACHE_MAX][PERF_COUNT_HW_CACHE_OP_MAX]
						   [PERF_COUNT_HW_CACHE_RESULT_MAX],
		    u64 config)
{
	unsigned int type = config & 0xff, op = (config >> 8) & 0xff, result = (config >> 16) & 0xff;
	if (type >= PERF_COUNT_HW_CACHE_MAX || op >= PERF_COUNT_HW_CACHE_OP_MAX ||
	    result >= PERF_COUNT_HW_CACHE_RESULT_MAX)
		return -EINVAL;
	if (!cache_map)
		return -ENOENT;
	int ret = int((*cache_map)[type][op][result]);
	return ret == HW_OP_UNSUPPORTED ? -ENOENT : ret;
}

int map_hw_event(const unsigned int (*event_map)[PERF_COUNT_HW_MAX], u64 config)
{
	if (config >= PERF_COUNT_HW_MAX)
		return -EINVAL;
	if (!event_map)
		return -ENOENT;
	int ret = int((*event_map)[config]);
	return ret == HW_OP_UNSUPPORTED ? -ENOENT : ret;
}

bool validate_event(struct pmu *pmu, struct pmu_hw_events *hw_events, struct perf_event *event)
{
	if (event->event_caps & PERF_EV_CAP_SOFTWARE)
		return true;
	if (event->state < PERF_EVENT_STATE_OFF)
		return true;
	if (event->state == PERF_EVENT_STATE_OFF && !event->attr.enable_on_exec)
		return true;
	if (event->pmu != pmu)
		return false;
	struct arm_pmu *armpmu = to_arm_pmu(event->pmu);
	return armpmu->get_event_idx(hw_events, event) >= 0;
}

int validate_group(struct perf_event *event)
{
	struct perf_event *leader = event->group_leader, *sibling;
	struct pmu_hw_events fake = {};
	if (!validate_event(event->pmu, &fake, leader))
		return -EINVAL;
	if (event == leader)
		return 0;
	list_for_each_entry(sibling, &leader->sibling_list, sibling_list)
		if (!validate_event(event->pmu, &fake, sibling))
			return -EINVAL;
	return validate_event(event->pmu, &fake, event) ? 0 : -EINVAL;
}

ssize_t armpmu_cpumask_show(struct device *dev, struct device_attribute *, char *buf)
{
	struct arm_pmu *armpmu = to_arm_pmu(static_cast<struct pmu *>(dev_get_drvdata(dev)));
	return bitmap_print_to_pagebuf(true, buf, armpmu->supported_cpus.bits, NR_CPUS);
}

constexpr struct device_attribute dev_attr_cpus = __ATTR(cpus, 0444, armpmu_cpumask_show, nullptr);

const struct attribute *const armpmu_common_attrs[] = {&dev_attr_cpus.attr, nullptr};

constexpr struct attribute_group armpmu_common_attr_group = {
	.attrs = const_cast<struct attribute **>(armpmu_common_attrs),
};

struct arm_pmu *__armpmu_alloc(gfp_t flags)
{
	auto *pmu = static_cast<struct arm_pmu *>(kzalloc(sizeof(struct arm_pmu), flags));
	if (!pmu) {
		pr_info("hw perfevents: failed to allocate PMU device!\n");
		return nullptr;
	}
	pmu->hw_events = static_cast<struct pmu_hw_events *>(kzalloc(sizeof(struct pmu_hw_events), flags));
	if (!pmu->hw_events) {
		pr_info("hw perfevents: failed to allocate per-cpu PMU data.\n");
		kfree(pmu);
		return nullptr;
	}
	pmu->pmu.pmu_enable = armpmu_enable;
	pmu->pmu.pmu_disable = armpmu_disable;
	pmu->pmu.event_init = armpmu_event_init;
	pmu->pmu.add = armpmu_add;
	pmu->pmu.del = armpmu_del;
	pmu->pmu.start = armpmu_start;
	pmu->pmu.stop = armpmu_stop;
	pmu->pmu.read = armpmu_read;
	pmu->pmu.attr_groups = pmu->attr_groups;
	pmu->pmu.capabilities = PERF_PMU_CAP_HETEROGENEOUS_CPUS;
	pmu->attr_groups[ARMPMU_ATTR_GROUP_COMMON] = &armpmu_common_attr_group;
	pmu->hw_events->percpu_pmu = pmu;
	return pmu;
}

irqreturn_t armpmu_dispatch_irq(int, void *dev)
{
	struct arm_pmu *armpmu = *static_cast<struct arm_pmu **>(dev);
	if (WARN_ON_ONCE(!armpmu))
		return IRQ_NONE;
	u64 start = sched_clock();
	irqreturn_t ret = armpmu->handle_irq(armpmu);
	perf_sample_event_took(sched_clock() - start);
	return ret;
}

void enable_pmuirq(unsigned int irq)
{
	enable_irq(irq);
}
void free_pmuirq(unsigned int irq, int, void *devid)
{
	free_irq(irq, devid);
}
void free_pmunmi(unsigned int irq, int, void *devid)
{
	free_nmi(irq, devid);
}
void enable_percpu_pmuirq(unsigned int irq)
{
	enable_percpu_irq(irq, IRQ_TYPE_NONE);
}
void free_percpu_pmuirq(unsigned int irq, int, void *devid)
{
	free_percpu_irq(irq, devid);
}
void enable_percpu_pmunmi(unsigned int irq)
{
	if (!prepare_percpu_nmi(irq))
		enable_percpu_nmi(irq, IRQ_TYPE_NONE);
}
void disable_percpu_pmunmi(unsigned int irq)
{
	disable_percpu_nmi(irq);
	teardown_percpu_nmi(irq);
}
void free_percpu_pmunmi(unsigned int irq, int, void *devid)
{
	free_percpu_nmi(irq, devid);
}

const struct pmu_irq_ops pmuirq_ops = {enable_pmuirq, disable_irq_nosync, free_pmuirq};
const struct pmu_irq_ops pmunmi_ops = {enable_nmi, disable_nmi_nosync, free_pmunmi};
const struct pmu_irq_ops percpu_pmuirq_ops = {enable_percpu_pmuirq, disable_percpu_irq, free_percpu_pmuirq};
const struct pmu_irq_ops percpu_pmunmi_ops = {enable_percpu_pmunmi, disable_percpu_pmunmi, free_percpu_pmunmi};

bool irq_is_percpu(int irq)
{
	struct cpumask mask;
	return irq_get_percpu_devid_partition(unsigned(irq), &mask) == 0;
}

struct arm_pmu *hp_pmu(struct hlist_node *node, unsigned int cpu)
{
	struct arm_pmu *pmu = hlist_entry_safe(node, struct arm_pmu, node);
	return pmu && cpumask_test_cpu(cpu, &pmu->supported_cpus) ? pmu : nullptr;
}

int arm_perf_starting_cpu(unsigned int cpu, struct hlist_node *node)
{
	struct arm_pmu *pmu = hp_pmu(node, cpu);
	if (!pmu)
		return 0;
	if (pmu->reset)
		pmu->reset(pmu);
	cpu_armpmu = pmu;
	if (int irq = pmu->hw_events->irq)
		cpu_irq_ops->enable_pmuirq(unsigned(irq));
	return 0;
}

int arm_perf_teardown_cpu(unsigned int cpu, struct hlist_node *node)
{
	struct arm_pmu *pmu = hp_pmu(node, cpu);
	if (!pmu)
		return 0;
	if (int irq = pmu->hw_events->irq)
		cpu_irq_ops->disable_pmuirq(unsigned(irq));
	cpu_armpmu = nullptr;
	return 0;
}

// Stops (entering a low-power state) or restarts every active event.
void cpu_pm_pmu_setup(struct arm_pmu *armpmu, unsigned long cmd)
{
	struct pmu_hw_events *hw_events = this_cpu_ptr(armpmu->hw_events);
	for (int idx = 0; idx < armpmu->num_events; idx++) {
		struct perf_event *event = hw_events->events[idx];
		if (!event)
			continue;
		if (cmd == CPU_PM_ENTER)
			armpmu_stop(event, PERF_EF_UPDATE);
		else
			armpmu_start(event, PERF_EF_RELOAD);
	}
}

int cpu_pm_pmu_notify(struct notifier_block *b, unsigned long cmd, void *)
{
	struct arm_pmu *armpmu = container_of(b, struct arm_pmu, cpu_pm_nb);
	if (!serves_this_cpu(armpmu))
		return NOTIFY_DONE;
	if (cmd == CPU_PM_EXIT && armpmu->reset)
		armpmu->reset(armpmu);
	if (!armpmu->hw_events->used_mask)
		return NOTIFY_OK;
	switch (cmd) {
	case CPU_PM_ENTER:
		armpmu->stop(armpmu);
		cpu_pm_pmu_setup(armpmu, cmd);
		break;
	case CPU_PM_EXIT:
	case CPU_PM_ENTER_FAILED:
		cpu_pm_pmu_setup(armpmu, cmd);
		armpmu->start(armpmu);
		break;
	default:
		return NOTIFY_DONE;
	}
	return NOTIFY_OK;
}

unsigned int read_cpuid_id()
{
	unsigned int id;
	asm volatile("mrc p15, 0, %0, c0, c0, 0" : "=r"(id));
	return id;
}

} // namespace

extern "C" {

constinit struct arm_pmu *__oprofile_cpu_pmu;

struct arm_pmu *armpmu_alloc(void)
{
	return __armpmu_alloc(GFP_KERNEL);
}

struct arm_pmu *armpmu_alloc_atomic(void)
{
	return __armpmu_alloc(GFP_ATOMIC);
}

void armpmu_free(struct arm_pmu *pmu)
{
	kfree(pmu->hw_events);
	kfree(pmu);
}

int armpmu_event_init(struct perf_event *event)
{
	struct arm_pmu *armpmu = to_arm_pmu(event->pmu);
	if (event->cpu != -1 && !cpumask_test_cpu(unsigned(event->cpu), &armpmu->supported_cpus))
		return -ENOENT;
	if (event->attr.sample_type & PERF_SAMPLE_BRANCH_STACK)
		return -EOPNOTSUPP;
	struct hw_perf_event *hwc = &event->hw;
	hwc->flags = 0;
	int mapping = armpmu->map_event(event);
	if (mapping < 0)
		return mapping;
	hwc->idx = -1;
	hwc->config_base = 0;
	hwc->config = 0;
	hwc->event_base = 0;
	if (armpmu->set_event_filter && armpmu->set_event_filter(hwc, &event->attr))
		return -EOPNOTSUPP;
	hwc->config_base |= unsigned(mapping);
	if (!event->attr.sample_period) {
		// Counting: half the counter, so that an overflow is never missed.
		hwc->sample_period = max_period(event) >> 1;
		hwc->last_period = hwc->sample_period;
		hwc->period_left = s64(hwc->sample_period);
	}
	return validate_group(event);
}

void armpmu_read(struct perf_event *event)
{
	armpmu_event_update(event);
}

void armpmu_stop(struct perf_event *event, int)
{
	struct arm_pmu *armpmu = to_arm_pmu(event->pmu);
	struct hw_perf_event *hwc = &event->hw;
	if (!(hwc->state & PERF_HES_STOPPED)) {
		armpmu->disable(event);
		armpmu_event_update(event);
		hwc->state |= PERF_HES_STOPPED | PERF_HES_UPTODATE;
	}
}

void armpmu_start(struct perf_event *event, int flags)
{
	struct arm_pmu *armpmu = to_arm_pmu(event->pmu);
	struct hw_perf_event *hwc = &event->hw;
	if (flags & PERF_EF_RELOAD)
		WARN_ON_ONCE(!(hwc->state & PERF_HES_UPTODATE));
	hwc->state = 0;
	armpmu_event_set_period(event);
	armpmu->enable(event);
}

void armpmu_del(struct perf_event *event, int)
{
	struct arm_pmu *armpmu = to_arm_pmu(event->pmu);
	struct pmu_hw_events *hw_events = this_cpu_ptr(armpmu->hw_events);
	armpmu_stop(event, PERF_EF_UPDATE);
	hw_events->events[event->hw.idx] = nullptr;
	armpmu->clear_event_idx(hw_events, event);
	perf_event_update_userpage(event);
	event->hw.idx = -1;
}

int armpmu_add(struct perf_event *event, int flags)
{
	struct arm_pmu *armpmu = to_arm_pmu(event->pmu);
	struct pmu_hw_events *hw_events = this_cpu_ptr(armpmu->hw_events);
	if (!serves_this_cpu(armpmu))
		return -ENOENT;
	int idx = armpmu->get_event_idx(hw_events, event);
	if (idx < 0)
		return idx;
	WARN_ON_ONCE(hw_events->events[idx]);
	event->hw.idx = idx;
	hw_events->events[idx] = event;
	event->hw.state = PERF_HES_STOPPED | PERF_HES_UPTODATE;
	if (flags & PERF_EF_START)
		armpmu_start(event, PERF_EF_RELOAD);
	perf_event_update_userpage(event);
	return 0;
}

void armpmu_enable(struct pmu *pmu)
{
	struct arm_pmu *armpmu = to_arm_pmu(pmu);
	if (serves_this_cpu(armpmu) && this_cpu_ptr(armpmu->hw_events)->used_mask)
		armpmu->start(armpmu);
}

void armpmu_disable(struct pmu *pmu)
{
	struct arm_pmu *armpmu = to_arm_pmu(pmu);
	if (serves_this_cpu(armpmu))
		armpmu->stop(armpmu);
}

int armpmu_filter_match(struct perf_event *event)
{
	struct arm_pmu *armpmu = to_arm_pmu(event->pmu);
	if (!serves_this_cpu(armpmu))
		return 0;
	return armpmu->filter_match ? armpmu->filter_match(event) : 1;
}

u64 armpmu_event_update(struct perf_event *event)
{
	struct arm_pmu *armpmu = to_arm_pmu(event->pmu);
	struct hw_perf_event *hwc = &event->hw;
	u64 prev, now;
	do {
		prev = READ_ONCE(hwc->prev_count);
		now = armpmu->read_counter(event);
	} while (cmpxchg(&hwc->prev_count, prev, now) != prev);
	u64 delta = (now - prev) & max_period(event);
	event->count += s64(delta);
	hwc->period_left -= s64(delta);
	return now;
}

int armpmu_event_set_period(struct perf_event *event)
{
	struct arm_pmu *armpmu = to_arm_pmu(event->pmu);
	struct hw_perf_event *hwc = &event->hw;
	s64 left = hwc->period_left, period = s64(hwc->sample_period);
	u64 max = max_period(event);
	int ret = 0;
	if (left <= -period) [[unlikely]] {
		left = period;
		hwc->period_left = left;
		hwc->last_period = u64(period);
		ret = 1;
	}
	if (left <= 0) [[unlikely]] {
		left += period;
		hwc->period_left = left;
		hwc->last_period = u64(period);
		ret = 1;
	}
	// Short of the counter's top half, so that a wrap is never missed.
	if (u64(left) > (max >> 1))
		left = s64(max >> 1);
	hwc->prev_count = u64(-left);
	armpmu->write_counter(event, u64(-left) & max);
	perf_event_update_userpage(event);
	return ret;
}

int armpmu_map_event(struct perf_event *event, const unsigned int (*event_map)[PERF_COUNT_HW_MAX],
		     const unsigned int (*cache_map)[PERF_COUNT_HW_CACHE_MAX][PERF_COUNT_HW_CACHE_OP_MAX]
						    [PERF_COUNT_HW_CACHE_RESULT_MAX],
		     u32 raw_event_mask)
{
	u64 config = event->attr.config;
	int type = int(event->attr.type);
	if (type == event->pmu->type || type == PERF_TYPE_RAW)
		return int(config & raw_event_mask);
	if (type == PERF_TYPE_HARDWARE)
		return map_hw_event(event_map, config);
	if (type == PERF_TYPE_HW_CACHE)
		return map_cache_event(cache_map, config);
	return -ENOENT;
}

int armpmu_register(struct arm_pmu *pmu)
{
	int ret = cpuhp_state_add_instance(CPUHP_AP_PERF_ARM_STARTING, &pmu->node);
	if (ret)
		return ret;
	pmu->cpu_pm_nb.notifier_call = cpu_pm_pmu_notify;
	ret = cpu_pm_register_notifier(&pmu->cpu_pm_nb);
	if (ret)
		goto out_instance;
	if (!pmu->set_event_filter)
		pmu->pmu.capabilities |= PERF_PMU_CAP_NO_EXCLUDE;
	ret = perf_pmu_register(&pmu->pmu, pmu->name, -1);
	if (ret) {
		cpu_pm_unregister_notifier(&pmu->cpu_pm_nb);
		goto out_instance;
	}
	if (!__oprofile_cpu_pmu)
		__oprofile_cpu_pmu = pmu;
	pr_info("hw perfevents: enabled with %s PMU driver, %d counters available%s\n", pmu->name, pmu->num_events,
		has_nmi ? ", using NMIs" : "");
	return 0;
out_instance:
	cpuhp_state_remove_instance_nocalls(CPUHP_AP_PERF_ARM_STARTING, &pmu->node);
	return ret;
}

int armpmu_request_irq(int irq, int cpu)
{
	if (!irq)
		return 0;
	const struct pmu_irq_ops *ops = nullptr;
	int err;
	constexpr unsigned long flags = IRQREQ_PERCPU | IRQREQ_NOBALANCING | IRQREQ_NO_THREAD;
	if (!irq_is_percpu(irq)) {
		irq_set_status_flags(unsigned(irq), IRQ_NOAUTOEN);
		err = request_nmi(unsigned(irq), armpmu_dispatch_irq, flags, "arm-pmu", &cpu_armpmu);
		if (err) {
			err = request_irq(unsigned(irq), armpmu_dispatch_irq, flags, "arm-pmu", &cpu_armpmu);
			ops = &pmuirq_ops;
		} else {
			has_nmi = true;
			ops = &pmunmi_ops;
		}
	} else if (cpu_irq != irq) {
		err = request_percpu_nmi(unsigned(irq), armpmu_dispatch_irq, "arm-pmu", &cpu_armpmu);
		if (err) {
			err = request_percpu_irq(unsigned(irq), armpmu_dispatch_irq, "arm-pmu", &cpu_armpmu);
			ops = &percpu_pmuirq_ops;
		} else {
			has_nmi = true;
			ops = &percpu_pmunmi_ops;
		}
	} else {
		// One CPU: a per-CPU interrupt in use is this CPU's own.
		ops = cpu_irq_ops;
		err = WARN_ON(!ops) ? -EINVAL : 0;
	}
	if (err) {
		pr_err("hw perfevents: unable to request IRQ%d for ARM PMU counters\n", irq);
		return err;
	}
	(void)cpu;
	cpu_irq = irq;
	cpu_irq_ops = ops;
	return 0;
}

void armpmu_free_irq(int irq, int cpu)
{
	if (!cpu_irq)
		return;
	if (WARN_ON(irq != cpu_irq))
		return;
	cpu_irq_ops->free_pmuirq(unsigned(irq), cpu, &cpu_armpmu);
	cpu_irq = 0;
	cpu_irq_ops = nullptr;
}

int arm_pmu_device_probe(struct platform_device *pdev, const struct of_device_id *of_table,
			 const struct pmu_probe_info *probe_table)
{
	struct arm_pmu *pmu = armpmu_alloc();
	if (!pmu)
		return -ENOMEM;
	pmu->plat_device = pdev;
	struct device_node *node = pdev->dev.of_node;
	int ret = platform_irq_count(pdev);
	if (ret < 0) {
		ret = dev_err_probe(&pdev->dev, ret, "unable to count PMU IRQs\n");
		goto out_free;
	}
	if (ret == 0) {
		pr_warn("hw perfevents: no irqs for PMU, sampling events not supported\n");
		pmu->pmu.capabilities |= PERF_PMU_CAP_NO_INTERRUPT;
		cpumask_setall(&pmu->supported_cpus);
	} else {
		// One CPU: its interrupt is the first usable one.
		int irq = platform_get_irq(pdev, 0);
		if (ret > 1 && irq_is_percpu(irq)) {
			pr_warn("hw perfevents: multiple PPIs or mismatched SPI/PPI detected\n");
			ret = -EINVAL;
			goto out_free;
		}
		if (irq > 0) {
			pmu->hw_events->irq = irq;
			cpumask_set_cpu(0, &pmu->supported_cpus);
		}
	}
	ret = -ENODEV;
	if (const struct of_device_id *match = node ? of_match_node(of_table, node) : nullptr) {
		pmu->secure_access = of_property_read_bool(node, "secure-reg-access");
		auto init = reinterpret_cast<int (*)(struct arm_pmu *)>(const_cast<void *>(match->data));
		ret = init ? init(pmu) : -ENODEV;
	} else if (probe_table) {
		cpumask_setall(&pmu->supported_cpus);
		pr_info("hw perfevents: probing PMU on CPU %d\n", smp_processor_id());
		unsigned int cpuid = read_cpuid_id();
		for (; probe_table->init; probe_table++) {
			if ((cpuid & probe_table->mask) == probe_table->cpuid) {
				ret = probe_table->init(pmu);
				break;
			}
		}
	}
	if (ret) {
		pr_info("hw perfevents: %pOF: failed to probe PMU!\n", node);
		goto out_free;
	}
	ret = armpmu_request_irq(pmu->hw_events->irq, 0);
	if (!ret)
		ret = armpmu_register(pmu);
	if (ret) {
		armpmu_free_irq(pmu->hw_events->irq, 0);
		pr_info("hw perfevents: %pOF: failed to register PMU devices!\n", node);
		goto out_free;
	}
	return 0;
out_free:
	armpmu_free(pmu);
	return ret;
}

const char *perf_pmu_name(void)
{
	return __oprofile_cpu_pmu ? __oprofile_cpu_pmu->name : nullptr;
}
EXPORT_SYMBOL_GPL(perf_pmu_name);

int perf_num_counters(void)
{
	return __oprofile_cpu_pmu ? __oprofile_cpu_pmu->num_events : 0;
}
EXPORT_SYMBOL_GPL(perf_num_counters);

} // extern "C"

extern "C" int arm_pmu_hp_init(void)
{
	int ret = cpuhp_setup_state_multi(CPUHP_AP_PERF_ARM_STARTING, "perf/arm/pmu:starting", arm_perf_starting_cpu,
					  arm_perf_teardown_cpu);
	if (ret)
		pr_err("hw perfevents: CPU hotplug notifier for ARM PMU could not be registered: %d\n", ret);
	return ret;
}

subsys_initcall(arm_pmu_hp_init);
