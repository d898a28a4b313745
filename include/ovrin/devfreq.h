// Device frequency scaling: a device other than the CPU (a bus, a memory
// controller) registered with a profile of callbacks and a governor that
// picks its next frequency from the load it reports.  The core clamps the
// choice to the frequency table and the limits of the parent's operating
// points, keeps transition statistics and tells listeners of each change.
// Frequencies are in Hz.
#pragma once

#include <ovrin/atomic.h>
#include <ovrin/compiler.h>
#include <ovrin/device.h>
#include <ovrin/list.h>
#include <ovrin/mutex.h>
#include <ovrin/notifier.h>
#include <ovrin/pm_qos.h>
#include <ovrin/types.h>
#include <ovrin/workqueue.h>

struct dev_pm_opp;
struct dev_pm_qos_request;
struct device_node;

#define DEVFREQ_NAME_LEN 16

// Governor events.
#define DEVFREQ_GOV_START 0x1
#define DEVFREQ_GOV_STOP 0x2
#define DEVFREQ_GOV_UPDATE_INTERVAL 0x3
#define DEVFREQ_GOV_SUSPEND 0x4
#define DEVFREQ_GOV_RESUME 0x5

// Transition notifier list and events.
#define DEVFREQ_TRANSITION_NOTIFIER 0
#define DEVFREQ_PRECHANGE 0
#define DEVFREQ_POSTCHANGE 1

// Flag of target: the highest frequency not above the request.
#define DEVFREQ_FLAG_LEAST_UPPER_BOUND 0x1

enum devfreq_timer {
	DEVFREQ_TIMER_DEFERRABLE = 0,
	DEVFREQ_TIMER_DELAYED,
	DEVFREQ_TIMER_NUM,
};

struct devfreq_dev_status {
	unsigned long total_time;
	unsigned long busy_time;
	unsigned long current_frequency;
	void *private_data;
};

struct devfreq_dev_profile {
	unsigned long initial_freq;
	unsigned int polling_ms;
	enum devfreq_timer timer;
	int (*target)(struct device *dev, unsigned long *freq, u32 flags);
	int (*get_dev_status)(struct device *dev, struct devfreq_dev_status *stat);
	int (*get_cur_freq)(struct device *dev, unsigned long *freq);
	void (*exit)(struct device *dev);
	unsigned long *freq_table;
	unsigned int max_state;
};

struct devfreq_stats {
	unsigned int total_trans;
	unsigned int *trans_table;
	u64 *time_in_state;
	u64 last_update;
};

struct devfreq_governor;

struct devfreq {
	struct list_head node; // in devfreq_list
	// Guards the frequencies, the statistics, stop_polling and the
	// profile's polling settings.
	struct mutex lock;
	struct device dev;
	struct devfreq_dev_profile *profile;
	const struct devfreq_governor *governor;
	char governor_name[DEVFREQ_NAME_LEN];
	struct notifier_block nb;
	struct delayed_work work;
	unsigned long previous_freq;
	struct devfreq_dev_status last_status;
	void *data;
	void *governor_data;
	struct dev_pm_qos_request *user_min_freq_req;
	struct dev_pm_qos_request *user_max_freq_req;
	unsigned long scaling_min_freq;
	unsigned long scaling_max_freq;
	bool stop_polling;
	unsigned long suspend_freq;
	unsigned long resume_freq;
	atomic_t suspend_count;
	struct devfreq_stats stats;
	struct srcu_notifier_head transition_notifier_list;
	struct notifier_block nb_min;
	struct notifier_block nb_max;
};

struct devfreq_freqs {
	unsigned long old;
	unsigned long new_freq; // "new" in the records' description
};

// A transition notifier registered for a device's driver.
struct devfreq_notifier_devres {
	struct devfreq *devfreq;
	struct notifier_block *nb;
	unsigned int list;
};

struct devfreq_governor {
	struct list_head node; // in devfreq_governor_list
	const char name[DEVFREQ_NAME_LEN];
	const unsigned int immutable;
	const unsigned int interrupt_driven;
	int (*get_target_freq)(struct devfreq *this_, unsigned long *freq);
	int (*event_handler)(struct devfreq *devfreq, unsigned int event, void *data);
};

__BEGIN_DECLS
extern struct list_head devfreq_list;
extern struct list_head devfreq_governor_list;
extern struct mutex devfreq_list_lock;
extern struct class_ *devfreq_class;
extern struct workqueue_struct *devfreq_wq;
extern const struct attribute_group *const devfreq_groups[];

int devfreq_init(void);
struct devfreq *devfreq_add_device(struct device *dev, struct devfreq_dev_profile *profile, const char *governor_name,
				   void *data);
int devfreq_remove_device(struct devfreq *devfreq);
// The same kept until dev's driver goes away; the removal takes it earlier.
struct devfreq *devm_devfreq_add_device(struct device *dev, struct devfreq_dev_profile *profile,
					const char *governor_name, void *data);
void devm_devfreq_remove_device(struct device *dev, struct devfreq *devfreq);
int devfreq_add_governor(struct devfreq_governor *governor);
int devfreq_remove_governor(struct devfreq_governor *governor);

void devfreq_monitor_start(struct devfreq *devfreq);
void devfreq_monitor_stop(struct devfreq *devfreq);
void devfreq_monitor_suspend(struct devfreq *devfreq);
void devfreq_monitor_resume(struct devfreq *devfreq);
void devfreq_update_interval(struct devfreq *devfreq, unsigned int *delay);
// These two with the device's lock held.
int update_devfreq(struct devfreq *devfreq);
int devfreq_update_status(struct devfreq *devfreq, unsigned long freq);
// The device's current range (its lock held): the table's ends narrowed
// by the available operating points.
void devfreq_get_freq_range(struct devfreq *devfreq, unsigned long *min_freq, unsigned long *max_freq);
// With devfreq_list_lock held; dropped around a module request.
const struct devfreq_governor *try_then_request_governor(const char *name);

struct dev_pm_opp *devfreq_recommended_opp(struct device *dev, unsigned long *freq, u32 flags);
int devfreq_register_opp_notifier(struct device *dev, struct devfreq *devfreq);
int devfreq_unregister_opp_notifier(struct device *dev, struct devfreq *devfreq);
int devfreq_register_notifier(struct devfreq *devfreq, struct notifier_block *nb, unsigned int list);
int devfreq_unregister_notifier(struct devfreq *devfreq, struct notifier_block *nb, unsigned int list);
int devm_devfreq_register_opp_notifier(struct device *dev, struct devfreq *devfreq);
void devm_devfreq_unregister_opp_notifier(struct device *dev, struct devfreq *devfreq);
int devm_devfreq_register_notifier(struct device *dev, struct devfreq *devfreq, struct notifier_block *nb,
				   unsigned int list);
void devm_devfreq_unregister_notifier(struct device *dev, struct devfreq *devfreq, struct notifier_block *nb,
				      unsigned int list);
int devfreq_suspend_device(struct devfreq *devfreq);
int devfreq_resume_device(struct devfreq *devfreq);
void devfreq_suspend(void);
void devfreq_resume(void);
struct devfreq *devfreq_get_devfreq_by_node(struct device_node *node);
struct devfreq *devfreq_get_devfreq_by_phandle(struct device *dev, const char *phandle_name, int index);
__END_DECLS
