// The common properties of touch screens, read from the input device's
// parent: each axis's range and fuzz, and (for drivers that keep them)
// inverted and swapped axes, which positions are then reported under.
#include <ovrin/touchscreen.h>

#include <ovrin/bitops.h>
#include <ovrin/device.h>
#include <ovrin/fwnode.h>
#include <ovrin/input.h>
#include <ovrin/input_mt.h>
#include <ovrin/printk.h>

namespace {

bool read_u32(const struct fwnode_handle *fwnode, const char *property, unsigned int base_val, unsigned int *value)
{
	u32 val;
	int error = fwnode_property_read_u32(fwnode, property, &val);
	*value = error ? base_val : val;
	return !error;
}

void set_params(struct input_dev *dev, unsigned long axis, int min, int max, int fuzz)
{
	if (!test_bit(axis, dev->absbit)) {
		dev_warn(&dev->dev, "DT specifies parameters but the axis %lu is not set up\n", axis);
		return;
	}
	struct input_absinfo *absinfo = &dev->absinfo[axis];
	absinfo->minimum = min;
	absinfo->maximum = max;
	absinfo->fuzz = fuzz;
}

void apply_properties(const struct touchscreen_properties *prop, unsigned int *x, unsigned int *y)
{
	if (prop->invert_x)
		*x = prop->max_x - *x;
	if (prop->invert_y)
		*y = prop->max_y - *y;
	if (prop->swap_x_y) {
		unsigned int t = *x;
		*x = *y;
		*y = t;
	}
}

} // namespace

extern "C" {

void touchscreen_parse_properties(struct input_dev *input, bool multitouch, struct touchscreen_properties *prop)
{
	const struct fwnode_handle *fwnode = input->dev.parent ? dev_fwnode(input->dev.parent) : nullptr;
	input_alloc_absinfo(input);
	if (!input->absinfo)
		return;
	unsigned int axis_x = multitouch ? ABS_MT_POSITION_X : ABS_X;
	unsigned int axis_y = multitouch ? ABS_MT_POSITION_Y : ABS_Y;
	unsigned int axis_p = multitouch ? ABS_MT_PRESSURE : ABS_PRESSURE;
	const struct input_absinfo &ax = input->absinfo[axis_x];
	const struct input_absinfo &ay = input->absinfo[axis_y];
	const struct input_absinfo &ap = input->absinfo[axis_p];
	unsigned int minimum, maximum, fuzz;

	bool data_present = read_u32(fwnode, "touchscreen-min-x", unsigned(ax.minimum), &minimum);
	data_present |= read_u32(fwnode, "touchscreen-size-x", unsigned(ax.maximum) + 1, &maximum);
	data_present |= read_u32(fwnode, "touchscreen-fuzz-x", unsigned(ax.fuzz), &fuzz);
	if (data_present)
		set_params(input, axis_x, int(minimum), int(maximum) - 1, int(fuzz));

	data_present = read_u32(fwnode, "touchscreen-min-y", unsigned(ay.minimum), &minimum);
	data_present |= read_u32(fwnode, "touchscreen-size-y", unsigned(ay.maximum) + 1, &maximum);
	data_present |= read_u32(fwnode, "touchscreen-fuzz-y", unsigned(ay.fuzz), &fuzz);
	if (data_present)
		set_params(input, axis_y, int(minimum), int(maximum) - 1, int(fuzz));

	data_present = read_u32(fwnode, "touchscreen-max-pressure", unsigned(ap.maximum), &maximum);
	data_present |= read_u32(fwnode, "touchscreen-fuzz-pressure", unsigned(ap.fuzz), &fuzz);
	if (data_present)
		set_params(input, axis_p, 0, int(maximum), int(fuzz));

	if (!prop)
		return;
	prop->max_x = unsigned(input->absinfo[axis_x].maximum);
	prop->max_y = unsigned(input->absinfo[axis_y].maximum);

	prop->invert_x = fwnode_property_present(fwnode, "touchscreen-inverted-x");
	if (prop->invert_x) {
		struct input_absinfo *a = &input->absinfo[axis_x];
		a->maximum -= a->minimum;
		a->minimum = 0;
	}
	prop->invert_y = fwnode_property_present(fwnode, "touchscreen-inverted-y");
	if (prop->invert_y) {
		struct input_absinfo *a = &input->absinfo[axis_y];
		a->maximum -= a->minimum;
		a->minimum = 0;
	}
	prop->swap_x_y = fwnode_property_present(fwnode, "touchscreen-swapped-x-y");
	if (prop->swap_x_y) {
		struct input_absinfo t = input->absinfo[axis_x];
		input->absinfo[axis_x] = input->absinfo[axis_y];
		input->absinfo[axis_y] = t;
	}
}

void touchscreen_set_mt_pos(struct input_mt_pos *pos, const struct touchscreen_properties *prop, unsigned int x,
			    unsigned int y)
{
	apply_properties(prop, &x, &y);
	pos->x = s16(x);
	pos->y = s16(y);
}

void touchscreen_report_pos(struct input_dev *input, const struct touchscreen_properties *prop, unsigned int x,
			    unsigned int y, bool multitouch)
{
	apply_properties(prop, &x, &y);
	input_report_abs(input, multitouch ? ABS_MT_POSITION_X : ABS_X, int(x));
	input_report_abs(input, multitouch ? ABS_MT_POSITION_Y : ABS_Y, int(y));
}

} // extern "C"
