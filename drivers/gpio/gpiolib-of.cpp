// The GPIO core's device-tree side: consumers' "<function>-gpios" (or
// "-gpio") specifiers translated to descriptors and flags, with the
// compatibility rules of old bindings; and for chips with a node, the
// default two-cell translation, reserved line ranges, pin-control ranges
// from "gpio-ranges" and hogs from "gpio-hog" children.
#include "gpiolib.h"

#include <ovrin/bitmap.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <asm/io.h>
#include <ovrin/of.h>
#include <ovrin/of_address.h>
#include <ovrin/printk.h>
#include <ovrin/of_gpio.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>

namespace {

const char *const gpio_suffixes[] = {"gpios", "gpio"};

int of_gpiochip_match_node_and_xlate(struct gpio_chip *chip, void *data)
{
	auto *gpiospec = static_cast<struct of_phandle_args *>(data);
	return chip->gpiodev->dev.of_node == gpiospec->np && chip->of_xlate &&
	       chip->of_xlate(chip, gpiospec, nullptr) >= 0;
}

struct gpio_desc *of_xlate_and_get_gpiod_flags(struct gpio_chip *chip, struct of_phandle_args *gpiospec, u32 *flags)
{
	if (chip->of_gpio_n_cells != unsigned(gpiospec->args_count))
		return static_cast<struct gpio_desc *>(ERR_PTR(-EINVAL));
	int ret = chip->of_xlate(chip, gpiospec, flags);
	if (ret < 0)
		return static_cast<struct gpio_desc *>(ERR_PTR(ret));
	return gpiochip_get_desc(chip, unsigned(ret));
}

void of_gpio_flags_quirks(const struct device_node *np, const char *propname, u32 *flags, int index)
{
	// Regulator enable lines: "enable-active-high" alone decides.
	if (of_device_is_compatible(np, "regulator-fixed") || of_device_is_compatible(np, "reg-fixed-voltage") ||
	    (!(strcmp(propname, "enable-gpio") && strcmp(propname, "enable-gpios")) &&
	     of_device_is_compatible(np, "regulator-gpio"))) {
		bool active_low = !of_property_read_bool(np, "enable-active-high");
		if ((*flags & OF_GPIO_ACTIVE_LOW) && !active_low) {
			pr_warn("%pOF GPIO handle specifies active low - ignored\n", np);
			*flags &= ~u32(OF_GPIO_ACTIVE_LOW);
		}
		if (active_low)
			*flags |= OF_GPIO_ACTIVE_LOW;
	}
	if (of_device_is_compatible(np, "reg-fixed-voltage") && of_property_read_bool(np, "gpio-open-drain")) {
		*flags |= (OF_GPIO_SINGLE_ENDED | OF_GPIO_OPEN_DRAIN);
		pr_info("%pOF uses legacy open drain flag - update the DTS if you can\n", np);
	}
	// Chip selects: the SPI child's "spi-cs-high" decides.
	if (!strcmp(propname, "cs-gpios") && of_property_read_bool(np, "cs-gpios")) {
		struct device_node *child;
		for_each_child_of_node(np, child) {
			u32 cs;
			if (of_property_read_u32(child, "reg", &cs))
				continue;
			if (cs != u32(index))
				continue;
			if (of_property_read_bool(child, "spi-cs-high")) {
				if (*flags & OF_GPIO_ACTIVE_LOW) {
					pr_warn("%pOF GPIO handle specifies active low - ignored\n", child);
					*flags &= ~u32(OF_GPIO_ACTIVE_LOW);
				}
			} else {
				if (!(*flags & OF_GPIO_ACTIVE_LOW))
					pr_info("%pOF enforce active low on chipselect handle\n", child);
				*flags |= OF_GPIO_ACTIVE_LOW;
			}
			of_node_put(child);
			break;
		}
	}
}

unsigned long of_convert_flags(u32 of_flags)
{
	unsigned long lflags = 0;
	if (of_flags & OF_GPIO_ACTIVE_LOW)
		lflags |= GPIO_ACTIVE_LOW;
	if (of_flags & OF_GPIO_SINGLE_ENDED)
		lflags |= (of_flags & OF_GPIO_OPEN_DRAIN) ? GPIO_OPEN_DRAIN : GPIO_OPEN_SOURCE;
	if (of_flags & OF_GPIO_TRANSITORY)
		lflags |= GPIO_TRANSITORY;
	if (of_flags & OF_GPIO_PULL_UP)
		lflags |= GPIO_PULL_UP;
	if (of_flags & OF_GPIO_PULL_DOWN)
		lflags |= GPIO_PULL_DOWN;
	return lflags;
}

bool spi_with_gpios_cs(const struct device_node *np)
{
	return of_device_is_compatible(np, "fsl,spi") || of_device_is_compatible(np, "aeroflexgaisler,spictrl") ||
	       of_device_is_compatible(np, "ibm,ppc4xx-spi");
}

struct gpio_desc *of_find_spi_gpio(struct device *dev, const char *con_id, u32 *of_flags)
{
	struct device_node *np = dev->of_node;
	if (!con_id || !of_device_is_compatible(np, "spi-gpio"))
		return static_cast<struct gpio_desc *>(ERR_PTR(-ENOENT));
	char prop_name[32];
	snprintf(prop_name, sizeof(prop_name), "%s-%s", "gpio", con_id);
	return of_get_named_gpiod_flags(np, prop_name, 0, of_flags);
}

struct gpio_desc *of_find_regulator_gpio(struct device *dev, const char *con_id, u32 *of_flags)
{
	static const char *const whitelist[] = {"wlf,ldoena", "wlf,ldo1ena", "wlf,ldo2ena"};
	if (!con_id)
		return static_cast<struct gpio_desc *>(ERR_PTR(-ENOENT));
	for (const char *name : whitelist)
		if (!strcmp(con_id, name))
			return of_get_named_gpiod_flags(dev->of_node, con_id, 0, of_flags);
	return static_cast<struct gpio_desc *>(ERR_PTR(-ENOENT));
}

void of_gpiochip_init_valid_mask(struct gpio_chip *chip)
{
	struct device_node *np = chip->of_node;
	int len = of_property_count_u32_elems(np, "gpio-reserved-ranges");
	if (len < 0 || len % 2 != 0)
		return;
	for (int i = 0; i < len; i += 2) {
		u32 start, count;
		of_property_read_u32_index(np, "gpio-reserved-ranges", u32(i), &start);
		of_property_read_u32_index(np, "gpio-reserved-ranges", u32(i) + 1, &count);
		if (start >= chip->ngpio || start + count > chip->ngpio)
			continue;
		bitmap_clear(chip->valid_mask, start, count);
	}
}

int of_gpiochip_add_pin_range(struct gpio_chip *chip)
{
	struct device_node *np = chip->of_node;
	static const char group_names_propname[] = "gpio-ranges-group-names";
	if (!of_property_read_bool(np, "gpio-ranges") && chip->of_gpio_ranges_fallback)
		return chip->of_gpio_ranges_fallback(chip, np);

	struct property *group_names = of_find_property(np, group_names_propname, nullptr);
	for (int index = 0;; index++) {
		struct of_phandle_args pinspec;
		const char *name;
		if (of_parse_phandle_with_fixed_args(np, "gpio-ranges", 3, index, &pinspec))
			break;
		struct pinctrl_dev *pctldev = of_pinctrl_get(pinspec.np);
		of_node_put(pinspec.np);
		if (!pctldev)
			return -EPROBE_DEFER;

		int ret;
		if (pinspec.args[2]) {
			// A numeric range takes no group name: one that cannot
			// be read counts as the empty one.
			if (group_names && !of_property_read_string_index(np, group_names_propname, index, &name) &&
			    strlen(name)) {
				pr_err("%pOF: Group name of numeric GPIO ranges must be the empty string.\n", np);
				break;
			}
			ret = gpiochip_add_pin_range(chip, pinctrl_dev_get_devname(pctldev), pinspec.args[0],
						     pinspec.args[1], pinspec.args[2]);
			if (ret)
				return ret;
		} else {
			if (pinspec.args[1]) {
				pr_err("%pOF: Illegal gpio-range format.\n", np);
				break;
			}
			if (!group_names) {
				pr_err("%pOF: GPIO group range requested but no %s property.\n", np,
				       group_names_propname);
				break;
			}
			if (of_property_read_string_index(np, group_names_propname, index, &name))
				break;
			if (!strlen(name)) {
				pr_err("%pOF: Group name of GPIO group range cannot be the empty string.\n", np);
				break;
			}
			ret = gpiochip_add_pingroup_range(chip, pctldev, pinspec.args[0], name);
			if (ret)
				return ret;
		}
	}
	return 0;
}

// Entry idx of a hog node's "gpios": the line, its flags and its state;
// an error ends the node's entries.
struct gpio_desc *of_parse_own_gpio(struct device_node *np, struct gpio_chip *chip, unsigned int idx, const char **name,
				    unsigned long *lflags, enum gpiod_flags *dflags)
{
	struct device_node *chip_np = chip->of_node;
	struct of_phandle_args gpiospec;
	u32 xlate_flags = 0, tmp;
	*lflags = GPIO_LOOKUP_FLAGS_DEFAULT;
	*dflags = GPIOD_ASIS;

	int ret = of_property_read_u32(chip_np, "#gpio-cells", &tmp);
	if (ret)
		return static_cast<struct gpio_desc *>(ERR_PTR(ret));
	if (tmp > MAX_PHANDLE_ARGS)
		return static_cast<struct gpio_desc *>(ERR_PTR(-EINVAL));
	gpiospec.np = chip_np;
	gpiospec.args_count = int(tmp);
	for (u32 i = 0; i < tmp; i++) {
		ret = of_property_read_u32_index(np, "gpios", idx * tmp + i, &gpiospec.args[i]);
		if (ret)
			return static_cast<struct gpio_desc *>(ERR_PTR(ret));
	}
	struct gpio_desc *desc = of_xlate_and_get_gpiod_flags(chip, &gpiospec, &xlate_flags);
	if (IS_ERR(desc))
		return desc;

	if (xlate_flags & OF_GPIO_ACTIVE_LOW)
		*lflags |= GPIO_ACTIVE_LOW;
	if (xlate_flags & OF_GPIO_TRANSITORY)
		*lflags |= GPIO_TRANSITORY;
	if (xlate_flags & OF_GPIO_PULL_UP)
		*lflags |= GPIO_PULL_UP;
	if (xlate_flags & OF_GPIO_PULL_DOWN)
		*lflags |= GPIO_PULL_DOWN;

	if (of_property_read_bool(np, "input")) {
		*dflags = GPIOD_IN;
	} else if (of_property_read_bool(np, "output-low")) {
		*dflags = GPIOD_OUT_LOW;
	} else if (of_property_read_bool(np, "output-high")) {
		*dflags = GPIOD_OUT_HIGH;
	} else {
		pr_warn("GPIO line %d (%pOFn): no hogging state specified, bailing out\n", desc_to_gpio(desc), np);
		return static_cast<struct gpio_desc *>(ERR_PTR(-EINVAL));
	}
	if (name && of_property_read_string(np, "line-name", name))
		*name = np->name;
	return desc;
}

int of_gpiochip_scan_gpios(struct gpio_chip *chip)
{
	struct device_node *np;
	for_each_available_child_of_node(chip->of_node, np) {
		if (!of_property_read_bool(np, "gpio-hog"))
			continue;
		for (unsigned int i = 0;; i++) {
			const char *name;
			unsigned long lflags;
			enum gpiod_flags dflags;
			struct gpio_desc *desc = of_parse_own_gpio(np, chip, i, &name, &lflags, &dflags);
			if (IS_ERR(desc))
				break;
			int ret = gpiod_hog(desc, name, lflags, dflags);
			if (ret) {
				of_node_put(np);
				return ret;
			}
		}
		// No device is made for a hog node.
		of_node_set_flag(np, OF_POPULATED);
	}
	return 0;
}

int of_gpio_named_count(const struct device_node *np, const char *propname)
{
	return of_count_phandle_with_args(np, propname, "#gpio-cells");
}

} // namespace

extern "C" {

struct gpio_desc *of_get_named_gpiod_flags(const struct device_node *np, const char *propname, int index, u32 *flags)
{
	struct of_phandle_args gpiospec;
	struct gpio_desc *desc;
	int ret = of_parse_phandle_with_args_map(np, propname, "gpio", index, &gpiospec);
	if (ret) {
		pr_debug("%s: can't parse '%s' property of node '%pOF[%d]'\n", __func__, propname, np, index);
		return static_cast<struct gpio_desc *>(ERR_PTR(ret));
	}
	struct gpio_chip *chip = gpiochip_find(&gpiospec, of_gpiochip_match_node_and_xlate);
	if (!chip) {
		desc = static_cast<struct gpio_desc *>(ERR_PTR(-EPROBE_DEFER));
		goto out;
	}
	desc = of_xlate_and_get_gpiod_flags(chip, &gpiospec, flags);
	if (IS_ERR(desc))
		goto out;
	if (flags)
		of_gpio_flags_quirks(np, propname, flags, index);
	pr_debug("%s: parsed '%s' property of node '%pOF[%d]' - status (%d)\n", __func__, propname, np, index,
		 int(IS_ERR(desc) ? PTR_ERR(desc) : 0));
out:
	of_node_put(gpiospec.np);
	return desc;
}

int of_get_named_gpio_flags(const struct device_node *np, const char *list_name, int index, u32 *flags)
{
	struct gpio_desc *desc = of_get_named_gpiod_flags(np, list_name, index, flags);
	if (IS_ERR(desc))
		return int(PTR_ERR(desc));
	return desc_to_gpio(desc);
}

struct gpio_desc *of_find_gpio(struct device *dev, const char *con_id, unsigned int idx, unsigned long *flags)
{
	char prop_name[32];
	u32 of_flags = 0;
	struct gpio_desc *desc = nullptr;

	for (const char *suffix : gpio_suffixes) {
		if (con_id)
			snprintf(prop_name, sizeof(prop_name), "%s-%s", con_id, suffix);
		else
			snprintf(prop_name, sizeof(prop_name), "%s", suffix);
		desc = of_get_named_gpiod_flags(dev->of_node, prop_name, int(idx), &of_flags);
		if (!IS_ERR(desc) || PTR_ERR(desc) != -ENOENT)
			break;
	}
	if (PTR_ERR(desc) == -ENOENT)
		desc = of_find_spi_gpio(dev, con_id, &of_flags);
	if (PTR_ERR(desc) == -ENOENT && con_id && !strcmp(con_id, "cs") && spi_with_gpios_cs(dev->of_node)) {
		// These controllers name their chip selects "gpios".
		struct gpio_desc *cs = of_find_gpio(dev, nullptr, idx, flags);
		if (PTR_ERR(cs) != -ENOENT)
			return cs;
	}
	if (PTR_ERR(desc) == -ENOENT)
		desc = of_find_regulator_gpio(dev, con_id, &of_flags);
	if (IS_ERR(desc))
		return desc;
	*flags |= of_convert_flags(of_flags);
	return desc;
}

int of_gpio_get_count(struct device *dev, const char *con_id)
{
	char propname[32];
	int ret = 0;
	if (con_id && !strcmp(con_id, "cs") && spi_with_gpios_cs(dev->of_node)) {
		ret = of_gpio_named_count(dev->of_node, "gpios");
		if (ret > 0)
			return ret;
	}
	for (const char *suffix : gpio_suffixes) {
		if (con_id)
			snprintf(propname, sizeof(propname), "%s-%s", con_id, suffix);
		else
			snprintf(propname, sizeof(propname), "%s", suffix);
		ret = of_gpio_named_count(dev->of_node, propname);
		if (ret > 0)
			break;
	}
	return ret ? ret : -ENOENT;
}

bool of_gpio_need_valid_mask(const struct gpio_chip *gc)
{
	int size = of_property_count_u32_elems(gc->of_node, "gpio-reserved-ranges");
	return size > 0 && size % 2 == 0;
}

int of_gpio_simple_xlate(struct gpio_chip *gc, const struct of_phandle_args *gpiospec, u32 *flags)
{
	if (WARN_ON(gc->of_gpio_n_cells < 2))
		return -EINVAL;
	if (WARN_ON(unsigned(gpiospec->args_count) < gc->of_gpio_n_cells))
		return -EINVAL;
	if (gpiospec->args[0] >= gc->ngpio)
		return -EINVAL;
	if (flags)
		*flags = gpiospec->args[1];
	return int(gpiospec->args[0]);
}

int of_gpiochip_add(struct gpio_chip *chip)
{
	struct device_node *np = chip->of_node;
	if (!np)
		return 0;
	if (!chip->of_xlate) {
		chip->of_gpio_n_cells = 2;
		chip->of_xlate = of_gpio_simple_xlate;
	}
	if (chip->of_gpio_n_cells > MAX_PHANDLE_ARGS)
		return -EINVAL;
	of_gpiochip_init_valid_mask(chip);
	int ret = of_gpiochip_add_pin_range(chip);
	if (ret)
		return ret;
	of_node_get(np);
	ret = of_gpiochip_scan_gpios(chip);
	if (ret)
		of_node_put(np);
	return ret;
}

void of_gpiochip_remove(struct gpio_chip *)
{
	// Nothing of the node is held.
}

struct gpio_desc *gpiod_get_from_of_node(const struct device_node *node, const char *propname, int index,
					 enum gpiod_flags dflags, const char *label)
{
	u32 flags = 0;
	struct gpio_desc *desc = of_get_named_gpiod_flags(node, propname, index, &flags);
	if (!desc || IS_ERR(desc))
		return desc;
	unsigned long lflags = of_convert_flags(flags);
	int ret = gpiod_request(desc, label);
	if (ret == -EBUSY && (dflags & GPIOD_NONEXCLUSIVE))
		return desc;
	if (ret < 0)
		return static_cast<struct gpio_desc *>(ERR_PTR(ret));
	ret = gpiod_configure_flags(desc, propname, lflags, dflags);
	if (ret < 0) {
		gpiod_put(desc);
		return static_cast<struct gpio_desc *>(ERR_PTR(ret));
	}
	return desc;
}

int of_mm_gpiochip_add_data(struct device_node *np, struct of_mm_gpio_chip *mm_gc, void *data)
{
	int ret = -ENOMEM;
	struct gpio_chip *gc = &mm_gc->gc;
	gc->label = kasprintf(GFP_KERNEL, "%pOF", np);
	if (!gc->label)
		goto err0;
	mm_gc->regs = of_iomap(np, 0);
	if (!mm_gc->regs)
		goto err1;
	gc->base = -1;
	if (mm_gc->save_regs)
		mm_gc->save_regs(mm_gc);
	gc->of_node = np;
	ret = gpiochip_add_data(gc, data);
	if (ret)
		goto err2;
	return 0;
err2:
	iounmap(mm_gc->regs);
err1:
	kfree(gc->label);
err0:
	pr_err("%pOF: GPIO chip registration failed with status %d\n", np, ret);
	return ret;
}

void of_mm_gpiochip_remove(struct of_mm_gpio_chip *mm_gc)
{
	if (!mm_gc)
		return;
	gpiochip_remove(&mm_gc->gc);
	iounmap(mm_gc->regs);
	kfree(mm_gc->gc.label);
}

} // extern "C"
