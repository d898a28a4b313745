// The counted operations of a generic PHY: several controllers share one
// PHY, so the driver's hardware calls run only on the first initialisation
// and power-on and on the last exit and power-off.  Compiled for speed: a
// controller's power calls on a PHY already counted are its hot path.
#include <ovrin/generic_phy.h>

#include <ovrin/errno.h>
#include <ovrin/mutex.h>
#include <ovrin/regulator.h>

extern "C" {

// A failed hardware call leaves the count as it was.

__cold int phy_init(struct phy *phy)
{
	if (!phy)
		return 0;
	ovrin::mutex_guard guard(phy->mutex);
	int ret = 0;
	if (phy->init_count == 0 && phy->ops->init) {
		ret = phy->ops->init(phy);
		if (ret < 0) {
			dev_err(&phy->dev, "phy init failed --> %d\n", ret);
			return ret;
		}
	}
	++phy->init_count;
	return ret;
}

__cold int phy_exit(struct phy *phy)
{
	if (!phy)
		return 0;
	ovrin::mutex_guard guard(phy->mutex);
	int ret = 0;
	if (phy->init_count == 1 && phy->ops->exit) {
		ret = phy->ops->exit(phy);
		if (ret < 0) {
			dev_err(&phy->dev, "phy exit failed --> %d\n", ret);
			return ret;
		}
	}
	--phy->init_count;
	return ret;
}

int phy_power_on(struct phy *phy)
{
	if (!phy)
		return 0;
	// The supply comes up before the PHY's lock is taken: enabling it may sleep
	// on its own locks, and the PHY's operations may need it already.
	if (phy->pwr) {
		int ret = regulator_enable(phy->pwr);
		if (ret)
			return ret;
	}
	int ret = 0;
	{
		ovrin::mutex_guard guard(phy->mutex);
		if (phy->power_count == 0 && phy->ops->power_on) {
			ret = phy->ops->power_on(phy);
			if (ret < 0)
				dev_err(&phy->dev, "phy poweron failed --> %d\n", ret);
		}
		if (ret >= 0) {
			++phy->power_count;
			return 0;
		}
	}
	if (phy->pwr)
		regulator_disable(phy->pwr);
	return ret;
}

int phy_power_off(struct phy *phy)
{
	if (!phy)
		return 0;
	{
		ovrin::mutex_guard guard(phy->mutex);
		if (phy->power_count == 1 && phy->ops->power_off) {
			int ret = phy->ops->power_off(phy);
			if (ret < 0) {
				dev_err(&phy->dev, "phy poweroff failed --> %d\n", ret);
				return ret;
			}
		}
		--phy->power_count;
	}
	if (phy->pwr)
		regulator_disable(phy->pwr);
	return 0;
}

int phy_set_mode_ext(struct phy *phy, enum phy_mode mode, int submode)
{
	if (!phy || !phy->ops->set_mode)
		return 0;
	ovrin::mutex_guard guard(phy->mutex);
	int ret = phy->ops->set_mode(phy, mode, submode);
	if (!ret)
		phy->attrs.mode = mode;
	return ret;
}

int phy_configure(struct phy *phy, union phy_configure_opts *opts)
{
	if (!phy)
		return -EINVAL;
	if (!phy->ops->configure)
		return -EOPNOTSUPP;
	ovrin::mutex_guard guard(phy->mutex);
	return phy->ops->configure(phy, opts);
}

int phy_validate(struct phy *phy, enum phy_mode mode, int submode, union phy_configure_opts *opts)
{
	if (!phy)
		return -EINVAL;
	if (!phy->ops->validate)
		return -EOPNOTSUPP;
	ovrin::mutex_guard guard(phy->mutex);
	return phy->ops->validate(phy, mode, submode, opts);
}

__cold int phy_reset(struct phy *phy)
{
	if (!phy || !phy->ops->reset)
		return 0;
	ovrin::mutex_guard guard(phy->mutex);
	return phy->ops->reset(phy);
}

int phy_calibrate(struct phy *phy)
{
	if (!phy || !phy->ops->calibrate)
		return 0;
	ovrin::mutex_guard guard(phy->mutex);
	return phy->ops->calibrate(phy);
}

// No runtime power management here: a PHY's power follows its counts.
int phy_pm_runtime_get(struct phy *phy)
{
	return phy ? -ENOTSUPP : 0;
}

int phy_pm_runtime_get_sync(struct phy *phy)
{
	return phy ? -ENOTSUPP : 0;
}

int phy_pm_runtime_put(struct phy *phy)
{
	return phy ? -ENOTSUPP : 0;
}

int phy_pm_runtime_put_sync(struct phy *phy)
{
	return phy ? -ENOTSUPP : 0;
}

void phy_pm_runtime_allow(struct phy *)
{
}

void phy_pm_runtime_forbid(struct phy *)
{
}

} // extern "C"
