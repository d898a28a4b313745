// Linear ranges: values from selectors and the nearest selectors for a
// value, in one range or the first of several that answers.
#include <ovrin/bitops.h>
#include <ovrin/errno.h>
#include <ovrin/linear_range.h>

extern "C" {

unsigned int linear_range_values_in_range(const struct linear_range *r)
{
	if (!r)
		return 0;
	return r->max_sel - r->min_sel + 1;
}

unsigned int linear_range_values_in_range_array(const struct linear_range *r, int ranges)
{
	unsigned int sum = 0;
	for (int i = 0; i < ranges; i++) {
		unsigned int values = linear_range_values_in_range(&r[i]);
		if (!values)
			return values;
		sum += values;
	}
	return sum;
}

unsigned int linear_range_get_max_value(const struct linear_range *r)
{
	return r->min + (r->max_sel - r->min_sel) * r->step;
}

int linear_range_get_value(const struct linear_range *r, unsigned int selector, unsigned int *val)
{
	if (r->min_sel > selector || r->max_sel < selector)
		return -EINVAL;
	*val = r->min + (selector - r->min_sel) * r->step;
	return 0;
}

int linear_range_get_value_array(const struct linear_range *r, int ranges, unsigned int selector, unsigned int *val)
{
	for (int i = 0; i < ranges; i++)
		if (r[i].min_sel <= selector && r[i].max_sel >= selector)
			return linear_range_get_value(&r[i], selector, val);
	return -EINVAL;
}

int linear_range_get_selector_low(const struct linear_range *r, unsigned int val, unsigned int *selector, bool *found)
{
	*found = false;
	if (r->min > val)
		return -EINVAL;
	if (linear_range_get_max_value(r) < val) {
		*selector = r->max_sel;
		return 0;
	}
	*found = true;
	if (r->step == 0)
		*selector = r->min_sel;
	else
		*selector = (val - r->min) / r->step + r->min_sel;
	return 0;
}

int linear_range_get_selector_low_array(const struct linear_range *r, int ranges, unsigned int val,
					unsigned int *selector, bool *found)
{
	int ret = -EINVAL;
	for (int i = 0; i < ranges; i++) {
		int tmpret = linear_range_get_selector_low(&r[i], val, selector, found);
		if (!tmpret)
			ret = 0;
		if (*found)
			break;
	}
	return ret;
}

int linear_range_get_selector_high(const struct linear_range *r, unsigned int val, unsigned int *selector, bool *found)
{
	*found = false;
	if (linear_range_get_max_value(r) < val)
		return -EINVAL;
	if (r->min > val) {
		*selector = r->min_sel;
		return 0;
	}
	*found = true;
	if (r->step == 0)
		*selector = r->max_sel;
	else
		*selector = DIV_ROUND_UP(val - r->min, r->step) + r->min_sel;
	return 0;
}

} // extern "C"
