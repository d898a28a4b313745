// The sampling-governor framework for load-based CPU frequency governors:
// the load measured from idle time at a sampling interval the scheduler's
// hook drives, the governor's own update in a work item, and the shared
// tunables directory.
#pragma once

#include <ovrin/atomic.h>
#include <ovrin/cpufreq.h>
#include <ovrin/irq_work.h>
#include <ovrin/kobject.h>
#include <ovrin/list.h>
#include <ovrin/mutex.h>
#include <ovrin/sched_cpufreq.h>
#include <ovrin/workqueue.h>

#define MIN_SAMPLING_RATE 8000 // µs: two tick periods

struct gov_attr_set {
	struct kobject kobj;
	struct list_head policy_list;
	struct mutex update_lock;
	int usage_count;
};

struct dbs_data {
	struct gov_attr_set attr_set;
	void *tuners;
	unsigned int ignore_nice_load;
	unsigned int sampling_rate;
	unsigned int sampling_down_factor;
	unsigned int up_threshold;
	unsigned int io_is_busy;
};

struct policy_dbs_info {
	struct cpufreq_policy *policy;
	struct mutex update_mutex;
	u64 last_sample_time;
	s64 sample_delay_ns;
	atomic_t work_count;
	struct irq_work irq_work;
	struct work_struct work;
	struct dbs_data *dbs_data;
	struct list_head list;
	unsigned int rate_mult;
	unsigned int idle_periods;
	bool is_shared;
	bool work_in_progress;
};

struct cpu_dbs_info {
	u64 prev_cpu_idle;
	u64 prev_update_time;
	u64 prev_cpu_nice;
	unsigned int prev_load;
	struct update_util_data update_util;
	struct policy_dbs_info *policy_dbs;
};

// What a framework governor supplies; its governor record comes first.
struct dbs_governor {
	struct cpufreq_governor gov;
	struct kobj_type kobj_type;
	struct dbs_data *gdbs_data;
	unsigned int (*gov_dbs_update)(struct cpufreq_policy *policy);
	struct policy_dbs_info *(*alloc)(void);
	void (*free)(struct policy_dbs_info *policy_dbs);
	int (*init)(struct dbs_data *dbs_data);
	void (*exit)(struct dbs_data *dbs_data);
	void (*start)(struct cpufreq_policy *policy);
};

// A tunable file of a governor's directory.
struct governor_attr {
	struct attribute attr;
	ssize_t (*show)(struct gov_attr_set *attr_set, char *buf);
	ssize_t (*store)(struct gov_attr_set *attr_set, const char *buf, size_t count);
};

inline struct dbs_governor *dbs_governor_of(struct cpufreq_policy *policy)
{
	return reinterpret_cast<struct dbs_governor *>(policy->governor);
}

__BEGIN_DECLS
extern struct cpu_dbs_info cpu_dbs[NR_CPUS];
extern const struct sysfs_ops governor_sysfs_ops;

int cpufreq_dbs_governor_init(struct cpufreq_policy *policy);
void cpufreq_dbs_governor_exit(struct cpufreq_policy *policy);
int cpufreq_dbs_governor_start(struct cpufreq_policy *policy);
void cpufreq_dbs_governor_stop(struct cpufreq_policy *policy);
void cpufreq_dbs_governor_limits(struct cpufreq_policy *policy);
unsigned int dbs_update(struct cpufreq_policy *policy);
void gov_update_cpu_data(struct dbs_data *dbs_data);
ssize_t store_sampling_rate(struct gov_attr_set *attr_set, const char *buf, size_t count);
void gov_attr_set_init(struct gov_attr_set *attr_set, struct list_head *list_node);
void gov_attr_set_get(struct gov_attr_set *attr_set, struct list_head *list_node);
unsigned int gov_attr_set_put(struct gov_attr_set *attr_set, struct list_head *list_node);
ssize_t governor_show(struct kobject *kobj, struct attribute *attr, char *buf);
ssize_t governor_store(struct kobject *kobj, struct attribute *attr, const char *buf, size_t count);
struct kobject *get_governor_parent_kobj(struct cpufreq_policy *policy);
void dbs_update_util_handler(struct update_util_data *data, u64 time, unsigned int flags);
__END_DECLS
