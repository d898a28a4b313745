// Operating-point tables: finding, creating, sharing and releasing a
// device's table, adding points in key order with the duplicate rules,
// removing them, the lookups by frequency, level and voltage, availability
// and voltage changes with their events, and the latencies.
#include <ovrin/clk.h>
#include <ovrin/device.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/bug.h>
#include <ovrin/pm_opp.h>
#include <ovrin/printk.h>
#include <ovrin/regulator.h>
#include <ovrin/slab.h>

extern "C" {
LIST_HEAD(opp_tables);
DEFINE_MUTEX(opp_table_lock);
}

namespace {

template <typename T>
T *err_ptr(long err)
{
	return static_cast<T *>(ERR_PTR(err));
}

// The table holding dev, with a reference; opp_table_lock held.
struct opp_table *find_opp_table_unlocked(const struct device *dev)
{
	struct opp_table *t;
	list_for_each_entry(t, &opp_tables, node) {
		ovrin::mutex_guard g(t->lock);
		struct opp_device *od;
		list_for_each_entry(od, &t->dev_list, node) {
			if (od->dev == dev) {
				_get_opp_table_kref(t);
				return t;
			}
		}
	}
	return err_ptr<struct opp_table>(-ENODEV);
}

void remove_opp_dev(struct opp_device *od, struct opp_table *t)
{
	opp_debug_unregister(od, t);
	list_del(&od->node);
	kfree(od);
}

struct opp_table *allocate_opp_table(struct device *dev, int index)
{
	auto *t = static_cast<struct opp_table *>(kzalloc(sizeof(struct opp_table), GFP_KERNEL));
	if (!t)
		return err_ptr<struct opp_table>(-ENOMEM);
	mutex_init(&t->lock);
	mutex_init(&t->genpd_virt_dev_lock);
	INIT_LIST_HEAD(&t->dev_list);
	INIT_LIST_HEAD(&t->opp_list);
	t->regulator_count = -1;
	struct opp_device *od = _add_opp_dev(dev, t);
	if (!od) {
		kfree(t);
		return err_ptr<struct opp_table>(-ENOMEM);
	}
	_of_init_opp_table(t, dev, index);
	t->clk = clk_get(dev, nullptr);
	if (IS_ERR(t->clk)) {
		int ret = static_cast<int>(PTR_ERR(t->clk));
		if (ret == -EPROBE_DEFER) {
			remove_opp_dev(od, t);
			kfree(t);
			return err_ptr<struct opp_table>(ret);
		}
		dev_dbg(dev, "%s: Couldn't find clock: %d\n", "_allocate_opp_table", ret);
	}
	int ret = dev_pm_opp_of_find_icc_paths(dev, t);
	if (ret == -EPROBE_DEFER) {
		if (!IS_ERR(t->clk))
			clk_put(t->clk);
		remove_opp_dev(od, t);
		kfree(t);
		return err_ptr<struct opp_table>(ret);
	}
	if (ret)
		dev_warn(dev, "%s: Error finding interconnect paths: %d\n", "_allocate_opp_table", ret);
	BLOCKING_INIT_NOTIFIER_HEAD(&t->head);
	kref_init(&t->kref);
	list_add(&t->node, &opp_tables);
	return t;
}

struct opp_table *get_opp_table(struct device *dev, int index)
{
	ovrin::mutex_guard g(opp_table_lock);
	struct opp_table *t = find_opp_table_unlocked(dev);
	if (!IS_ERR(t))
		return t;
	t = _managed_opp(dev, index);
	if (t) {
		if (!_add_opp_dev_unlocked(dev, t)) {
			// Another device still holds the shared table.
			refcount_dec(&t->kref.refcount);
			return err_ptr<struct opp_table>(-ENOMEM);
		}
		return t;
	}
	return allocate_opp_table(dev, index);
}

// Runs with the table's lock held.
void opp_release(struct dev_pm_opp *opp)
{
	struct opp_table *t = opp->opp_table;
	blocking_notifier_call_chain(&t->head, OPP_EVENT_REMOVE, opp);
	_of_opp_free_required_opps(t, opp);
	opp_debug_remove_one(opp);
	list_del(&opp->node);
	kfree(opp);
}

bool is_duplicate(struct device *dev, struct dev_pm_opp *opp, struct opp_table *t, struct list_head **head, int *err)
{
	struct dev_pm_opp *pos;
	list_for_each_entry(pos, &t->opp_list, node) {
		int cmp = _opp_compare_key(opp, pos);
		if (cmp > 0) {
			*head = &pos->node;
			continue;
		}
		if (cmp < 0)
			return false;
		dev_warn(dev,
			 "%s: duplicate OPPs detected. Existing: freq: %lu, volt: %lu, enabled: %d. New: freq: %lu, "
			 "volt: %lu, enabled: %d\n",
			 "_opp_is_duplicate", pos->rate, pos->supplies[0].u_volt, pos->available, opp->rate,
			 opp->supplies[0].u_volt, opp->available);
		*err = pos->available && pos->supplies[0].u_volt == opp->supplies[0].u_volt ? -EBUSY : -EEXIST;
		return true;
	}
	return false;
}

bool supported_by_regulators(struct dev_pm_opp *opp, struct opp_table *t)
{
	if (!t->regulators)
		return true;
	for (int i = 0; i < t->regulator_count; i++) {
		struct regulator *reg = t->regulators[i];
		if (!reg)
			continue;
		if (!regulator_is_supported_voltage(reg, static_cast<int>(opp->supplies[i].u_volt_min),
						    static_cast<int>(opp->supplies[i].u_volt_max))) {
			pr_warn("core: %s: OPP minuV: %lu maxuV: %lu, not supported by regulator\n",
				"_opp_supported_by_regulators", opp->supplies[i].u_volt_min,
				opp->supplies[i].u_volt_max);
			return false;
		}
	}
	return true;
}

// Finds the table of dev for an operation that must not create one.
struct opp_table *lookup_table(struct device *dev)
{
	return _find_opp_table(dev);
}

// Changes the entry of one rate under the table's lock and, when `update`
// says it changed anything, tells the table's listeners with `event`.
template <typename Update>
int update_entry(struct device *dev, unsigned long freq, const char *caller, unsigned long event, Update update)
{
	struct opp_table *t = lookup_table(dev);
	if (IS_ERR(t)) {
		int r = static_cast<int>(PTR_ERR(t));
		dev_warn(dev, "%s: Device OPP not found (%d)\n", caller, r);
		return r;
	}
	struct dev_pm_opp *opp = nullptr;
	int ret = 0;
	{
		ovrin::mutex_guard g(t->lock);
		struct dev_pm_opp *pos;
		list_for_each_entry(pos, &t->opp_list, node) {
			if (pos->rate == freq) {
				opp = pos;
				break;
			}
		}
		if (!opp)
			ret = -ENODEV;
		else if (!update(opp))
			opp = nullptr;
		else
			dev_pm_opp_get(opp);
	}
	if (opp) {
		blocking_notifier_call_chain(&t->head, event, opp);
		dev_pm_opp_put(opp);
	}
	dev_pm_opp_put_opp_table(t);
	return ret;
}

int set_availability(struct device *dev, unsigned long freq, bool available)
{
	return update_entry(dev, freq, "_opp_set_availability", available ? OPP_EVENT_ENABLE : OPP_EVENT_DISABLE,
			    [available](struct dev_pm_opp *opp) {
				    if (opp->available == available)
					    return false;
				    opp->available = available;
				    return true;
			    });
}

bool bad_opp(struct dev_pm_opp *opp, const char *func)
{
	if (IS_ERR_OR_NULL(opp)) {
		pr_err("core: %s: Invalid parameters\n", func);
		return true;
	}
	return false;
}

} // namespace

extern "C" {

struct opp_table *_find_opp_table(struct device *dev)
{
	if (IS_ERR_OR_NULL(dev))
		return err_ptr<struct opp_table>(-EINVAL);
	ovrin::mutex_guard g(opp_table_lock);
	return find_opp_table_unlocked(dev);
}

struct opp_table *dev_pm_opp_get_opp_table(struct device *dev)
{
	return get_opp_table(dev, 0);
}

struct opp_table *dev_pm_opp_get_opp_table_indexed(struct device *dev, int index)
{
	return get_opp_table(dev, index);
}

void _get_opp_table_kref(struct opp_table *opp_table)
{
	kref_get(&opp_table->kref);
}

void dev_pm_opp_put_opp_table(struct opp_table *t)
{
	if (!refcount_dec_and_mutex_lock(&t->kref.refcount, &opp_table_lock))
		return;
	list_del(&t->node);
	mutex_unlock(&opp_table_lock);
	_of_clear_opp_table(t);
	if (!IS_ERR_OR_NULL(t->clk))
		clk_put(t->clk);
	kfree(t->paths);
	WARN_ON(!list_empty(&t->opp_list));
	struct opp_device *od, *tmp;
	list_for_each_entry_safe(od, tmp, &t->dev_list, node)
		remove_opp_dev(od, t);
	kfree(t);
}

struct opp_device *_add_opp_dev_unlocked(const struct device *dev, struct opp_table *opp_table)
{
	auto *od = static_cast<struct opp_device *>(kzalloc(sizeof(struct opp_device), GFP_KERNEL));
	if (!od)
		return nullptr;
	od->dev = dev;
	list_add(&od->node, &opp_table->dev_list);
	opp_debug_register(od, opp_table);
	return od;
}

struct opp_device *_add_opp_dev(const struct device *dev, struct opp_table *opp_table)
{
	ovrin::mutex_guard g(opp_table->lock);
	return _add_opp_dev_unlocked(dev, opp_table);
}

void dev_pm_opp_get(struct dev_pm_opp *opp)
{
	kref_get(&opp->kref);
}

void dev_pm_opp_put(struct dev_pm_opp *opp)
{
	struct opp_table *t = opp->opp_table;
	if (!refcount_dec_and_mutex_lock(&opp->kref.refcount, &t->lock))
		return;
	opp_release(opp);
	mutex_unlock(&t->lock);
}

void dev_pm_opp_put_unlocked(struct dev_pm_opp *opp)
{
	if (refcount_dec_and_test(&opp->kref.refcount))
		opp_release(opp);
}

struct dev_pm_opp *_opp_allocate(struct opp_table *t)
{
	int supplies = t->regulator_count > 0 ? t->regulator_count : 1;
	size_t size = sizeof(struct dev_pm_opp) + supplies * sizeof(struct dev_pm_opp_supply) +
		      t->path_count * sizeof(struct dev_pm_opp_icc_bw);
	auto *opp = static_cast<struct dev_pm_opp *>(kzalloc(size, GFP_KERNEL));
	if (!opp)
		return nullptr;
	opp->supplies = reinterpret_cast<struct dev_pm_opp_supply *>(opp + 1);
	if (t->path_count)
		opp->bandwidth = reinterpret_cast<struct dev_pm_opp_icc_bw *>(opp->supplies + supplies);
	INIT_LIST_HEAD(&opp->node);
	return opp;
}

void _opp_free(struct dev_pm_opp *opp)
{
	kfree(opp);
}

int _opp_compare_key(struct dev_pm_opp *a, struct dev_pm_opp *b)
{
	if (a->rate != b->rate)
		return a->rate < b->rate ? -1 : 1;
	if (a->bandwidth && b->bandwidth && a->bandwidth[0].peak != b->bandwidth[0].peak)
		return a->bandwidth[0].peak < b->bandwidth[0].peak ? -1 : 1;
	if (a->level != b->level)
		return a->level < b->level ? -1 : 1;
	return 0;
}

int _opp_add(struct device *dev, struct dev_pm_opp *new_opp, struct opp_table *t, bool rate_not_available)
{
	struct list_head *head = &t->opp_list;
	{
		ovrin::mutex_guard g(t->lock);
		int err = 0;
		if (!rate_not_available && is_duplicate(dev, new_opp, t, &head, &err))
			return err;
		list_add(&new_opp->node, head);
	}
	new_opp->opp_table = t;
	kref_init(&new_opp->kref);
	opp_debug_create_one(new_opp, t);
	if (!supported_by_regulators(new_opp, t)) {
		new_opp->available = false;
		dev_warn(dev, "%s: OPP not supported by regulators (%lu)\n", "_opp_add", new_opp->rate);
	}
	return 0;
}

} // extern "C"

namespace {

// Adds a point from a frequency and voltage: 0, -EBUSY for an identical
// point already there (nothing added), or another error.
int add_v1(struct opp_table *t, struct device *dev, unsigned long freq, long u_volt, bool dynamic)
{
	struct dev_pm_opp *opp = _opp_allocate(t);
	if (!opp)
		return -ENOMEM;
	u32 tol = static_cast<u32>(u_volt) * t->voltage_tolerance_v1 / 100;
	opp->rate = freq;
	opp->supplies[0].u_volt = static_cast<unsigned long>(u_volt);
	opp->supplies[0].u_volt_min = static_cast<unsigned long>(u_volt) - tol;
	opp->supplies[0].u_volt_max = static_cast<unsigned long>(u_volt) + tol;
	opp->available = true;
	opp->dynamic = dynamic;
	int ret = _opp_add(dev, opp, t, false);
	if (ret) {
		_opp_free(opp);
		return ret;
	}
	blocking_notifier_call_chain(&t->head, OPP_EVENT_ADD, opp);
	return 0;
}

} // namespace

extern "C" {

int _opp_add_v1(struct opp_table *t, struct device *dev, unsigned long freq, long u_volt, bool dynamic)
{
	int ret = add_v1(t, dev, freq, u_volt, dynamic);
	return ret == -EBUSY ? 0 : ret;
}

int dev_pm_opp_add(struct device *dev, unsigned long freq, unsigned long u_volt)
{
	struct opp_table *t = dev_pm_opp_get_opp_table(dev);
	if (IS_ERR(t))
		return static_cast<int>(PTR_ERR(t));
	t->regulator_count = 1;
	int ret = add_v1(t, dev, freq, static_cast<long>(u_volt), true);
	// The reference stays with an added point only: an identical point
	// already there is accepted, and nothing holds it for the new call.
	if (ret)
		dev_pm_opp_put_opp_table(t);
	return ret == -EBUSY ? 0 : ret;
}

__cold void dev_pm_opp_remove(struct device *dev, unsigned long freq)
{
	struct opp_table *t = _find_opp_table(dev);
	if (IS_ERR(t))
		return;
	bool found = false;
	{
		ovrin::mutex_guard g(t->lock);
		struct dev_pm_opp *pos;
		list_for_each_entry(pos, &t->opp_list, node) {
			if (pos->rate == freq) {
				found = true;
				dev_pm_opp_put_unlocked(pos);
				break;
			}
		}
	}
	if (found)
		dev_pm_opp_put_opp_table(t);
	else
		dev_warn(dev, "%s: Couldn't find OPP with freq: %lu\n", "dev_pm_opp_remove", freq);
	dev_pm_opp_put_opp_table(t);
}

void dev_pm_opp_remove_all_dynamic(struct device *dev)
{
	struct opp_table *t = _find_opp_table(dev);
	if (IS_ERR(t))
		return;
	int count = 0;
	{
		ovrin::mutex_guard g(t->lock);
		struct dev_pm_opp *pos, *tmp;
		list_for_each_entry_safe(pos, tmp, &t->opp_list, node) {
			if (pos->dynamic) {
				dev_pm_opp_put_unlocked(pos);
				count++;
			}
		}
	}
	while (count--)
		dev_pm_opp_put_opp_table(t);
	dev_pm_opp_put_opp_table(t);
}

__cold bool _opp_remove_all_static(struct opp_table *t)
{
	ovrin::mutex_guard g(t->lock);
	if (!t->parsed_static_opps)
		return false;
	if (--t->parsed_static_opps)
		return true;
	struct dev_pm_opp *pos, *tmp;
	list_for_each_entry_safe(pos, tmp, &t->opp_list, node) {
		if (!pos->dynamic)
			dev_pm_opp_put_unlocked(pos);
	}
	return true;
}

__cold void dev_pm_opp_remove_table(struct device *dev)
{
	struct opp_table *t = _find_opp_table(dev);
	if (IS_ERR(t)) {
		int err = static_cast<int>(PTR_ERR(t));
		WARN(err != -ENODEV, "%s: opp_table: %d\n", IS_ERR_OR_NULL(dev) ? "Invalid device" : dev_name(dev),
		     err);
		return;
	}
	if (_opp_remove_all_static(t))
		dev_pm_opp_put_opp_table(t);
	dev_pm_opp_put_opp_table(t);
}

struct dev_pm_opp *dev_pm_opp_find_freq_exact(struct device *dev, unsigned long freq, bool available)
{
	struct opp_table *t = _find_opp_table(dev);
	if (IS_ERR(t)) {
		int r = static_cast<int>(PTR_ERR(t));
		dev_err(dev, "%s: OPP table not found (%d)\n", __func__, r);
		return err_ptr<struct dev_pm_opp>(r);
	}
	struct dev_pm_opp *found = err_ptr<struct dev_pm_opp>(-ERANGE);
	{
		ovrin::mutex_guard g(t->lock);
		struct dev_pm_opp *pos;
		list_for_each_entry(pos, &t->opp_list, node) {
			if (pos->available == available && pos->rate == freq) {
				found = pos;
				dev_pm_opp_get(pos);
				break;
			}
		}
	}
	dev_pm_opp_put_opp_table(t);
	return found;
}

struct dev_pm_opp *dev_pm_opp_find_level_exact(struct device *dev, unsigned int level)
{
	struct opp_table *t = _find_opp_table(dev);
	if (IS_ERR(t)) {
		int r = static_cast<int>(PTR_ERR(t));
		dev_err(dev, "%s: OPP table not found (%d)\n", __func__, r);
		return err_ptr<struct dev_pm_opp>(r);
	}
	struct dev_pm_opp *found = err_ptr<struct dev_pm_opp>(-ERANGE);
	{
		ovrin::mutex_guard g(t->lock);
		struct dev_pm_opp *pos;
		list_for_each_entry(pos, &t->opp_list, node) {
			if (pos->level == level) {
				found = pos;
				dev_pm_opp_get(pos);
				break;
			}
		}
	}
	dev_pm_opp_put_opp_table(t);
	return found;
}

struct dev_pm_opp *_find_freq_ceil(struct opp_table *t, unsigned long *freq)
{
	ovrin::mutex_guard g(t->lock);
	struct dev_pm_opp *pos;
	list_for_each_entry(pos, &t->opp_list, node) {
		if (pos->available && pos->rate >= *freq) {
			*freq = pos->rate;
			dev_pm_opp_get(pos);
			return pos;
		}
	}
	return err_ptr<struct dev_pm_opp>(-ERANGE);
}

struct dev_pm_opp *dev_pm_opp_find_freq_ceil(struct device *dev, unsigned long *freq)
{
	if (!dev || !freq) {
		dev_err(dev, "%s: Invalid argument freq=%p\n", __func__, freq);
		return err_ptr<struct dev_pm_opp>(-EINVAL);
	}
	struct opp_table *t = _find_opp_table(dev);
	if (IS_ERR(t))
		return err_ptr<struct dev_pm_opp>(PTR_ERR(t));
	struct dev_pm_opp *opp = _find_freq_ceil(t, freq);
	dev_pm_opp_put_opp_table(t);
	return opp;
}

} // extern "C"

namespace {

// The last available point (the table is sorted by rate, and voltages
// rise with it) whose key is at most `limit`, with a reference taken.
template <class Key>
struct dev_pm_opp *last_available_up_to(struct opp_table *t, unsigned long limit, Key key)
{
	ovrin::mutex_guard g(t->lock);
	struct dev_pm_opp *best = nullptr, *pos;
	list_for_each_entry(pos, &t->opp_list, node) {
		if (!pos->available)
			continue;
		if (key(pos) > limit)
			break;
		best = pos;
	}
	if (best)
		dev_pm_opp_get(best);
	return best;
}

} // namespace

extern "C" {

struct dev_pm_opp *dev_pm_opp_find_freq_floor(struct device *dev, unsigned long *freq)
{
	if (!dev || !freq) {
		dev_err(dev, "%s: Invalid argument freq=%p\n", __func__, freq);
		return err_ptr<struct dev_pm_opp>(-EINVAL);
	}
	struct opp_table *t = _find_opp_table(dev);
	if (IS_ERR(t))
		return err_ptr<struct dev_pm_opp>(PTR_ERR(t));
	struct dev_pm_opp *best = last_available_up_to(t, *freq, [](const dev_pm_opp *o) { return o->rate; });
	dev_pm_opp_put_opp_table(t);
	if (!best)
		return err_ptr<struct dev_pm_opp>(-ERANGE);
	*freq = best->rate;
	return best;
}

struct dev_pm_opp *dev_pm_opp_find_freq_ceil_by_volt(struct device *dev, unsigned long u_volt)
{
	if (!dev || !u_volt) {
		dev_err(dev, "%s: Invalid argument volt=%lu\n", __func__, u_volt);
		return err_ptr<struct dev_pm_opp>(-EINVAL);
	}
	struct opp_table *t = _find_opp_table(dev);
	if (IS_ERR(t))
		return err_ptr<struct dev_pm_opp>(PTR_ERR(t));
	struct dev_pm_opp *best =
		last_available_up_to(t, u_volt, [](const dev_pm_opp *o) { return o->supplies[0].u_volt; });
	dev_pm_opp_put_opp_table(t);
	return best ? best : err_ptr<struct dev_pm_opp>(-ERANGE);
}

unsigned long dev_pm_opp_get_voltage(struct dev_pm_opp *opp)
{
	return bad_opp(opp, __func__) ? 0 : opp->supplies[0].u_volt;
}

unsigned long dev_pm_opp_get_freq(struct dev_pm_opp *opp)
{
	return bad_opp(opp, __func__) ? 0 : opp->rate;
}

unsigned int dev_pm_opp_get_level(struct dev_pm_opp *opp)
{
	if (IS_ERR_OR_NULL(opp) || !opp->available) {
		pr_err("core: %s: Invalid parameters\n", __func__);
		return 0;
	}
	return opp->level;
}

bool dev_pm_opp_is_turbo(struct dev_pm_opp *opp)
{
	if (IS_ERR_OR_NULL(opp) || !opp->available) {
		pr_err("core: %s: Invalid parameters\n", __func__);
		return false;
	}
	return opp->turbo;
}

int _get_opp_count(struct opp_table *t)
{
	ovrin::mutex_guard g(t->lock);
	int count = 0;
	struct dev_pm_opp *pos;
	list_for_each_entry(pos, &t->opp_list, node) {
		if (pos->available)
			count++;
	}
	return count;
}

int dev_pm_opp_get_opp_count(struct device *dev)
{
	struct opp_table *t = _find_opp_table(dev);
	if (IS_ERR(t)) {
		int r = static_cast<int>(PTR_ERR(t));
		dev_dbg(dev, "%s: OPP table not found (%d)\n", __func__, r);
		return r;
	}
	int count = _get_opp_count(t);
	dev_pm_opp_put_opp_table(t);
	return count;
}

unsigned long dev_pm_opp_get_max_clock_latency(struct device *dev)
{
	struct opp_table *t = _find_opp_table(dev);
	if (IS_ERR(t))
		return 0;
	unsigned long lat = t->clock_latency_ns_max;
	dev_pm_opp_put_opp_table(t);
	return lat;
}

__cold unsigned long dev_pm_opp_get_max_volt_latency(struct device *dev)
{
	struct opp_table *t = _find_opp_table(dev);
	if (IS_ERR(t))
		return 0;
	int count = t->regulator_count;
	if (count <= 0 || !t->regulators) {
		dev_pm_opp_put_opp_table(t);
		return 0;
	}
	struct range {
		unsigned long min, max;
	};
	auto *r = static_cast<range *>(kmalloc_array(static_cast<size_t>(count), sizeof(range), GFP_KERNEL));
	if (!r) {
		dev_pm_opp_put_opp_table(t);
		return 0;
	}
	{
		ovrin::mutex_guard g(t->lock);
		for (int i = 0; i < count; i++) {
			r[i].min = ~0ul;
			r[i].max = 0;
			struct dev_pm_opp *pos;
			list_for_each_entry(pos, &t->opp_list, node) {
				if (!pos->available)
					continue;
				if (pos->supplies[i].u_volt_min < r[i].min)
					r[i].min = pos->supplies[i].u_volt_min;
				if (pos->supplies[i].u_volt_max > r[i].max)
					r[i].max = pos->supplies[i].u_volt_max;
			}
		}
	}
	unsigned long lat = 0;
	for (int i = 0; i < count; i++) {
		if (!t->regulators[i])
			continue;
		int us = regulator_set_voltage_time(t->regulators[i], static_cast<int>(r[i].min),
						    static_cast<int>(r[i].max));
		if (us > 0)
			lat += static_cast<unsigned long>(us) * 1000;
	}
	kfree(r);
	dev_pm_opp_put_opp_table(t);
	return lat;
}

unsigned long dev_pm_opp_get_max_transition_latency(struct device *dev)
{
	return dev_pm_opp_get_max_volt_latency(dev) + dev_pm_opp_get_max_clock_latency(dev);
}

unsigned long dev_pm_opp_get_suspend_opp_freq(struct device *dev)
{
	struct opp_table *t = _find_opp_table(dev);
	if (IS_ERR(t))
		return 0;
	unsigned long freq = 0;
	if (t->suspend_opp && t->suspend_opp->available)
		freq = t->suspend_opp->rate;
	dev_pm_opp_put_opp_table(t);
	return freq;
}

int dev_pm_opp_enable(struct device *dev, unsigned long freq)
{
	return set_availability(dev, freq, true);
}

int dev_pm_opp_disable(struct device *dev, unsigned long freq)
{
	return set_availability(dev, freq, false);
}

__cold int dev_pm_opp_adjust_voltage(struct device *dev, unsigned long freq, unsigned long u_volt,
				     unsigned long u_volt_min, unsigned long u_volt_max)
{
	return update_entry(dev, freq, "dev_pm_opp_adjust_voltage", OPP_EVENT_ADJUST_VOLTAGE,
			    [=](struct dev_pm_opp *opp) {
				    if (opp->supplies[0].u_volt == u_volt)
					    return false;
				    opp->supplies[0].u_volt = u_volt;
				    opp->supplies[0].u_volt_min = u_volt_min;
				    opp->supplies[0].u_volt_max = u_volt_max;
				    return true;
			    });
}

__cold int dev_pm_opp_register_notifier(struct device *dev, struct notifier_block *nb)
{
	struct opp_table *t = _find_opp_table(dev);
	if (IS_ERR(t))
		return static_cast<int>(PTR_ERR(t));
	int ret = blocking_notifier_chain_register(&t->head, nb);
	dev_pm_opp_put_opp_table(t);
	return ret;
}

__cold int dev_pm_opp_unregister_notifier(struct device *dev, struct notifier_block *nb)
{
	struct opp_table *t = _find_opp_table(dev);
	if (IS_ERR(t))
		return static_cast<int>(PTR_ERR(t));
	int ret = blocking_notifier_chain_unregister(&t->head, nb);
	dev_pm_opp_put_opp_table(t);
	return ret;
}

int dev_pm_opp_xlate_performance_state(struct opp_table *src, struct opp_table *dst, unsigned int pstate)
{
	if (!src->required_opp_tables)
		return static_cast<int>(pstate);
	unsigned int i;
	for (i = 0; i < src->required_opp_count; i++) {
		if (src->required_opp_tables[i]->np == dst->np)
			break;
	}
	if (i == src->required_opp_count) {
		pr_err("core: %s: Couldn't find matching OPP table (%p: %p)\n", __func__, src, dst);
		return -EINVAL;
	}
	ovrin::mutex_guard g(src->lock);
	struct dev_pm_opp *pos;
	list_for_each_entry(pos, &src->opp_list, node) {
		if (pos->pstate == pstate)
			return static_cast<int>(pos->required_opps[i]->pstate);
	}
	pr_err("core: %s: Couldn't find matching OPP (%p: %p)\n", __func__, src, dst);
	return -EINVAL;
}

} // extern "C"

EXPORT_SYMBOL_GPL(dev_pm_opp_get_opp_table);
EXPORT_SYMBOL_GPL(dev_pm_opp_put_opp_table);
EXPORT_SYMBOL_GPL(dev_pm_opp_put);
EXPORT_SYMBOL_GPL(dev_pm_opp_add);
EXPORT_SYMBOL_GPL(dev_pm_opp_remove);
EXPORT_SYMBOL_GPL(dev_pm_opp_remove_all_dynamic);
EXPORT_SYMBOL_GPL(dev_pm_opp_remove_table);
EXPORT_SYMBOL_GPL(dev_pm_opp_find_freq_exact);
EXPORT_SYMBOL_GPL(dev_pm_opp_find_level_exact);
EXPORT_SYMBOL_GPL(dev_pm_opp_find_freq_ceil);
EXPORT_SYMBOL_GPL(dev_pm_opp_find_freq_floor);
EXPORT_SYMBOL_GPL(dev_pm_opp_find_freq_ceil_by_volt);
EXPORT_SYMBOL_GPL(dev_pm_opp_get_voltage);
EXPORT_SYMBOL_GPL(dev_pm_opp_get_freq);
EXPORT_SYMBOL_GPL(dev_pm_opp_get_level);
EXPORT_SYMBOL_GPL(dev_pm_opp_is_turbo);
EXPORT_SYMBOL_GPL(dev_pm_opp_get_opp_count);
EXPORT_SYMBOL_GPL(dev_pm_opp_get_max_clock_latency);
EXPORT_SYMBOL_GPL(dev_pm_opp_get_max_volt_latency);
EXPORT_SYMBOL_GPL(dev_pm_opp_get_max_transition_latency);
EXPORT_SYMBOL_GPL(dev_pm_opp_get_suspend_opp_freq);
EXPORT_SYMBOL_GPL(dev_pm_opp_enable);
EXPORT_SYMBOL_GPL(dev_pm_opp_disable);
EXPORT_SYMBOL_GPL(dev_pm_opp_adjust_voltage);
EXPORT_SYMBOL_GPL(dev_pm_opp_register_notifier);
EXPORT_SYMBOL_GPL(dev_pm_opp_unregister_notifier);
EXPORT_SYMBOL_GPL(dev_pm_opp_xlate_performance_state);
