// Switching a device between operating points: supplies raised before the
// clock when scaling up and lowered after it when scaling down, the clock
// set to the rate it can really run at, rate 0 switching the device off;
// and the resources a driver attaches to a table before its points (the
// regulators, the clock name, hardware versions, the property suffix, a
// switching helper and power-domain devices).
#include <ovrin/bug.h>
#include <ovrin/clk.h>
#include <ovrin/device.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/pm_opp.h>
#include <ovrin/printk.h>
#include <ovrin/regulator.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>

namespace {

bool has_points(struct opp_table *t)
{
	ovrin::mutex_guard g(t->lock);
	return !list_empty(&t->opp_list);
}

int set_required_opp(struct device *dev, struct device *pd_dev, struct dev_pm_opp *opp, int i)
{
	unsigned int pstate = opp && opp->required_opps ? opp->required_opps[i]->pstate : 0;
	if (!pd_dev)
		return 0;
	// No power domains here: a performance state cannot be set.
	int ret = -ENOTSUPP;
	dev_err(dev, "Failed to set performance rate of %s: %d (%d)\n", dev_name(pd_dev), static_cast<int>(pstate),
		ret);
	return ret;
}

int set_required_opps(struct device *dev, struct opp_table *t, struct dev_pm_opp *opp, bool up)
{
	if (!t->required_opp_tables)
		return 0;
	if (!t->genpd_virt_devs)
		return set_required_opp(dev, dev, opp, 0);
	ovrin::mutex_guard g(t->genpd_virt_dev_lock);
	int n = static_cast<int>(t->required_opp_count);
	for (int k = 0; k < n; k++) {
		int i = up ? k : n - 1 - k;
		int ret = set_required_opp(dev, t->genpd_virt_devs[i], opp, i);
		if (ret)
			return ret;
	}
	return 0;
}

int set_opp_voltage(struct device *dev, struct regulator *reg, const struct dev_pm_opp_supply *s)
{
	if (IS_ERR(reg)) {
		dev_dbg(dev, "%s: regulator not available: %ld\n", "_set_opp_voltage", PTR_ERR(reg));
		return 0;
	}
	dev_dbg(dev, "%s: voltages (mV): %lu %lu %lu\n", "_set_opp_voltage", s->u_volt_min, s->u_volt, s->u_volt_max);
	int ret = regulator_set_voltage(reg, static_cast<int>(s->u_volt), static_cast<int>(s->u_volt_max));
	if (ret)
		ret = regulator_set_voltage(reg, static_cast<int>(s->u_volt_min), static_cast<int>(s->u_volt_max));
	if (ret)
		dev_err(dev, "%s: failed to set voltage (%lu %lu %lu mV): %d\n", "_set_opp_voltage", s->u_volt_min,
			s->u_volt, s->u_volt_max, ret);
	return ret;
}

int set_clk_only(struct device *dev, struct clk *clk, unsigned long freq)
{
	int ret = clk_set_rate(clk, freq);
	if (ret)
		dev_err(dev, "%s: failed to set clock rate: %d\n", "_generic_set_opp_clk_only", ret);
	return ret;
}

int set_opp_regulator(struct opp_table *t, struct device *dev, unsigned long old_freq, unsigned long freq,
		      const struct dev_pm_opp_supply *old_supply, const struct dev_pm_opp_supply *new_supply)
{
	struct regulator *reg = t->regulators[0];
	if (WARN_ON(t->regulator_count > 1)) {
		dev_err(dev, "multiple regulators are not supported\n");
		return -EINVAL;
	}
	int ret = 0;
	if (freq >= old_freq) {
		ret = set_opp_voltage(dev, reg, new_supply);
		if (ret)
			goto restore;
	}
	ret = set_clk_only(dev, t->clk, freq);
	if (ret)
		goto restore;
	if (freq < old_freq) {
		ret = set_opp_voltage(dev, reg, new_supply);
		if (ret) {
			if (set_clk_only(dev, t->clk, old_freq))
				dev_err(dev, "%s: failed to restore old-freq (%lu Hz)\n", "_generic_set_opp_regulator",
					old_freq);
			goto restore;
		}
	}
	if (!t->enabled) {
		int r = regulator_enable(reg);
		if (r < 0)
			dev_warn(dev, "Failed to enable regulator: %d", r);
	}
	return 0;
restore:
	if (old_supply)
		set_opp_voltage(dev, reg, old_supply);
	return ret;
}

int set_rate_zero(struct device *dev, struct opp_table *t)
{
	if (!t->enabled)
		return 0;
	if (!_get_opp_count(t))
		return 0;
	if (t->regulators)
		regulator_disable(t->regulators[0]);
	int ret = set_required_opps(dev, t, nullptr, false);
	t->enabled = false;
	return ret;
}

int set_opp_custom(struct opp_table *t, struct device *dev, unsigned long old_freq, unsigned long freq,
		   struct dev_pm_opp *old_opp, struct dev_pm_opp *opp)
{
	struct dev_pm_set_opp_data *data = t->set_opp_data;
	size_t size = static_cast<size_t>(t->regulator_count) * sizeof(struct dev_pm_opp_supply);
	data->regulators = t->regulators;
	data->regulator_count = static_cast<unsigned int>(t->regulator_count);
	data->clk = t->clk;
	data->dev = dev;
	data->old_opp.rate = old_freq;
	if (old_opp)
		memcpy(data->old_opp.supplies, old_opp->supplies, size);
	else
		memset(data->old_opp.supplies, 0, size);
	data->new_opp.rate = freq;
	memcpy(data->new_opp.supplies, opp->supplies, size);
	return t->set_opp(data);
}

struct opp_table *busy_table(struct opp_table *t)
{
	dev_pm_opp_put_opp_table(t);
	return static_cast<struct opp_table *>(ERR_PTR(-EBUSY));
}

void free_regulators(struct opp_table *t, int count)
{
	while (count-- > 0)
		regulator_put(t->regulators[count]);
	kfree(t->regulators);
	t->regulators = nullptr;
	t->regulator_count = -1;
}

} // namespace

extern "C" {

int dev_pm_opp_set_rate(struct device *dev, unsigned long target_freq)
{
	struct opp_table *t = _find_opp_table(dev);
	if (IS_ERR(t)) {
		dev_err(dev, "%s: device opp doesn't exist\n", __func__);
		return static_cast<int>(PTR_ERR(t));
	}
	int ret;
	if (!target_freq) {
		ret = set_rate_zero(dev, t);
		dev_pm_opp_put_opp_table(t);
		return ret;
	}
	struct clk *clk = t->clk;
	if (IS_ERR(clk)) {
		dev_err(dev, "%s: No clock available for the device\n", __func__);
		ret = static_cast<int>(PTR_ERR(clk));
		dev_pm_opp_put_opp_table(t);
		return ret;
	}
	long rounded = clk_round_rate(clk, target_freq);
	unsigned long freq = rounded > 0 ? static_cast<unsigned long>(rounded) : target_freq;
	unsigned long old_freq = clk_get_rate(clk);
	if (t->enabled && old_freq == freq) {
		dev_dbg(dev, "%s: old/new frequencies (%lu Hz) are same, nothing to do\n", __func__, freq);
		dev_pm_opp_put_opp_table(t);
		return 0;
	}
	if (!_get_opp_count(t)) {
		ret = set_clk_only(dev, clk, freq);
		dev_pm_opp_put_opp_table(t);
		return ret;
	}
	unsigned long f = old_freq;
	struct dev_pm_opp *old_opp = _find_freq_ceil(t, &f);
	if (IS_ERR(old_opp)) {
		dev_err(dev, "%s: failed to find current OPP for freq %lu (%ld)\n", __func__, old_freq,
			PTR_ERR(old_opp));
		old_opp = nullptr;
	}
	f = freq;
	struct dev_pm_opp *opp = _find_freq_ceil(t, &f);
	if (IS_ERR(opp)) {
		ret = static_cast<int>(PTR_ERR(opp));
		dev_err(dev, "%s: failed to find OPP for freq %lu (%d)\n", __func__, freq, ret);
		if (old_opp)
			dev_pm_opp_put(old_opp);
		dev_pm_opp_put_opp_table(t);
		return ret;
	}
	dev_dbg(dev, "%s: switching OPP: %lu Hz --> %lu Hz\n", __func__, old_freq, freq);
	ret = 0;
	if (freq >= old_freq)
		ret = set_required_opps(dev, t, opp, true);
	if (!ret) {
		if (t->set_opp && t->set_opp_data)
			ret = set_opp_custom(t, dev, old_freq, freq, old_opp, opp);
		else if (t->regulators)
			ret = set_opp_regulator(t, dev, old_freq, freq, old_opp ? old_opp->supplies : nullptr,
						opp->supplies);
		else
			ret = set_clk_only(dev, clk, freq);
		if (!ret && freq < old_freq) {
			ret = set_required_opps(dev, t, opp, false);
			if (ret)
				dev_err(dev, "Failed to set required opps: %d\n", ret);
		}
		if (!ret)
			t->enabled = true;
	}
	dev_pm_opp_put(opp);
	if (old_opp)
		dev_pm_opp_put(old_opp);
	dev_pm_opp_put_opp_table(t);
	return ret;
}

int dev_pm_opp_set_bw(struct device *dev, struct dev_pm_opp *opp)
{
	struct opp_table *t = _find_opp_table(dev);
	if (IS_ERR(t)) {
		dev_err(dev, "%s: device opp table doesn't exist\n", __func__);
		return static_cast<int>(PTR_ERR(t));
	}
	dev_pm_opp_put_opp_table(t);
	return 0;
}

__cold struct opp_table *dev_pm_opp_set_regulators(struct device *dev, const char *const names[], unsigned int count)
{
	struct opp_table *t = dev_pm_opp_get_opp_table(dev);
	if (IS_ERR(t))
		return t;
	if (WARN_ON(has_points(t)))
		return busy_table(t);
	if (t->regulators)
		return t;
	t->regulators = static_cast<struct regulator **>(kcalloc(count, sizeof(struct regulator *), GFP_KERNEL));
	if (!t->regulators) {
		dev_pm_opp_put_opp_table(t);
		return static_cast<struct opp_table *>(ERR_PTR(-ENOMEM));
	}
	for (unsigned int i = 0; i < count; i++) {
		struct regulator *reg = regulator_get_optional(dev, names[i]);
		if (IS_ERR(reg)) {
			long err = PTR_ERR(reg);
			if (err != -EPROBE_DEFER)
				dev_err(dev, "%s: no regulator (%s) found: %ld\n", __func__, names[i], err);
			free_regulators(t, static_cast<int>(i));
			dev_pm_opp_put_opp_table(t);
			return static_cast<struct opp_table *>(ERR_PTR(err));
		}
		t->regulators[i] = reg;
	}
	t->regulator_count = static_cast<int>(count);
	size_t size = sizeof(struct dev_pm_set_opp_data) + 2 * count * sizeof(struct dev_pm_opp_supply);
	auto *data = static_cast<struct dev_pm_set_opp_data *>(kzalloc(size, GFP_KERNEL));
	if (!data) {
		free_regulators(t, static_cast<int>(count));
		dev_pm_opp_put_opp_table(t);
		return static_cast<struct opp_table *>(ERR_PTR(-ENOMEM));
	}
	data->old_opp.supplies = reinterpret_cast<struct dev_pm_opp_supply *>(data + 1);
	data->new_opp.supplies = data->old_opp.supplies + count;
	t->set_opp_data = data;
	return t;
}

void dev_pm_opp_put_regulators(struct opp_table *t)
{
	if (!t->regulators) {
		dev_pm_opp_put_opp_table(t);
		return;
	}
	WARN_ON(has_points(t));
	if (t->enabled) {
		for (int i = t->regulator_count - 1; i >= 0; i--)
			regulator_disable(t->regulators[i]);
		t->enabled = false;
	}
	kfree(t->set_opp_data);
	t->set_opp_data = nullptr;
	free_regulators(t, t->regulator_count);
	dev_pm_opp_put_opp_table(t);
}

struct opp_table *dev_pm_opp_set_clkname(struct device *dev, const char *name)
{
	struct opp_table *t = dev_pm_opp_get_opp_table(dev);
	if (IS_ERR(t))
		return t;
	if (WARN_ON(has_points(t)))
		return busy_table(t);
	if (!IS_ERR_OR_NULL(t->clk))
		clk_put(t->clk);
	t->clk = clk_get(dev, name);
	if (IS_ERR(t->clk)) {
		long err = PTR_ERR(t->clk);
		if (err != -EPROBE_DEFER)
			dev_err(dev, "%s: Couldn't find clock: %ld\n", __func__, err);
		dev_pm_opp_put_opp_table(t);
		return static_cast<struct opp_table *>(ERR_PTR(err));
	}
	return t;
}

void dev_pm_opp_put_clkname(struct opp_table *t)
{
	WARN_ON(has_points(t));
	if (!IS_ERR_OR_NULL(t->clk))
		clk_put(t->clk);
	t->clk = static_cast<struct clk *>(ERR_PTR(-EINVAL));
	dev_pm_opp_put_opp_table(t);
}

struct opp_table *dev_pm_opp_set_supported_hw(struct device *dev, const u32 *versions, unsigned int count)
{
	struct opp_table *t = dev_pm_opp_get_opp_table(dev);
	if (IS_ERR(t))
		return t;
	WARN_ON(has_points(t));
	if (t->supported_hw)
		return t;
	t->supported_hw = static_cast<unsigned int *>(kmemdup(versions, count * sizeof(u32), GFP_KERNEL));
	if (!t->supported_hw) {
		dev_pm_opp_put_opp_table(t);
		return static_cast<struct opp_table *>(ERR_PTR(-ENOMEM));
	}
	t->supported_hw_count = count;
	return t;
}

void dev_pm_opp_put_supported_hw(struct opp_table *t)
{
	WARN_ON(has_points(t));
	kfree(t->supported_hw);
	t->supported_hw = nullptr;
	t->supported_hw_count = 0;
	dev_pm_opp_put_opp_table(t);
}

struct opp_table *dev_pm_opp_set_prop_name(struct device *dev, const char *name)
{
	struct opp_table *t = dev_pm_opp_get_opp_table(dev);
	if (IS_ERR(t))
		return t;
	WARN_ON(has_points(t));
	if (t->prop_name)
		return t;
	t->prop_name = kstrdup(name, GFP_KERNEL);
	if (!t->prop_name) {
		dev_pm_opp_put_opp_table(t);
		return static_cast<struct opp_table *>(ERR_PTR(-ENOMEM));
	}
	return t;
}

void dev_pm_opp_put_prop_name(struct opp_table *t)
{
	WARN_ON(has_points(t));
	kfree(t->prop_name);
	t->prop_name = nullptr;
	dev_pm_opp_put_opp_table(t);
}

__cold struct opp_table *dev_pm_opp_register_set_opp_helper(struct device *dev,
							    int (*set_opp)(struct dev_pm_set_opp_data *))
{
	if (!set_opp)
		return static_cast<struct opp_table *>(ERR_PTR(-EINVAL));
	struct opp_table *t = dev_pm_opp_get_opp_table(dev);
	if (IS_ERR(t))
		return t;
	if (WARN_ON(has_points(t)))
		return busy_table(t);
	if (!t->set_opp)
		t->set_opp = set_opp;
	return t;
}

__cold void dev_pm_opp_unregister_set_opp_helper(struct opp_table *t)
{
	WARN_ON(has_points(t));
	t->set_opp = nullptr;
	dev_pm_opp_put_opp_table(t);
}

__cold struct opp_table *dev_pm_opp_attach_genpd(struct device *dev, const char **names, struct device ***virt_devs)
{
	struct opp_table *t = dev_pm_opp_get_opp_table(dev);
	if (IS_ERR(t))
		return t;
	if (t->genpd_virt_devs)
		return t;
	if (!t->required_opp_count) {
		dev_pm_opp_put_opp_table(t);
		return static_cast<struct opp_table *>(ERR_PTR(-EPROBE_DEFER));
	}
	int err = 0;
	{
		ovrin::mutex_guard g(t->genpd_virt_dev_lock);
		t->genpd_virt_devs = static_cast<struct device **>(
			kcalloc(t->required_opp_count, sizeof(struct device *), GFP_KERNEL));
		if (!t->genpd_virt_devs)
			err = -EINVAL;
		for (int index = 0; !err && names && names[index]; index++) {
			if (index >= static_cast<int>(t->required_opp_count)) {
				dev_err(dev, "Index can't be greater than required-opp-count - 1, %s (%d : %d)\n",
					names[index], static_cast<int>(t->required_opp_count), index);
				err = -EINVAL;
			} else {
				// No power domains to attach to.
				err = -ENODEV;
				dev_err(dev, "Couldn't attach to pm_domain: %d\n", err);
			}
		}
		if (err) {
			kfree(t->genpd_virt_devs);
			t->genpd_virt_devs = nullptr;
		} else if (virt_devs) {
			*virt_devs = t->genpd_virt_devs;
		}
	}
	if (err) {
		dev_pm_opp_put_opp_table(t);
		return static_cast<struct opp_table *>(ERR_PTR(err));
	}
	return t;
}

void dev_pm_opp_detach_genpd(struct opp_table *t)
{
	{
		ovrin::mutex_guard g(t->genpd_virt_dev_lock);
		kfree(t->genpd_virt_devs);
		t->genpd_virt_devs = nullptr;
	}
	dev_pm_opp_put_opp_table(t);
}

} // extern "C"

EXPORT_SYMBOL_GPL(dev_pm_opp_set_rate);
EXPORT_SYMBOL_GPL(dev_pm_opp_set_bw);
EXPORT_SYMBOL_GPL(dev_pm_opp_set_regulators);
EXPORT_SYMBOL_GPL(dev_pm_opp_put_regulators);
EXPORT_SYMBOL_GPL(dev_pm_opp_set_clkname);
EXPORT_SYMBOL_GPL(dev_pm_opp_put_clkname);
EXPORT_SYMBOL_GPL(dev_pm_opp_set_supported_hw);
EXPORT_SYMBOL_GPL(dev_pm_opp_put_supported_hw);
EXPORT_SYMBOL_GPL(dev_pm_opp_set_prop_name);
EXPORT_SYMBOL_GPL(dev_pm_opp_put_prop_name);
EXPORT_SYMBOL_GPL(dev_pm_opp_register_set_opp_helper);
EXPORT_SYMBOL_GPL(dev_pm_opp_unregister_set_opp_helper);
EXPORT_SYMBOL_GPL(dev_pm_opp_attach_genpd);
EXPORT_SYMBOL_GPL(dev_pm_opp_detach_genpd);
