// The common part of the Marvell MPP pin controllers: groups (one per pin
// of an unnamed control, or one per named control), functions gathered
// from the settings that apply to the SoC variant, muxing by writing a
// setting's selector value, GPIO requests and directions checked against
// the pin's GPIO setting, device-tree maps from "marvell,pins" and
// "marvell,function", and the group view.
#include "pinctrl-mvebu.h"

#include <asm/io.h>
#include <ovrin/device.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/of.h>
#include <ovrin/platform_device.h>
#include <ovrin/printk.h>
#include <ovrin/regmap.h>
#include <ovrin/seq_file.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>

namespace {

struct mvebu_pinctrl_function {
	const char *name;
	const char **groups;
	unsigned int num_groups;
};

struct mvebu_pinctrl_group {
	const char *name;
	const struct mvebu_mpp_ctrl *ctrl;
	struct mvebu_mpp_ctrl_data *data;
	struct mvebu_mpp_ctrl_setting *settings;
	unsigned int num_settings;
	unsigned int gid;
	unsigned int *pins;
	unsigned int npins;
};

struct mvebu_pinctrl {
	struct device *dev;
	struct pinctrl_dev *pctldev;
	struct pinctrl_desc desc;
	struct mvebu_pinctrl_group *groups;
	unsigned int num_groups;
	struct mvebu_pinctrl_function *functions;
	unsigned int num_functions;
	u8 variant;
};

struct mvebu_pinctrl *to_pctl(struct pinctrl_dev *pctldev)
{
	return static_cast<struct mvebu_pinctrl *>(pinctrl_dev_get_drvdata(pctldev));
}

// A variant of 0 takes every setting.
bool applies(const struct mvebu_pinctrl *pctl, const struct mvebu_mpp_ctrl_setting *set)
{
	return !pctl->variant || (pctl->variant & set->variant);
}

struct mvebu_pinctrl_group *find_group_by_pid(struct mvebu_pinctrl *pctl, unsigned int pid)
{
	for (unsigned int n = 0; n < pctl->num_groups; n++) {
		struct mvebu_pinctrl_group *grp = &pctl->groups[n];
		if (pid >= grp->pins[0] && pid < grp->pins[0] + grp->npins)
			return grp;
	}
	return nullptr;
}

struct mvebu_pinctrl_group *find_group_by_name(struct mvebu_pinctrl *pctl, const char *name)
{
	for (unsigned int n = 0; n < pctl->num_groups; n++)
		if (!strcmp(name, pctl->groups[n].name))
			return &pctl->groups[n];
	return nullptr;
}

struct mvebu_mpp_ctrl_setting *find_setting_by_val(struct mvebu_pinctrl *pctl, struct mvebu_pinctrl_group *grp,
						   unsigned long config)
{
	for (unsigned int n = 0; n < grp->num_settings; n++)
		if (applies(pctl, &grp->settings[n]) && config == grp->settings[n].val)
			return &grp->settings[n];
	return nullptr;
}

struct mvebu_mpp_ctrl_setting *find_setting_by_name(struct mvebu_pinctrl *pctl, struct mvebu_pinctrl_group *grp,
						    const char *name)
{
	for (unsigned int n = 0; n < grp->num_settings; n++)
		if (applies(pctl, &grp->settings[n]) && !strcmp(name, grp->settings[n].name))
			return &grp->settings[n];
	return nullptr;
}

struct mvebu_mpp_ctrl_setting *find_gpio_setting(struct mvebu_pinctrl *pctl, struct mvebu_pinctrl_group *grp)
{
	for (unsigned int n = 0; n < grp->num_settings; n++)
		if (applies(pctl, &grp->settings[n]) &&
		    (grp->settings[n].flags & (MVEBU_SETTING_GPO | MVEBU_SETTING_GPI)))
			return &grp->settings[n];
	return nullptr;
}

struct mvebu_pinctrl_function *find_function_by_name(struct mvebu_pinctrl *pctl, const char *name)
{
	for (unsigned int n = 0; n < pctl->num_functions; n++)
		if (!strcmp(pctl->functions[n].name, name))
			return &pctl->functions[n];
	return nullptr;
}

void show_flags(struct seq_file *s, const struct mvebu_mpp_ctrl_setting *set)
{
	if (!(set->flags & (MVEBU_SETTING_GPO | MVEBU_SETTING_GPI)))
		return;
	seq_putc(s, '(');
	if (set->flags & MVEBU_SETTING_GPI)
		seq_putc(s, 'i');
	if (set->flags & MVEBU_SETTING_GPO)
		seq_putc(s, 'o');
	seq_putc(s, ')');
}

int mvebu_pinconf_group_get(struct pinctrl_dev *pctldev, unsigned int gid, unsigned long *config)
{
	struct mvebu_pinctrl_group *grp = &to_pctl(pctldev)->groups[gid];
	if (!grp->ctrl)
		return -EINVAL;
	return grp->ctrl->mpp_get(grp->data, grp->pins[0], config);
}

int mvebu_pinconf_group_set(struct pinctrl_dev *pctldev, unsigned int gid, unsigned long *configs,
			    unsigned int num_configs)
{
	struct mvebu_pinctrl_group *grp = &to_pctl(pctldev)->groups[gid];
	if (!grp->ctrl)
		return -EINVAL;
	for (unsigned int i = 0; i < num_configs; i++) {
		int ret = grp->ctrl->mpp_set(grp->data, grp->pins[0], configs[i]);
		if (ret)
			return ret;
	}
	return 0;
}

void mvebu_pinconf_group_dbg_show(struct pinctrl_dev *pctldev, struct seq_file *s, unsigned int gid)
{
	struct mvebu_pinctrl *pctl = to_pctl(pctldev);
	struct mvebu_pinctrl_group *grp = &pctl->groups[gid];
	unsigned long config;
	if (mvebu_pinconf_group_get(pctldev, gid, &config))
		return;
	struct mvebu_mpp_ctrl_setting *curr = find_setting_by_val(pctl, grp, config);
	if (curr) {
		seq_printf(s, "current: %s", curr->name);
		if (curr->subname)
			seq_printf(s, "(%s)", curr->subname);
		show_flags(s, curr);
	} else {
		seq_puts(s, "current: UNKNOWN");
	}
	if (grp->num_settings > 1) {
		seq_puts(s, ", available = [");
		for (unsigned int n = 0; n < grp->num_settings; n++) {
			struct mvebu_mpp_ctrl_setting *set = &grp->settings[n];
			if (curr == set || !applies(pctl, set))
				continue;
			seq_printf(s, " %s", set->name);
			if (set->subname)
				seq_printf(s, "(%s)", set->subname);
			show_flags(s, set);
		}
		seq_puts(s, " ]");
	}
}

const struct pinconf_ops mvebu_pinconf_ops = {
	.pin_config_group_get = mvebu_pinconf_group_get,
	.pin_config_group_set = mvebu_pinconf_group_set,
	.pin_config_group_dbg_show = mvebu_pinconf_group_dbg_show,
};

int mvebu_pinmux_get_funcs_count(struct pinctrl_dev *pctldev)
{
	return int(to_pctl(pctldev)->num_functions);
}

const char *mvebu_pinmux_get_func_name(struct pinctrl_dev *pctldev, unsigned int fid)
{
	return to_pctl(pctldev)->functions[fid].name;
}

int mvebu_pinmux_get_groups(struct pinctrl_dev *pctldev, unsigned int fid, const char *const **groups,
			    unsigned int *num_groups)
{
	struct mvebu_pinctrl *pctl = to_pctl(pctldev);
	*groups = pctl->functions[fid].groups;
	*num_groups = pctl->functions[fid].num_groups;
	return 0;
}

int mvebu_pinmux_set(struct pinctrl_dev *pctldev, unsigned int fid, unsigned int gid)
{
	struct mvebu_pinctrl *pctl = to_pctl(pctldev);
	struct mvebu_pinctrl_function *func = &pctl->functions[fid];
	struct mvebu_pinctrl_group *grp = &pctl->groups[gid];
	struct mvebu_mpp_ctrl_setting *setting = find_setting_by_name(pctl, grp, func->name);
	if (!setting) {
		dev_err(pctl->dev, "unable to find setting %s in group %s\n", func->name, grp->name);
		return -EINVAL;
	}
	unsigned long config = setting->val;
	int ret = mvebu_pinconf_group_set(pctldev, grp->gid, &config, 1);
	if (ret) {
		dev_err(pctl->dev, "cannot set group %s to %s\n", grp->name, func->name);
		return ret;
	}
	return 0;
}

int mvebu_pinmux_gpio_request_enable(struct pinctrl_dev *pctldev, struct pinctrl_gpio_range *, unsigned int offset)
{
	struct mvebu_pinctrl *pctl = to_pctl(pctldev);
	struct mvebu_pinctrl_group *grp = find_group_by_pid(pctl, offset);
	if (!grp)
		return -EINVAL;
	if (grp->ctrl->mpp_gpio_req)
		return grp->ctrl->mpp_gpio_req(grp->data, offset);
	struct mvebu_mpp_ctrl_setting *setting = find_gpio_setting(pctl, grp);
	if (!setting)
		return -ENOTSUPP;
	unsigned long config = setting->val;
	return mvebu_pinconf_group_set(pctldev, grp->gid, &config, 1);
}

// The direction belongs to the GPIO controller: only checked here.
int mvebu_pinmux_gpio_set_direction(struct pinctrl_dev *pctldev, struct pinctrl_gpio_range *, unsigned int offset,
				    bool input)
{
	struct mvebu_pinctrl *pctl = to_pctl(pctldev);
	struct mvebu_pinctrl_group *grp = find_group_by_pid(pctl, offset);
	if (!grp)
		return -EINVAL;
	if (grp->ctrl->mpp_gpio_dir)
		return grp->ctrl->mpp_gpio_dir(grp->data, offset, input);
	struct mvebu_mpp_ctrl_setting *setting = find_gpio_setting(pctl, grp);
	if (!setting)
		return -ENOTSUPP;
	if ((input && (setting->flags & MVEBU_SETTING_GPI)) || (!input && (setting->flags & MVEBU_SETTING_GPO)))
		return 0;
	return -ENOTSUPP;
}

const struct pinmux_ops mvebu_pinmux_ops = {
	.get_functions_count = mvebu_pinmux_get_funcs_count,
	.get_function_name = mvebu_pinmux_get_func_name,
	.get_function_groups = mvebu_pinmux_get_groups,
	.set_mux = mvebu_pinmux_set,
	.gpio_request_enable = mvebu_pinmux_gpio_request_enable,
	.gpio_set_direction = mvebu_pinmux_gpio_set_direction,
};

int mvebu_pinctrl_get_groups_count(struct pinctrl_dev *pctldev)
{
	return int(to_pctl(pctldev)->num_groups);
}

const char *mvebu_pinctrl_get_group_name(struct pinctrl_dev *pctldev, unsigned int gid)
{
	return to_pctl(pctldev)->groups[gid].name;
}

int mvebu_pinctrl_get_group_pins(struct pinctrl_dev *pctldev, unsigned int gid, const unsigned int **pins,
				 unsigned int *num_pins)
{
	struct mvebu_pinctrl *pctl = to_pctl(pctldev);
	*pins = pctl->groups[gid].pins;
	*num_pins = pctl->groups[gid].npins;
	return 0;
}

int mvebu_pinctrl_dt_node_to_map(struct pinctrl_dev *pctldev, struct device_node *np, struct pinctrl_map **map,
				 unsigned int *num_maps)
{
	struct mvebu_pinctrl *pctl = to_pctl(pctldev);
	const char *function;
	*map = nullptr;
	*num_maps = 0;

	// A node the controller cannot read gives no maps, not an error.
	if (of_property_read_string(np, "marvell,function", &function)) {
		dev_err(pctl->dev, "missing marvell,function in node %pOFn\n", np);
		return 0;
	}
	int nmaps = of_property_count_strings(np, "marvell,pins");
	if (nmaps < 0) {
		dev_err(pctl->dev, "missing marvell,pins in node %pOFn\n", np);
		return 0;
	}
	*map = static_cast<struct pinctrl_map *>(kcalloc(size_t(nmaps), sizeof(struct pinctrl_map), GFP_KERNEL));
	if (!*map)
		return -ENOMEM;

	unsigned int n = 0;
	for (int i = 0; i < nmaps; i++) {
		const char *group;
		if (of_property_read_string_index(np, "marvell,pins", i, &group))
			continue;
		struct mvebu_pinctrl_group *grp = find_group_by_name(pctl, group);
		if (!grp) {
			dev_err(pctl->dev, "unknown pin %s", group);
			continue;
		}
		if (!find_setting_by_name(pctl, grp, function)) {
			dev_err(pctl->dev, "unsupported function %s on pin %s", function, group);
			continue;
		}
		(*map)[n].type = PIN_MAP_TYPE_MUX_GROUP;
		(*map)[n].data.mux.group = group;
		(*map)[n].data.mux.function = function;
		n++;
	}
	if (!n) {
		kfree(*map);
		*map = nullptr;
	}
	*num_maps = n;
	return 0;
}

void mvebu_pinctrl_dt_free_map(struct pinctrl_dev *, struct pinctrl_map *map, unsigned int)
{
	kfree(map);
}

const struct pinctrl_ops mvebu_pinctrl_ops = {
	.get_groups_count = mvebu_pinctrl_get_groups_count,
	.get_group_name = mvebu_pinctrl_get_group_name,
	.get_group_pins = mvebu_pinctrl_get_group_pins,
	.dt_node_to_map = mvebu_pinctrl_dt_node_to_map,
	.dt_free_map = mvebu_pinctrl_dt_free_map,
};

// The first function of that name gets one more group, else a new one is
// appended while there is room: -EEXIST, 0, or -EOVERFLOW.
int add_function(struct mvebu_pinctrl_function *funcs, unsigned int *room, const char *name)
{
	if (*room == 0)
		return -EOVERFLOW;
	for (; funcs->num_groups; funcs++) {
		if (!strcmp(funcs->name, name)) {
			funcs->num_groups++;
			return -EEXIST;
		}
	}
	funcs->name = name;
	funcs->num_groups = 1;
	(*room)--;
	return 0;
}

int mvebu_pinctrl_build_functions(struct platform_device *pdev, struct mvebu_pinctrl *pctl)
{
	// As many functions as pins, which the tables never exceed.
	auto *funcs = static_cast<struct mvebu_pinctrl_function *>(
		devm_kcalloc(&pdev->dev, pctl->desc.npins, sizeof(struct mvebu_pinctrl_function), GFP_KERNEL));
	if (!funcs)
		return -ENOMEM;
	unsigned int room = pctl->desc.npins;
	unsigned int num = 0;
	for (unsigned int n = 0; n < pctl->num_groups; n++) {
		struct mvebu_pinctrl_group *grp = &pctl->groups[n];
		for (unsigned int s = 0; s < grp->num_settings; s++) {
			if (!applies(pctl, &grp->settings[s]))
				continue;
			int ret = add_function(funcs, &room, grp->settings[s].name);
			if (ret == -EOVERFLOW)
				dev_err(&pdev->dev, "More functions than pins(%d)\n", pctl->desc.npins);
			if (ret < 0)
				continue;
			num++;
		}
	}
	pctl->num_functions = num;
	pctl->functions = funcs;

	// The group lists, in the same order.  A setting that found no room
	// above has no function, and a list never grows past its count.
	for (unsigned int n = 0; n < pctl->num_groups; n++) {
		struct mvebu_pinctrl_group *grp = &pctl->groups[n];
		for (unsigned int s = 0; s < grp->num_settings; s++) {
			if (!applies(pctl, &grp->settings[s]))
				continue;
			struct mvebu_pinctrl_function *f = find_function_by_name(pctl, grp->settings[s].name);
			if (!f)
				continue;
			if (!f->groups) {
				f->groups = static_cast<const char **>(
					devm_kcalloc(&pdev->dev, f->num_groups, sizeof(char *), GFP_KERNEL));
				if (!f->groups)
					return -ENOMEM;
			}
			unsigned int k = 0;
			while (k < f->num_groups && f->groups[k])
				k++;
			if (k < f->num_groups)
				f->groups[k] = grp->name;
		}
	}
	return 0;
}

} // namespace

extern "C" {

int mvebu_mmio_mpp_ctrl_get(struct mvebu_mpp_ctrl_data *data, unsigned int pid, unsigned long *config)
{
	unsigned int off = (pid / MVEBU_MPPS_PER_REG) * MVEBU_MPP_BITS;
	unsigned int shift = (pid % MVEBU_MPPS_PER_REG) * MVEBU_MPP_BITS;
	*config = (readl_relaxed(static_cast<u8 __iomem *>(data->base) + off) >> shift) & MVEBU_MPP_MASK;
	return 0;
}

int mvebu_mmio_mpp_ctrl_set(struct mvebu_mpp_ctrl_data *data, unsigned int pid, unsigned long config)
{
	unsigned int off = (pid / MVEBU_MPPS_PER_REG) * MVEBU_MPP_BITS;
	unsigned int shift = (pid % MVEBU_MPPS_PER_REG) * MVEBU_MPP_BITS;
	void __iomem *reg = static_cast<u8 __iomem *>(data->base) + off;
	u32 val = readl_relaxed(reg) & ~(MVEBU_MPP_MASK << shift);
	writel_relaxed(val | u32(config << shift), reg);
	return 0;
}

int mvebu_regmap_mpp_ctrl_get(struct mvebu_mpp_ctrl_data *data, unsigned int pid, unsigned long *config)
{
	unsigned int off = (pid / MVEBU_MPPS_PER_REG) * MVEBU_MPP_BITS;
	unsigned int shift = (pid % MVEBU_MPPS_PER_REG) * MVEBU_MPP_BITS;
	unsigned int val;
	int err = regmap_read(data->regmap.map, data->regmap.offset + off, &val);
	if (err)
		return err;
	*config = (val >> shift) & MVEBU_MPP_MASK;
	return 0;
}

int mvebu_regmap_mpp_ctrl_set(struct mvebu_mpp_ctrl_data *data, unsigned int pid, unsigned long config)
{
	unsigned int off = (pid / MVEBU_MPPS_PER_REG) * MVEBU_MPP_BITS;
	unsigned int shift = (pid % MVEBU_MPPS_PER_REG) * MVEBU_MPP_BITS;
	return regmap_update_bits(data->regmap.map, data->regmap.offset + off, MVEBU_MPP_MASK << shift,
				  unsigned(config << shift));
}

int mvebu_pinctrl_probe(struct platform_device *pdev)
{
	auto *soc = static_cast<struct mvebu_pinctrl_soc_info *>(dev_get_platdata(&pdev->dev));
	struct device *dev = &pdev->dev;
	if (!soc || !soc->controls || !soc->modes) {
		dev_err(dev, "wrong pinctrl soc info\n");
		return -EINVAL;
	}
	auto *pctl = static_cast<struct mvebu_pinctrl *>(devm_kzalloc(dev, sizeof(struct mvebu_pinctrl), GFP_KERNEL));
	if (!pctl)
		return -ENOMEM;
	pctl->desc.name = dev_name(dev);
	pctl->desc.pctlops = &mvebu_pinctrl_ops;
	pctl->desc.pmxops = &mvebu_pinmux_ops;
	pctl->desc.confops = &mvebu_pinconf_ops;
	pctl->variant = soc->variant;
	pctl->dev = dev;
	platform_set_drvdata(pdev, pctl);

	unsigned int noname = 0;
	for (int n = 0; n < soc->ncontrols; n++) {
		const struct mvebu_mpp_ctrl *ctrl = &soc->controls[n];
		pctl->desc.npins += ctrl->npins;
		for (unsigned int k = 0; k < ctrl->npins; k++)
			ctrl->pins[k] = ctrl->pid + k;
		if (!ctrl->name) {
			pctl->num_groups += ctrl->npins;
			noname += ctrl->npins;
		} else {
			pctl->num_groups += 1;
		}
	}

	auto *pdesc = static_cast<struct pinctrl_pin_desc *>(
		devm_kcalloc(dev, pctl->desc.npins, sizeof(struct pinctrl_pin_desc), GFP_KERNEL));
	if (!pdesc)
		return -ENOMEM;
	for (unsigned int n = 0; n < pctl->desc.npins; n++)
		pdesc[n].number = n;
	pctl->desc.pins = pdesc;

	// The groups, then 8 bytes of name per group of an unnamed control.
	size_t size = pctl->num_groups * sizeof(struct mvebu_pinctrl_group) + noname * 8;
	auto *p = static_cast<char *>(devm_kzalloc(dev, size, GFP_KERNEL));
	if (!p)
		return -ENOMEM;
	pctl->groups = reinterpret_cast<struct mvebu_pinctrl_group *>(p);
	char *noname_buf = p + pctl->num_groups * sizeof(struct mvebu_pinctrl_group);

	unsigned int gid = 0;
	for (int n = 0; n < soc->ncontrols; n++) {
		const struct mvebu_mpp_ctrl *ctrl = &soc->controls[n];
		struct mvebu_mpp_ctrl_data *data = soc->control_data ? &soc->control_data[n] : nullptr;
		if (ctrl->name) {
			pctl->groups[gid] = {ctrl->name, ctrl, data, nullptr, 0, gid, ctrl->pins, ctrl->npins};
			gid++;
			continue;
		}
		for (unsigned int k = 0; k < ctrl->npins; k++) {
			snprintf(noname_buf, 8, "mpp%d", ctrl->pid + k);
			pctl->groups[gid] = {noname_buf, ctrl, data, nullptr, 0, gid, &ctrl->pins[k], 1};
			noname_buf += 8;
			gid++;
		}
	}

	for (int n = 0; n < soc->nmodes; n++) {
		struct mvebu_mpp_mode *mode = &soc->modes[n];
		unsigned int num_settings = 0, supp_settings = 0;
		for (struct mvebu_mpp_ctrl_setting *set = &mode->settings[0]; set->name; set++) {
			num_settings++;
			if (!applies(pctl, set))
				continue;
			supp_settings++;
			if (!strcmp(set->name, "gpio"))
				set->flags = MVEBU_SETTING_GPI | MVEBU_SETTING_GPO;
			else if (!strcmp(set->name, "gpo"))
				set->flags = MVEBU_SETTING_GPO;
			else if (!strcmp(set->name, "gpi"))
				set->flags = MVEBU_SETTING_GPI;
		}
		// Pins this SoC lacks offer nothing for it.
		if (!supp_settings)
			continue;
		struct mvebu_pinctrl_group *grp = find_group_by_pid(pctl, mode->pid);
		if (!grp) {
			dev_warn(dev, "unknown pinctrl group %d\n", mode->pid);
			continue;
		}
		grp->settings = mode->settings;
		grp->num_settings = num_settings;
	}

	int ret = mvebu_pinctrl_build_functions(pdev, pctl);
	if (ret) {
		dev_err(dev, "unable to build functions\n");
		return ret;
	}
	pctl->pctldev = devm_pinctrl_register(dev, &pctl->desc, pctl);
	if (IS_ERR(pctl->pctldev)) {
		dev_err(dev, "unable to register pinctrl driver\n");
		return int(PTR_ERR(pctl->pctldev));
	}
	dev_info(dev, "registered pinctrl driver\n");
	for (int n = 0; n < soc->ngpioranges; n++)
		pinctrl_add_gpio_range(pctl->pctldev, &soc->gpioranges[n]);
	return 0;
}

int mvebu_pinctrl_simple_mmio_probe(struct platform_device *pdev)
{
	auto *soc = static_cast<struct mvebu_pinctrl_soc_info *>(dev_get_platdata(&pdev->dev));
	void __iomem *base = devm_platform_ioremap_resource(pdev, 0);
	if (IS_ERR(base))
		return int(PTR_ERR(base));
	auto *mpp_data = static_cast<struct mvebu_mpp_ctrl_data *>(
		devm_kcalloc(&pdev->dev, size_t(soc->ncontrols), sizeof(struct mvebu_mpp_ctrl_data), GFP_KERNEL));
	if (!mpp_data)
		return -ENOMEM;
	for (int i = 0; i < soc->ncontrols; i++)
		mpp_data[i].base = base;
	soc->control_data = mpp_data;
	return mvebu_pinctrl_probe(pdev);
}

// No system controller of this system offers its registers as a map.
int mvebu_pinctrl_simple_regmap_probe(struct platform_device *, struct device *, u32)
{
	return -ENOTSUPP;
}

} // extern "C"
