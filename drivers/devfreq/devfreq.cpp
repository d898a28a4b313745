// The device frequency scaling core: devices and governors registered
// with it, the polling monitor, the clamping of a governor's choice to the
// frequency table and the parent's operating points, the transition
// statistics and notifiers, and suspend and resume of a device.
#include "devfreq_internal.h"

#include <ovrin/bug.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/init.h>
#include <ovrin/jiffies.h>
#include <ovrin/kmod.h>
#include <ovrin/limits.h>
#include <ovrin/lock_held.h>
#include <ovrin/moduleparam.h>
#include <ovrin/of.h>
#include <ovrin/pm_opp.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/timer.h>
#include <ovrin/trace_devfreq.h>

extern "C" {
constinit struct list_head devfreq_list;
constinit struct list_head devfreq_governor_list;
constinit struct mutex devfreq_list_lock;
constinit struct class_ *devfreq_class;
constinit struct workqueue_struct *devfreq_wq;
}
BSS_INIT_LIST_HEAD(devfreq_list_init, &devfreq_list);
BSS_INIT_LIST_HEAD(devfreq_governor_list_init, &devfreq_governor_list);
BSS_INIT_LIST_HEAD(devfreq_list_lock_waiters, &devfreq_list_lock.wait_list);

namespace {

template <typename T>
T *err_ptr(long err)
{
	return static_cast<T *>(ERR_PTR(err));
}

struct devfreq *to_devfreq(struct device *dev)
{
	return container_of(dev, struct devfreq, dev);
}

// The devfreq of a parent device; devfreq_list_lock held.
struct devfreq *find_device_devfreq(struct device *dev)
{
	if (IS_ERR_OR_NULL(dev)) {
		pr_err("DEVFREQ: %s: Invalid parameters\n", __func__);
		return err_ptr<struct devfreq>(-EINVAL);
	}
	lock_held(&devfreq_list_lock);
	struct devfreq *tmp;
	list_for_each_entry(tmp, &devfreq_list, node)
		if (tmp->dev.parent == dev)
			return tmp;
	return err_ptr<struct devfreq>(-ENODEV);
}

// The lowest (floor false) or highest available rate of the parent's
// points, 0 without any.
unsigned long find_available_freq(struct devfreq *devfreq, bool highest)
{
	unsigned long freq = highest ? ~0ul : 0;
	struct dev_pm_opp *opp = highest ? dev_pm_opp_find_freq_floor(devfreq->dev.parent, &freq)
					 : dev_pm_opp_find_freq_ceil(devfreq->dev.parent, &freq);
	if (IS_ERR(opp))
		return 0;
	dev_pm_opp_put(opp);
	return freq;
}

int devfreq_get_freq_level(struct devfreq *devfreq, unsigned long freq)
{
	for (unsigned int lev = 0; lev < devfreq->profile->max_state; lev++)
		if (freq == devfreq->profile->freq_table[lev])
			return static_cast<int>(lev);
	return -EINVAL;
}

// The table of all available rates, ascending, kept with the parent.
int set_freq_table(struct devfreq *devfreq)
{
	struct devfreq_dev_profile *profile = devfreq->profile;
	int count = dev_pm_opp_get_opp_count(devfreq->dev.parent);
	if (count <= 0)
		return -EINVAL;
	profile->max_state = static_cast<unsigned int>(count);
	profile->freq_table = static_cast<unsigned long *>(
		devm_kcalloc(devfreq->dev.parent, profile->max_state, sizeof(unsigned long), GFP_KERNEL));
	if (!profile->freq_table) {
		profile->max_state = 0;
		return -ENOMEM;
	}
	unsigned long freq = 0;
	for (unsigned int i = 0; i < profile->max_state; i++, freq++) {
		struct dev_pm_opp *opp = dev_pm_opp_find_freq_ceil(devfreq->dev.parent, &freq);
		if (IS_ERR(opp)) {
			devm_kfree(devfreq->dev.parent, profile->freq_table);
			profile->freq_table = nullptr;
			profile->max_state = 0;
			return static_cast<int>(PTR_ERR(opp));
		}
		dev_pm_opp_put(opp);
		profile->freq_table[i] = freq;
	}
	return 0;
}

int devfreq_notify_transition(struct devfreq *devfreq, struct devfreq_freqs *freqs, unsigned int state)
{
	if (!devfreq)
		return -EINVAL;
	srcu_notifier_call_chain(&devfreq->transition_notifier_list, state, freqs);
	return 0;
}

int devfreq_set_target(struct devfreq *devfreq, unsigned long new_freq, u32 flags)
{
	unsigned long cur_freq;
	if (!devfreq->profile->get_cur_freq || devfreq->profile->get_cur_freq(devfreq->dev.parent, &cur_freq))
		cur_freq = devfreq->previous_freq;
	struct devfreq_freqs freqs = {cur_freq, new_freq};
	devfreq_notify_transition(devfreq, &freqs, DEVFREQ_PRECHANGE);
	int err = devfreq->profile->target(devfreq->dev.parent, &new_freq, flags);
	if (err) {
		freqs.new_freq = cur_freq;
		devfreq_notify_transition(devfreq, &freqs, DEVFREQ_POSTCHANGE);
		return err;
	}
	freqs.new_freq = new_freq;
	devfreq_notify_transition(devfreq, &freqs, DEVFREQ_POSTCHANGE);
	if (devfreq_update_status(devfreq, new_freq))
		dev_err(&devfreq->dev, "Couldn't update frequency transition information.\n");
	devfreq->previous_freq = new_freq;
	if (devfreq->suspend_freq)
		devfreq->resume_freq = cur_freq;
	return 0;
}

const struct devfreq_governor *find_devfreq_governor(const char *name)
{
	if (IS_ERR_OR_NULL(name)) {
		pr_err("DEVFREQ: %s: Invalid parameters\n", __func__);
		return err_ptr<const struct devfreq_governor>(-EINVAL);
	}
	lock_held(&devfreq_list_lock);
	struct devfreq_governor *tmp;
	list_for_each_entry(tmp, &devfreq_governor_list, node)
		if (!strncmp(tmp->name, name, DEVFREQ_NAME_LEN))
			return tmp;
	return err_ptr<const struct devfreq_governor>(-ENODEV);
}

void devfreq_monitor(struct work_struct *work)
{
	struct devfreq *devfreq = container_of(to_delayed_work(work), struct devfreq, work);
	{
		ovrin::mutex_guard lock(devfreq->lock);
		int err = update_devfreq(devfreq);
		if (err)
			dev_err(&devfreq->dev, "dvfs failed with (%d) error\n", err);
		if (!devfreq->stop_polling)
			queue_delayed_work(devfreq_wq, &devfreq->work, msecs_to_jiffies(devfreq->profile->polling_ms));
	}
	trace_devfreq_monitor(devfreq);
}

int devfreq_notifier_call(struct notifier_block *nb, unsigned long, void *)
{
	struct devfreq *devfreq = container_of(nb, struct devfreq, nb);
	int err;
	{
		ovrin::mutex_guard lock(devfreq->lock);
		devfreq->scaling_min_freq = find_available_freq(devfreq, false);
		if (!devfreq->scaling_min_freq) {
			err = -EINVAL;
		} else {
			devfreq->scaling_max_freq = find_available_freq(devfreq, true);
			if (!devfreq->scaling_max_freq) {
				devfreq->scaling_max_freq = ~0ul;
				err = -EINVAL;
			} else {
				err = update_devfreq(devfreq);
			}
		}
	}
	if (err)
		dev_err(devfreq->dev.parent, "failed to update frequency from OPP notifier (%d)\n", err);
	return NOTIFY_OK;
}

void devfreq_dev_release(struct device *dev)
{
	struct devfreq *devfreq = to_devfreq(dev);
	{
		ovrin::mutex_guard lock(devfreq_list_lock);
		list_del(&devfreq->node);
	}
	// No per-device limits service: no request or notifier was added.
	if (devfreq->profile->exit)
		devfreq->profile->exit(devfreq->dev.parent);
	cleanup_srcu_struct(&devfreq->transition_notifier_list.srcu);
	kfree(devfreq);
}

// The device-managed records: a devfreq (the device itself, or its
// operating-point notifier) or a transition notifier, undone when their
// device's driver goes away.
void devm_devfreq_dev_release(struct device *, void *res)
{
	devfreq_remove_device(*static_cast<struct devfreq **>(res));
}

void devm_devfreq_opp_release(struct device *dev, void *res)
{
	devfreq_unregister_opp_notifier(dev, *static_cast<struct devfreq **>(res));
}

void devm_devfreq_notifier_release(struct device *, void *res)
{
	auto *r = static_cast<struct devfreq_notifier_devres *>(res);
	devfreq_unregister_notifier(r->devfreq, r->nb, r->list);
}

// Every record starts with its devfreq.
int devm_devfreq_dev_match(struct device *, void *res, void *data)
{
	auto **r = static_cast<struct devfreq **>(res);
	if (WARN_ON(!r || !*r))
		return 0;
	return *r == data;
}

// A transition notifier's record: its devfreq and its notifier both.
int devm_devfreq_notifier_match(struct device *dev, void *res, void *data)
{
	auto *want = static_cast<struct devfreq_notifier_devres *>(data);
	return devm_devfreq_dev_match(dev, res, want->devfreq) &&
	       static_cast<struct devfreq_notifier_devres *>(res)->nb == want->nb;
}

} // namespace

extern "C" {

void devfreq_get_freq_range(struct devfreq *devfreq, unsigned long *min_freq, unsigned long *max_freq)
{
	lock_held(&devfreq->lock);
	const unsigned long *table = devfreq->profile->freq_table;
	unsigned long first = table[0], last = table[devfreq->profile->max_state - 1];
	*min_freq = first < last ? first : last;
	*max_freq = first < last ? last : first;
	if (*min_freq < devfreq->scaling_min_freq)
		*min_freq = devfreq->scaling_min_freq;
	if (*max_freq > devfreq->scaling_max_freq)
		*max_freq = devfreq->scaling_max_freq;
	if (*min_freq > *max_freq)
		*min_freq = *max_freq;
}

int devfreq_update_status(struct devfreq *devfreq, unsigned long freq)
{
	lock_held(&devfreq->lock);
	u64 cur_time = get_jiffies_64();
	if (!devfreq->previous_freq) {
		devfreq->stats.last_update = cur_time;
		return 0;
	}
	int prev_lev = devfreq_get_freq_level(devfreq, devfreq->previous_freq);
	if (prev_lev < 0) {
		devfreq->stats.last_update = cur_time;
		return prev_lev;
	}
	devfreq->stats.time_in_state[prev_lev] += cur_time - devfreq->stats.last_update;
	int lev = devfreq_get_freq_level(devfreq, freq);
	if (lev < 0) {
		devfreq->stats.last_update = cur_time;
		return lev;
	}
	if (lev != prev_lev) {
		devfreq->stats.trans_table[static_cast<unsigned int>(prev_lev) * devfreq->profile->max_state +
					   static_cast<unsigned int>(lev)]++;
		devfreq->stats.total_trans++;
	}
	devfreq->stats.last_update = cur_time;
	return 0;
}

int update_devfreq(struct devfreq *devfreq)
{
	lock_held(&devfreq->lock);
	if (!devfreq->governor)
		return -EINVAL;
	unsigned long freq;
	int err = devfreq->governor->get_target_freq(devfreq, &freq);
	if (err)
		return err;
	unsigned long min_freq, max_freq;
	devfreq_get_freq_range(devfreq, &min_freq, &max_freq);
	u32 flags = 0;
	if (freq < min_freq) {
		freq = min_freq;
	} else if (freq > max_freq) {
		freq = max_freq;
		flags |= DEVFREQ_FLAG_LEAST_UPPER_BOUND;
	}
	return devfreq_set_target(devfreq, freq, flags);
}

void devfreq_monitor_start(struct devfreq *devfreq)
{
	if (devfreq->governor->interrupt_driven)
		return;
	ovrin::mutex_guard lock(devfreq->lock);
	if (!delayed_work_pending(&devfreq->work)) {
		switch (devfreq->profile->timer) {
		case DEVFREQ_TIMER_DEFERRABLE:
			INIT_DELAYED_WORK(&devfreq->work, devfreq_monitor);
			devfreq->work.timer.flags |= TIMER_DEFERRABLE;
			break;
		case DEVFREQ_TIMER_DELAYED:
			INIT_DELAYED_WORK(&devfreq->work, devfreq_monitor);
			break;
		default:
			break;
		}
		if (devfreq->profile->polling_ms)
			queue_delayed_work(devfreq_wq, &devfreq->work, msecs_to_jiffies(devfreq->profile->polling_ms));
	}
	devfreq->stop_polling = false;
}

void devfreq_monitor_stop(struct devfreq *devfreq)
{
	if (devfreq->governor->interrupt_driven)
		return;
	{
		ovrin::mutex_guard lock(devfreq->lock);
		if (devfreq->stop_polling)
			return;
		devfreq->stop_polling = true;
	}
	cancel_delayed_work_sync(&devfreq->work);
}

void devfreq_monitor_suspend(struct devfreq *devfreq)
{
	{
		ovrin::mutex_guard lock(devfreq->lock);
		if (devfreq->stop_polling)
			return;
		devfreq_update_status(devfreq, devfreq->previous_freq);
		devfreq->stop_polling = true;
	}
	if (!devfreq->governor->interrupt_driven)
		cancel_delayed_work_sync(&devfreq->work);
}

void devfreq_monitor_resume(struct devfreq *devfreq)
{
	ovrin::mutex_guard lock(devfreq->lock);
	if (!devfreq->stop_polling)
		return;
	if (!devfreq->governor->interrupt_driven && !delayed_work_pending(&devfreq->work) &&
	    devfreq->profile->polling_ms)
		queue_delayed_work(devfreq_wq, &devfreq->work, msecs_to_jiffies(devfreq->profile->polling_ms));
	devfreq->stats.last_update = get_jiffies_64();
	devfreq->stop_polling = false;
	unsigned long freq;
	if (devfreq->profile->get_cur_freq && !devfreq->profile->get_cur_freq(devfreq->dev.parent, &freq))
		devfreq->previous_freq = freq;
}

void devfreq_update_interval(struct devfreq *devfreq, unsigned int *delay)
{
	unsigned int cur_delay = devfreq->profile->polling_ms;
	unsigned int new_delay = *delay;
	mutex_lock(&devfreq->lock);
	devfreq->profile->polling_ms = new_delay;
	if (devfreq->stop_polling || devfreq->governor->interrupt_driven)
		goto out;
	if (!new_delay) {
		mutex_unlock(&devfreq->lock);
		cancel_delayed_work_sync(&devfreq->work);
		return;
	}
	if (!cur_delay) {
		queue_delayed_work(devfreq_wq, &devfreq->work, msecs_to_jiffies(devfreq->profile->polling_ms));
		goto out;
	}
	if (cur_delay > new_delay) {
		mutex_unlock(&devfreq->lock);
		cancel_delayed_work_sync(&devfreq->work);
		mutex_lock(&devfreq->lock);
		if (!devfreq->stop_polling)
			queue_delayed_work(devfreq_wq, &devfreq->work, msecs_to_jiffies(devfreq->profile->polling_ms));
	}
out:
	mutex_unlock(&devfreq->lock);
}

const struct devfreq_governor *try_then_request_governor(const char *name)
{
	if (IS_ERR_OR_NULL(name)) {
		pr_err("DEVFREQ: %s: Invalid parameters\n", __func__);
		return err_ptr<const struct devfreq_governor>(-EINVAL);
	}
	lock_held(&devfreq_list_lock);
	const struct devfreq_governor *governor = find_devfreq_governor(name);
	if (IS_ERR(governor)) {
		mutex_unlock(&devfreq_list_lock);
		int err = request_module("governor_%s",
					 strncmp(name, "simple_ondemand", DEVFREQ_NAME_LEN) ? name : "simpleondemand");
		mutex_lock(&devfreq_list_lock);
		if (err)
			return err_ptr<const struct devfreq_governor>(err < 0 ? err : -EINVAL);
		governor = find_devfreq_governor(name);
	}
	return governor;
}

struct devfreq *devfreq_add_device(struct device *dev, struct devfreq_dev_profile *profile, const char *governor_name,
				   void *data)
{
	if (!dev || !profile || !governor_name) {
		dev_err(dev, "%s: Invalid parameters.\n", __func__);
		return err_ptr<struct devfreq>(-EINVAL);
	}
	{
		ovrin::mutex_guard lock(devfreq_list_lock);
		if (!IS_ERR(find_device_devfreq(dev))) {
			dev_err(dev, "%s: devfreq device already exists!\n", __func__);
			return err_ptr<struct devfreq>(-EINVAL);
		}
	}
	auto *devfreq = static_cast<struct devfreq *>(kzalloc(sizeof(struct devfreq), GFP_KERNEL));
	if (!devfreq)
		return err_ptr<struct devfreq>(-ENOMEM);
	mutex_init(&devfreq->lock);
	mutex_lock(&devfreq->lock);
	devfreq->dev.parent = dev;
	devfreq->dev.class_ = devfreq_class;
	devfreq->dev.release = devfreq_dev_release;
	INIT_LIST_HEAD(&devfreq->node);
	devfreq->profile = profile;
	strscpy(devfreq->governor_name, governor_name, DEVFREQ_NAME_LEN);
	devfreq->previous_freq = profile->initial_freq;
	devfreq->last_status.current_frequency = profile->initial_freq;
	devfreq->data = data;
	devfreq->nb.notifier_call = devfreq_notifier_call;
	INIT_DELAYED_WORK(&devfreq->work, devfreq_monitor);

	int err;
	if (static_cast<unsigned int>(profile->timer) >= DEVFREQ_TIMER_NUM) {
		mutex_unlock(&devfreq->lock);
		kfree(devfreq);
		return err_ptr<struct devfreq>(-EINVAL);
	}
	if (!profile->max_state && !profile->freq_table) {
		mutex_unlock(&devfreq->lock);
		err = set_freq_table(devfreq);
		if (err < 0) {
			kfree(devfreq);
			return err_ptr<struct devfreq>(err);
		}
		mutex_lock(&devfreq->lock);
	}
	devfreq->scaling_min_freq = find_available_freq(devfreq, false);
	devfreq->scaling_max_freq = find_available_freq(devfreq, true);
	if (!devfreq->scaling_min_freq || !devfreq->scaling_max_freq || !profile->max_state || !profile->freq_table) {
		mutex_unlock(&devfreq->lock);
		kfree(devfreq);
		return err_ptr<struct devfreq>(-EINVAL);
	}
	devfreq->suspend_freq = dev_pm_opp_get_suspend_opp_freq(dev);
	atomic_set(&devfreq->suspend_count, 0);
	srcu_init_notifier_head(&devfreq->transition_notifier_list);

	dev_set_name(&devfreq->dev, "%s", dev_name(dev));
	err = device_register(&devfreq->dev);
	if (err) {
		mutex_unlock(&devfreq->lock);
		put_device(&devfreq->dev);
		return err_ptr<struct devfreq>(err);
	}
	// The table's size saturates, so an overflow fails the allocation.
	size_t states = profile->max_state;
	size_t cells = states > SIZE_MAX / states ? SIZE_MAX : states * states;
	devfreq->stats.trans_table =
		static_cast<unsigned int *>(devm_kcalloc(&devfreq->dev, cells, sizeof(unsigned int), GFP_KERNEL));
	devfreq->stats.time_in_state = static_cast<u64 *>(devm_kcalloc(&devfreq->dev, states, sizeof(u64), GFP_KERNEL));
	if (!devfreq->stats.trans_table || !devfreq->stats.time_in_state) {
		mutex_unlock(&devfreq->lock);
		device_unregister(&devfreq->dev);
		return err_ptr<struct devfreq>(-ENOMEM);
	}
	devfreq->stats.total_trans = 0;
	devfreq->stats.last_update = get_jiffies_64();
	mutex_unlock(&devfreq->lock);
	// No per-device limits service: the user requests stay inactive.

	mutex_lock(&devfreq_list_lock);
	const struct devfreq_governor *governor = try_then_request_governor(devfreq->governor_name);
	if (IS_ERR(governor)) {
		dev_err(dev, "%s: Unable to find governor for the device\n", __func__);
		err = static_cast<int>(PTR_ERR(governor));
		goto err_init;
	}
	devfreq->governor = governor;
	err = devfreq->governor->event_handler(devfreq, DEVFREQ_GOV_START, nullptr);
	if (err) {
		dev_err(dev, "%s: Unable to start governor for the device\n", __func__);
		goto err_init;
	}
	list_add(&devfreq->node, &devfreq_list);
	mutex_unlock(&devfreq_list_lock);
	return devfreq;

err_init:
	mutex_unlock(&devfreq_list_lock);
	devfreq_remove_device(devfreq);
	return err_ptr<struct devfreq>(err);
}

int devfreq_remove_device(struct devfreq *devfreq)
{
	if (!devfreq)
		return -EINVAL;
	if (devfreq->governor)
		devfreq->governor->event_handler(devfreq, DEVFREQ_GOV_STOP, nullptr);
	device_unregister(&devfreq->dev);
	return 0;
}

int devfreq_add_governor(struct devfreq_governor *governor)
{
	if (!governor) {
		pr_err("%s: Invalid parameters.\n", __func__);
		return -EINVAL;
	}
	ovrin::mutex_guard lock(devfreq_list_lock);
	if (!IS_ERR(find_devfreq_governor(governor->name))) {
		pr_err("%s: governor %s already registered\n", __func__, governor->name);
		return -EINVAL;
	}
	list_add(&governor->node, &devfreq_governor_list);
	struct devfreq *devfreq;
	list_for_each_entry(devfreq, &devfreq_list, node) {
		struct device *dev = devfreq->dev.parent;
		if (strncmp(devfreq->governor_name, governor->name, DEVFREQ_NAME_LEN))
			continue;
		int ret;
		if (devfreq->governor) {
			dev_warn(dev, "%s: Governor %s already present\n", __func__, devfreq->governor->name);
			ret = devfreq->governor->event_handler(devfreq, DEVFREQ_GOV_STOP, nullptr);
			if (ret)
				dev_warn(dev, "%s: Governor %s stop = %d\n", __func__, devfreq->governor->name, ret);
		}
		devfreq->governor = governor;
		ret = devfreq->governor->event_handler(devfreq, DEVFREQ_GOV_START, nullptr);
		if (ret)
			dev_warn(dev, "%s: Governor %s start=%d\n", __func__, devfreq->governor->name, ret);
	}
	return 0;
}

int devfreq_remove_governor(struct devfreq_governor *governor)
{
	if (!governor) {
		pr_err("%s: Invalid parameters.\n", __func__);
		return -EINVAL;
	}
	ovrin::mutex_guard lock(devfreq_list_lock);
	const struct devfreq_governor *g = find_devfreq_governor(governor->name);
	if (IS_ERR(g)) {
		pr_err("%s: governor %s not registered\n", __func__, governor->name);
		return static_cast<int>(PTR_ERR(g));
	}
	struct devfreq *devfreq;
	list_for_each_entry(devfreq, &devfreq_list, node) {
		struct device *dev = devfreq->dev.parent;
		if (strncmp(devfreq->governor_name, governor->name, DEVFREQ_NAME_LEN))
			continue;
		if (!devfreq->governor) {
			dev_warn(dev, "%s: Governor %s NOT present\n", __func__, governor->name);
			continue;
		}
		int ret = devfreq->governor->event_handler(devfreq, DEVFREQ_GOV_STOP, nullptr);
		if (ret)
			dev_warn(dev, "%s: Governor %s stop=%d\n", __func__, devfreq->governor->name, ret);
		devfreq->governor = nullptr;
	}
	list_del(&governor->node);
	return 0;
}

struct dev_pm_opp *devfreq_recommended_opp(struct device *dev, unsigned long *freq, u32 flags)
{
	struct dev_pm_opp *opp;
	if (flags & DEVFREQ_FLAG_LEAST_UPPER_BOUND) {
		opp = dev_pm_opp_find_freq_floor(dev, freq);
		if (opp == ERR_PTR(-ERANGE))
			opp = dev_pm_opp_find_freq_ceil(dev, freq);
	} else {
		opp = dev_pm_opp_find_freq_ceil(dev, freq);
		if (opp == ERR_PTR(-ERANGE))
			opp = dev_pm_opp_find_freq_floor(dev, freq);
	}
	return opp;
}

int devfreq_register_opp_notifier(struct device *dev, struct devfreq *devfreq)
{
	return dev_pm_opp_register_notifier(dev, &devfreq->nb);
}

int devfreq_unregister_opp_notifier(struct device *dev, struct devfreq *devfreq)
{
	return dev_pm_opp_unregister_notifier(dev, &devfreq->nb);
}

int devfreq_register_notifier(struct devfreq *devfreq, struct notifier_block *nb, unsigned int list)
{
	if (!devfreq || list != DEVFREQ_TRANSITION_NOTIFIER)
		return -EINVAL;
	return srcu_notifier_chain_register(&devfreq->transition_notifier_list, nb);
}

int devfreq_unregister_notifier(struct devfreq *devfreq, struct notifier_block *nb, unsigned int list)
{
	if (!devfreq || list != DEVFREQ_TRANSITION_NOTIFIER)
		return -EINVAL;
	return srcu_notifier_chain_unregister(&devfreq->transition_notifier_list, nb);
}

struct devfreq *devm_devfreq_add_device(struct device *dev, struct devfreq_dev_profile *profile,
					const char *governor_name, void *data)
{
	auto **ptr = static_cast<struct devfreq **>(
		devres_alloc(devm_devfreq_dev_release, sizeof(struct devfreq *), GFP_KERNEL));
	if (!ptr)
		return err_ptr<struct devfreq>(-ENOMEM);
	struct devfreq *devfreq = devfreq_add_device(dev, profile, governor_name, data);
	if (IS_ERR(devfreq)) {
		devres_free(ptr);
		return devfreq;
	}
	*ptr = devfreq;
	devres_add(dev, ptr);
	return devfreq;
}

void devm_devfreq_remove_device(struct device *dev, struct devfreq *devfreq)
{
	WARN_ON(devres_release(dev, devm_devfreq_dev_release, devm_devfreq_dev_match, devfreq));
}

int devm_devfreq_register_opp_notifier(struct device *dev, struct devfreq *devfreq)
{
	auto **ptr = static_cast<struct devfreq **>(
		devres_alloc(devm_devfreq_opp_release, sizeof(struct devfreq *), GFP_KERNEL));
	if (!ptr)
		return -ENOMEM;
	int ret = devfreq_register_opp_notifier(dev, devfreq);
	if (ret) {
		devres_free(ptr);
		return ret;
	}
	*ptr = devfreq;
	devres_add(dev, ptr);
	return 0;
}

void devm_devfreq_unregister_opp_notifier(struct device *dev, struct devfreq *devfreq)
{
	WARN_ON(devres_release(dev, devm_devfreq_opp_release, devm_devfreq_dev_match, devfreq));
}

int devm_devfreq_register_notifier(struct device *dev, struct devfreq *devfreq, struct notifier_block *nb,
				   unsigned int list)
{
	auto *ptr = static_cast<struct devfreq_notifier_devres *>(
		devres_alloc(devm_devfreq_notifier_release, sizeof(struct devfreq_notifier_devres), GFP_KERNEL));
	if (!ptr)
		return -ENOMEM;
	int ret = devfreq_register_notifier(devfreq, nb, list);
	if (ret) {
		devres_free(ptr);
		return ret;
	}
	ptr->devfreq = devfreq;
	ptr->nb = nb;
	ptr->list = list;
	devres_add(dev, ptr);
	return 0;
}

// Releases the record of this notifier on this devfreq: matching on the
// devfreq alone would take off whichever of its notifiers came first.
void devm_devfreq_unregister_notifier(struct device *dev, struct devfreq *devfreq, struct notifier_block *nb,
				      unsigned int list)
{
	struct devfreq_notifier_devres match = {devfreq, nb, list};
	WARN_ON(devres_release(dev, devm_devfreq_notifier_release, devm_devfreq_notifier_match, &match));
}

int devfreq_suspend_device(struct devfreq *devfreq)
{
	if (!devfreq)
		return -EINVAL;
	if (atomic_inc_return(&devfreq->suspend_count) > 1)
		return 0;
	if (devfreq->governor) {
		int ret = devfreq->governor->event_handler(devfreq, DEVFREQ_GOV_SUSPEND, nullptr);
		if (ret)
			return ret;
	}
	if (devfreq->suspend_freq) {
		ovrin::mutex_guard lock(devfreq->lock);
		return devfreq_set_target(devfreq, devfreq->suspend_freq, 0);
	}
	return 0;
}

int devfreq_resume_device(struct devfreq *devfreq)
{
	if (!devfreq)
		return -EINVAL;
	if (atomic_dec_return(&devfreq->suspend_count) >= 1)
		return 0;
	if (devfreq->resume_freq) {
		ovrin::mutex_guard lock(devfreq->lock);
		int ret = devfreq_set_target(devfreq, devfreq->resume_freq, 0);
		if (ret)
			return ret;
	}
	if (devfreq->governor)
		return devfreq->governor->event_handler(devfreq, DEVFREQ_GOV_RESUME, nullptr);
	return 0;
}

void devfreq_suspend(void)
{
	ovrin::mutex_guard lock(devfreq_list_lock);
	struct devfreq *devfreq;
	list_for_each_entry(devfreq, &devfreq_list, node)
		if (devfreq_suspend_device(devfreq))
			dev_err(&devfreq->dev, "failed to suspend devfreq device\n");
}

void devfreq_resume(void)
{
	ovrin::mutex_guard lock(devfreq_list_lock);
	struct devfreq *devfreq;
	list_for_each_entry(devfreq, &devfreq_list, node)
		if (devfreq_resume_device(devfreq))
			dev_warn(&devfreq->dev, "failed to resume devfreq device\n");
}

struct devfreq *devfreq_get_devfreq_by_node(struct device_node *node)
{
	if (!node)
		return err_ptr<struct devfreq>(-EINVAL);
	ovrin::mutex_guard lock(devfreq_list_lock);
	struct devfreq *devfreq;
	list_for_each_entry(devfreq, &devfreq_list, node)
		if (devfreq->dev.parent && devfreq->dev.parent->of_node == node)
			return devfreq;
	return err_ptr<struct devfreq>(-ENODEV);
}

struct devfreq *devfreq_get_devfreq_by_phandle(struct device *dev, const char *phandle_name, int index)
{
	if (!dev || !phandle_name || !dev->of_node)
		return err_ptr<struct devfreq>(-EINVAL);
	struct device_node *node = of_parse_phandle(dev->of_node, phandle_name, index);
	if (!node)
		return err_ptr<struct devfreq>(-ENODEV);
	struct devfreq *devfreq = devfreq_get_devfreq_by_node(node);
	of_node_put(node);
	return devfreq;
}

int __init devfreq_init(void)
{
	devfreq_class = class_create(THIS_MODULE, "devfreq");
	if (IS_ERR(devfreq_class)) {
		pr_err("%s: couldn't create class\n", __FILE__);
		int err = static_cast<int>(PTR_ERR(devfreq_class));
		devfreq_class = nullptr;
		return err;
	}
	// One item at a time, stopped while the system freezes.
	devfreq_wq = alloc_workqueue("%s", __WQ_LEGACY | WQ_FREEZABLE | WQ_UNBOUND | WQ_MEM_RECLAIM, 1, "devfreq_wq");
	if (!devfreq_wq) {
		class_destroy(devfreq_class);
		devfreq_class = nullptr;
		pr_err("%s: couldn't create workqueue\n", __FILE__);
		return -ENOMEM;
	}
	devfreq_class->dev_groups = const_cast<const struct attribute_group **>(devfreq_groups);
	devfreq_debugfs_init();
	return 0;
}

} // extern "C"

subsys_initcall(devfreq_init);

EXPORT_SYMBOL(devfreq_add_device);
EXPORT_SYMBOL(devfreq_remove_device);
EXPORT_SYMBOL(devm_devfreq_add_device);
EXPORT_SYMBOL(devm_devfreq_remove_device);
EXPORT_SYMBOL(devfreq_add_governor);
EXPORT_SYMBOL(devfreq_remove_governor);
EXPORT_SYMBOL(devfreq_monitor_start);
EXPORT_SYMBOL(devfreq_monitor_stop);
EXPORT_SYMBOL(devfreq_monitor_suspend);
EXPORT_SYMBOL(devfreq_monitor_resume);
EXPORT_SYMBOL(devfreq_update_interval);
EXPORT_SYMBOL(update_devfreq);
EXPORT_SYMBOL(devfreq_update_status);
EXPORT_SYMBOL(devfreq_recommended_opp);
EXPORT_SYMBOL(devfreq_register_opp_notifier);
EXPORT_SYMBOL(devfreq_unregister_opp_notifier);
EXPORT_SYMBOL(devfreq_register_notifier);
EXPORT_SYMBOL(devfreq_unregister_notifier);
EXPORT_SYMBOL(devm_devfreq_register_opp_notifier);
EXPORT_SYMBOL(devm_devfreq_unregister_opp_notifier);
EXPORT_SYMBOL(devm_devfreq_register_notifier);
EXPORT_SYMBOL(devm_devfreq_unregister_notifier);
EXPORT_SYMBOL(devfreq_suspend_device);
EXPORT_SYMBOL(devfreq_resume_device);
EXPORT_SYMBOL(devfreq_get_devfreq_by_node);
EXPORT_SYMBOL(devfreq_get_devfreq_by_phandle);
