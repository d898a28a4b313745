// ARM performance-monitoring units: the common layer that turns a CPU's
// counter driver into a PMU of the performance-events core.  The Feroceon
// has none; the layer is ready for a counter driver's probe.
#pragma once

#include <ovrin/cpumask.h>
#include <ovrin/interrupt.h>
#include <ovrin/list.h>
#include <ovrin/notifier.h>
#include <ovrin/perf_event.h>

struct platform_device;
struct of_device_id;

#define ARMPMU_MAX_HWEVENTS 32
#define ARMPMU_EVT_64BIT 1
#define ARMPMU_ATTR_GROUP_COMMON 0
#define ARMPMU_NR_ATTR_GROUPS 5

// Marks an unsupported entry of an event map.
#define HW_OP_UNSUPPORTED 0xFFFF

struct pmu_hw_events {
	struct perf_event *events[ARMPMU_MAX_HWEVENTS];
	unsigned long used_mask;
	struct arm_pmu *percpu_pmu;
	int irq;
};

struct arm_pmu {
	struct pmu pmu;
	struct cpumask supported_cpus;
	const char *name;
	int pmuver;
	irqreturn_t (*handle_irq)(struct arm_pmu *pmu);
	void (*enable)(struct perf_event *event);
	void (*disable)(struct perf_event *event);
	int (*get_event_idx)(struct pmu_hw_events *hw_events, struct perf_event *event);
	void (*clear_event_idx)(struct pmu_hw_events *hw_events, struct perf_event *event);
	int (*set_event_filter)(struct hw_perf_event *hwc, struct perf_event_attr *attr);
	u64 (*read_counter)(struct perf_event *event);
	void (*write_counter)(struct perf_event *event, u64 val);
	void (*start)(struct arm_pmu *pmu);
	void (*stop)(struct arm_pmu *pmu);
	void (*reset)(void *pmu);
	int (*map_event)(struct perf_event *event);
	int (*filter_match)(struct perf_event *event);
	int num_events;
	bool secure_access;
	u64 pmceid_bitmap;
	u64 pmceid_ext_bitmap;
	struct platform_device *plat_device;
	struct pmu_hw_events *hw_events;
	struct hlist_node node;
	struct notifier_block cpu_pm_nb;
	const struct attribute_group *attr_groups[ARMPMU_NR_ATTR_GROUPS + 1];
	u64 reg_pmmir;
	unsigned long acpi_cpuid;
};

#define to_arm_pmu(p) (container_of(p, struct arm_pmu, pmu))

struct pmu_irq_ops {
	void (*enable_pmuirq)(unsigned int irq);
	void (*disable_pmuirq)(unsigned int irq);
	void (*free_pmuirq)(unsigned int irq, int cpu, void *devid);
};

struct pmu_probe_info {
	unsigned int cpuid;
	unsigned int mask;
	int (*init)(struct arm_pmu *pmu);
};

__BEGIN_DECLS
extern struct arm_pmu *__oprofile_cpu_pmu;

struct arm_pmu *armpmu_alloc(void);
struct arm_pmu *armpmu_alloc_atomic(void);
void armpmu_free(struct arm_pmu *pmu);
int armpmu_register(struct arm_pmu *pmu);
int armpmu_request_irq(int irq, int cpu);
void armpmu_free_irq(int irq, int cpu);
int armpmu_map_event(struct perf_event *event, const unsigned int (*event_map)[PERF_COUNT_HW_MAX],
		     const unsigned int (*cache_map)[PERF_COUNT_HW_CACHE_MAX][PERF_COUNT_HW_CACHE_OP_MAX]
						    [PERF_COUNT_HW_CACHE_RESULT_MAX],
		     u32 raw_event_mask);
int armpmu_event_set_period(struct perf_event *event);
u64 armpmu_event_update(struct perf_event *event);
int arm_pmu_device_probe(struct platform_device *pdev, const struct of_device_id *of_table,
			 const struct pmu_probe_info *probe_table);
void armpmu_enable(struct pmu *pmu);
void armpmu_disable(struct pmu *pmu);
int armpmu_event_init(struct perf_event *event);
int armpmu_add(struct perf_event *event, int flags);
void armpmu_del(struct perf_event *event, int flags);
void armpmu_start(struct perf_event *event, int flags);
void armpmu_stop(struct perf_event *event, int flags);
void armpmu_read(struct perf_event *event);
int armpmu_filter_match(struct perf_event *event);
int arm_pmu_hp_init(void);
const char *perf_pmu_name(void);
int perf_num_counters(void);
__END_DECLS
