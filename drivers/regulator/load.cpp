// A consumer's load and the regulator's operating mode: the loads of its
// consumers summed into the mode the regulator's driver picks for them
// (within the modes the constraints allow), modes set and read, error
// flags and a mode's status, and current limits clamped to the
// constraints.
#include "internal.h"

#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/printk.h>

namespace {

int regulator_mode_constrain(struct regulator_dev *rdev, unsigned int *mode)
{
	switch (*mode) {
	case REGULATOR_MODE_FAST:
	case REGULATOR_MODE_NORMAL:
	case REGULATOR_MODE_IDLE:
	case REGULATOR_MODE_STANDBY:
		break;
	default:
		pr_err("%s: invalid mode %x specified\n", rdev_get_name(rdev), *mode);
		return -EINVAL;
	}
	if (!regulator_ops_is_valid(rdev, REGULATOR_CHANGE_MODE)) {
		pr_err("%s: mode operation not allowed\n", rdev_get_name(rdev));
		return -EPERM;
	}
	// A mode not allowed falls back to the next more power-hungry one.
	while (*mode) {
		if (rdev->constraints->valid_modes_mask & *mode)
			return 0;
		*mode /= 2;
	}
	return -EINVAL;
}

} // namespace

extern "C" int drms_uA_update(struct regulator_dev *rdev)
{
	struct regulator *sibling;
	int current_uA = 0, output_uV, input_uV, err;
	unsigned int mode;
	if (!regulator_ops_is_valid(rdev, REGULATOR_CHANGE_DRMS)) {
		pr_debug("%s: DRMS operation not allowed\n", rdev_get_name(rdev));
		return 0;
	}
	if (!rdev->desc->ops->get_optimum_mode && !rdev->desc->ops->set_load)
		return 0;
	if (!rdev->desc->ops->set_mode && !rdev->desc->ops->set_load)
		return -EINVAL;
	list_for_each_entry(sibling, &rdev->consumer_list, list)
		if (sibling->enable_count)
			current_uA += sibling->uA_load;
	current_uA += rdev->constraints->system_load;
	if (rdev->desc->ops->set_load) {
		err = rdev->desc->ops->set_load(rdev, current_uA);
		if (err < 0)
			pr_err("%s: failed to set load %d: %pe\n", rdev_get_name(rdev), current_uA, ERR_PTR(err));
		return err < 0 ? err : 0;
	}
	output_uV = regulator_get_voltage_rdev(rdev);
	if (output_uV <= 0) {
		pr_err("%s: invalid output voltage found\n", rdev_get_name(rdev));
		return -EINVAL;
	}
	input_uV = 0;
	if (rdev->supply)
		input_uV = regulator_get_voltage_rdev(rdev->supply->rdev);
	if (input_uV <= 0)
		input_uV = rdev->constraints->input_uV;
	if (input_uV <= 0) {
		pr_err("%s: invalid input voltage found\n", rdev_get_name(rdev));
		return -EINVAL;
	}
	mode = rdev->desc->ops->get_optimum_mode(rdev, input_uV, output_uV, current_uA);
	err = regulator_mode_constrain(rdev, &mode);
	if (err < 0) {
		pr_err("%s: failed to get optimum mode @ %d uA %d -> %d uV: %pe\n", rdev_get_name(rdev), current_uA,
		       input_uV, output_uV, ERR_PTR(err));
		return err;
	}
	err = rdev->desc->ops->set_mode(rdev, mode);
	if (err < 0) {
		pr_err("%s: failed to set optimum mode %x: %pe\n", rdev_get_name(rdev), mode, ERR_PTR(err));
		return err;
	}
	return 0;
}

extern "C" int regulator_set_load(struct regulator *regulator, int uA_load)
{
	struct regulator_dev *rdev = regulator->rdev;
	int ret = 0;
	regulator_lock(rdev);
	int old_uA_load = regulator->uA_load;
	regulator->uA_load = uA_load;
	if (regulator->enable_count && old_uA_load != uA_load) {
		ret = drms_uA_update(rdev);
		if (ret < 0)
			regulator->uA_load = old_uA_load;
	}
	regulator_unlock(rdev);
	return ret;
}

extern "C" int regulator_set_mode(struct regulator *regulator, unsigned int mode)
{
	struct regulator_dev *rdev = regulator->rdev;
	int ret;
	regulator_lock(rdev);
	if (!rdev->desc->ops->set_mode) {
		ret = -EINVAL;
	} else if (rdev->desc->ops->get_mode && rdev->desc->ops->get_mode(rdev) == mode) {
		ret = 0;
	} else {
		ret = regulator_mode_constrain(rdev, &mode);
		if (!ret)
			ret = rdev->desc->ops->set_mode(rdev, mode);
	}
	regulator_unlock(rdev);
	return ret;
}

extern "C" unsigned int regulator_get_mode(struct regulator *regulator)
{
	struct regulator_dev *rdev = regulator->rdev;
	regulator_lock(rdev);
	unsigned int ret = rdev->desc->ops->get_mode ? rdev->desc->ops->get_mode(rdev) : unsigned(-EINVAL);
	regulator_unlock(rdev);
	return ret;
}

extern "C" int regulator_check_current_limit(struct regulator_dev *rdev, int *min_uA, int *max_uA)
{
	if (!regulator_ops_is_valid(rdev, REGULATOR_CHANGE_CURRENT)) {
		pr_err("%s: current operation not allowed\n", rdev_get_name(rdev));
		return -EPERM;
	}
	if (*max_uA > rdev->constraints->max_uA)
		*max_uA = rdev->constraints->max_uA;
	if (*min_uA < rdev->constraints->min_uA)
		*min_uA = rdev->constraints->min_uA;
	// Also a request that was upside down before any clamping.
	if (*min_uA > *max_uA) {
		pr_err("%s: unsupportable current range: %d-%duA\n", rdev_get_name(rdev), *min_uA, *max_uA);
		return -EINVAL;
	}
	return 0;
}

extern "C" int regulator_set_current_limit(struct regulator *regulator, int min_uA, int max_uA)
{
	struct regulator_dev *rdev = regulator->rdev;
	int ret = -EINVAL;
	regulator_lock(rdev);
	if (rdev->desc->ops->set_current_limit) {
		ret = regulator_check_current_limit(rdev, &min_uA, &max_uA);
		if (!ret)
			ret = rdev->desc->ops->set_current_limit(rdev, min_uA, max_uA);
	}
	regulator_unlock(rdev);
	return ret;
}

extern "C" int regulator_get_current_limit(struct regulator *regulator)
{
	struct regulator_dev *rdev = regulator->rdev;
	regulator_lock(rdev);
	int ret = rdev->desc->ops->get_current_limit ? rdev->desc->ops->get_current_limit(rdev) : -EINVAL;
	regulator_unlock(rdev);
	return ret;
}

extern "C" int regulator_get_error_flags(struct regulator *regulator, unsigned int *flags)
{
	struct regulator_dev *rdev = regulator->rdev;
	regulator_lock(rdev);
	int ret = rdev->desc->ops->get_error_flags ? rdev->desc->ops->get_error_flags(rdev, flags) : -EINVAL;
	regulator_unlock(rdev);
	return ret;
}

extern "C" int regulator_mode_to_status(unsigned int mode)
{
	switch (mode) {
	case REGULATOR_MODE_FAST:
		return REGULATOR_STATUS_FAST;
	case REGULATOR_MODE_NORMAL:
		return REGULATOR_STATUS_NORMAL;
	case REGULATOR_MODE_IDLE:
		return REGULATOR_STATUS_IDLE;
	case REGULATOR_MODE_STANDBY:
		return REGULATOR_STATUS_STANDBY;
	default:
		return REGULATOR_STATUS_UNDEFINED;
	}
}
