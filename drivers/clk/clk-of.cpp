// Device-tree clocks: the registry of provider translations, the parser of
// "clocks" specifiers shared with parent resolution, the consumer getters
// built on them, the parent names providers read from their nodes, and the
// start-up scan that initialises the built-in providers parents first.
#include "clk.h"

#include <ovrin/bug.h>
#include <ovrin/device.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/mutex.h>
#include <ovrin/of.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>

namespace {

struct of_clk_provider {
	struct list_head link;
	struct device_node *node;
	struct clk *(*get)(struct of_phandle_args *clkspec, void *data);
	struct clk_hw *(*get_hw)(struct of_phandle_args *clkspec, void *data);
	void *data;
};

struct clock_provider {
	void (*clk_init_cb)(struct device_node *np);
	struct device_node *np;
	struct list_head node;
};

LIST_HEAD(of_clk_providers);
DEFINE_MUTEX(of_clk_mutex);

struct clk_hw *provider_get_hw(struct of_clk_provider *provider, struct of_phandle_args *clkspec)
{
	if (provider->get_hw)
		return provider->get_hw(clkspec, provider->data);
	struct clk *clk = provider->get(clkspec, provider->data);
	if (IS_ERR(clk))
		return reinterpret_cast<struct clk_hw *>(clk);
	return __clk_get_hw(clk);
}

int add_provider(struct of_clk_provider *cp, struct device_node *np)
{
	cp->node = of_node_get(np);
	{
		ovrin::mutex_guard lock(of_clk_mutex);
		list_add(&cp->link, &of_clk_providers);
	}
	if (cp->get_hw)
		pr_debug("Added clk_hw provider from %pOF\n", np);
	else
		pr_debug("Added clock from %pOF\n", np);
	{
		clkcore::prepare_guard lock;
		clkcore::core_adopt_orphans();
	}
	int ret = of_clk_set_defaults(np, true);
	if (ret < 0)
		of_clk_del_provider(np);
	return ret;
}

// A provider's parents are ready when none of its clocks waits for a
// provider that has not registered yet.
bool parents_ready(struct device_node *np)
{
	for (int i = 0;; i++) {
		struct clk *clk = of_clk_get(np, i);
		if (!IS_ERR(clk)) {
			clk_put(clk);
			continue;
		}
		return PTR_ERR(clk) != -EPROBE_DEFER;
	}
}

} // namespace

namespace clkcore {

int of_parse_clkspec(const struct device_node *np, int index, const char *name, struct of_phandle_args *out)
{
	int ret = -ENOENT;
	while (np) {
		if (name)
			index = of_property_match_string(np, "clock-names", name);
		ret = of_parse_phandle_with_args(np, "clocks", "#clock-cells", index, out);
		if (!ret)
			break;
		if (name && index >= 0)
			break;
		np = np->parent;
		if (np && !of_get_property(np, "clock-ranges", nullptr))
			break;
		index = 0;
	}
	return ret;
}

struct clk_hw *of_clk_get_hw_from_clkspec(struct of_phandle_args *clkspec)
{
	if (!clkspec)
		return static_cast<struct clk_hw *>(ERR_PTR(-EINVAL));
	if (!of_device_is_available(clkspec->np))
		return static_cast<struct clk_hw *>(ERR_PTR(-ENOENT));
	struct clk_hw *hw = static_cast<struct clk_hw *>(ERR_PTR(-EPROBE_DEFER));
	ovrin::mutex_guard lock(of_clk_mutex);
	struct of_clk_provider *provider;
	list_for_each_entry(provider, &of_clk_providers, link) {
		if (provider->node != clkspec->np)
			continue;
		hw = provider_get_hw(provider, clkspec);
		if (!IS_ERR(hw))
			break;
	}
	return hw;
}

} // namespace clkcore

using namespace clkcore;

extern "C" {

int of_clk_add_provider(struct device_node *np, struct clk *(*clk_src_get)(struct of_phandle_args *args, void *data),
			void *data)
{
	auto *cp = static_cast<struct of_clk_provider *>(kzalloc(sizeof(struct of_clk_provider), GFP_KERNEL));
	if (!cp)
		return -ENOMEM;
	cp->get = clk_src_get;
	cp->data = data;
	return add_provider(cp, np);
}

int of_clk_add_hw_provider(struct device_node *np, struct clk_hw *(*get)(struct of_phandle_args *clkspec, void *data),
			   void *data)
{
	auto *cp = static_cast<struct of_clk_provider *>(kzalloc(sizeof(struct of_clk_provider), GFP_KERNEL));
	if (!cp)
		return -ENOMEM;
	cp->get_hw = get;
	cp->data = data;
	return add_provider(cp, np);
}

void of_clk_del_provider(struct device_node *np)
{
	ovrin::mutex_guard lock(of_clk_mutex);
	struct of_clk_provider *cp;
	list_for_each_entry(cp, &of_clk_providers, link) {
		if (cp->node == np) {
			list_del(&cp->link);
			of_node_put(cp->node);
			kfree(cp);
			return;
		}
	}
}

} // extern "C"

namespace {

void devm_of_clk_release_provider(struct device *, void *res)
{
	of_clk_del_provider(*static_cast<struct device_node **>(res));
}

// The provider node of a device: its own node when it provides clocks,
// else its parent's when that one does.
struct device_node *get_clk_provider_node(struct device *dev)
{
	struct device_node *np = dev->of_node;
	struct device_node *parent_np = dev->parent ? dev->parent->of_node : nullptr;
	if (!of_get_property(np, "#clock-cells", nullptr) && parent_np &&
	    of_get_property(parent_np, "#clock-cells", nullptr))
		return parent_np;
	return np;
}

int devm_clk_provider_match(struct device *, void *res, void *data)
{
	return *static_cast<struct device_node **>(res) == data;
}

} // namespace

extern "C" {

int devm_of_clk_add_hw_provider(struct device *dev, struct clk_hw *(*get)(struct of_phandle_args *clkspec, void *data),
				void *data)
{
	auto **ptr = static_cast<struct device_node **>(
		devres_alloc(devm_of_clk_release_provider, sizeof(struct device_node *), GFP_KERNEL));
	if (!ptr)
		return -ENOMEM;
	struct device_node *np = get_clk_provider_node(dev);
	int ret = of_clk_add_hw_provider(np, get, data);
	if (ret) {
		devres_free(ptr);
		return ret;
	}
	*ptr = np;
	devres_add(dev, ptr);
	return 0;
}

void devm_of_clk_del_provider(struct device *dev)
{
	WARN_ON(devres_release(dev, devm_of_clk_release_provider, devm_clk_provider_match, get_clk_provider_node(dev)));
}

struct clk *of_clk_src_onecell_get(struct of_phandle_args *clkspec, void *data)
{
	auto *clk_data = static_cast<struct clk_onecell_data *>(data);
	unsigned int idx = clkspec->args[0];
	if (idx >= clk_data->clk_num) {
		pr_err("%s: invalid clock index %u\n", __func__, idx);
		return static_cast<struct clk *>(ERR_PTR(-EINVAL));
	}
	return clk_data->clks[idx];
}

struct clk_hw *of_clk_hw_onecell_get(struct of_phandle_args *clkspec, void *data)
{
	auto *hw_data = static_cast<struct clk_hw_onecell_data *>(data);
	unsigned int idx = clkspec->args[0];
	if (idx >= hw_data->num) {
		pr_err("%s: invalid index %u\n", __func__, idx);
		return static_cast<struct clk_hw *>(ERR_PTR(-EINVAL));
	}
	return hw_data->hws[idx];
}

struct clk_hw *of_clk_get_hw(struct device_node *np, int index, const char *con_id)
{
	struct of_phandle_args clkspec;
	int ret = of_parse_clkspec(np, index, con_id, &clkspec);
	if (ret)
		return static_cast<struct clk_hw *>(ERR_PTR(ret));
	struct clk_hw *hw = of_clk_get_hw_from_clkspec(&clkspec);
	of_node_put(clkspec.np);
	return hw;
}

struct clk *of_clk_get(struct device_node *np, int index)
{
	return clk_hw_create_clk(nullptr, of_clk_get_hw(np, index, nullptr), np->full_name, nullptr);
}

struct clk *of_clk_get_by_name(struct device_node *np, const char *name)
{
	if (!np)
		return static_cast<struct clk *>(ERR_PTR(-ENOENT));
	return clk_hw_create_clk(nullptr, of_clk_get_hw(np, 0, name), np->full_name, name);
}

struct clk *of_clk_get_from_provider(struct of_phandle_args *clkspec)
{
	return clk_hw_create_clk(nullptr, of_clk_get_hw_from_clkspec(clkspec), nullptr, __func__);
}

unsigned int of_clk_get_parent_count(const struct device_node *np)
{
	int count = of_count_phandle_with_args(np, "clocks", "#clock-cells");
	return count < 0 ? 0 : static_cast<unsigned int>(count);
}

const char *of_clk_get_parent_name(const struct device_node *np, int index)
{
	struct of_phandle_args clkspec;
	if (of_parse_phandle_with_args(np, "clocks", "#clock-cells", index, &clkspec))
		return nullptr;

	u32 out_index = clkspec.args_count ? clkspec.args[0] : 0;
	const char *clk_name = nullptr;
	int indices = of_property_count_u32_elems(clkspec.np, "clock-indices");
	bool found = indices <= 0;
	for (int i = 0; i < indices; i++) {
		u32 v;
		if (!of_property_read_u32_index(clkspec.np, "clock-indices", static_cast<u32>(i), &v) &&
		    v == out_index) {
			out_index = static_cast<u32>(i);
			found = true;
			break;
		}
	}
	if (!found) {
		of_node_put(clkspec.np);
		return nullptr;
	}
	if (of_property_read_string_index(clkspec.np, "clock-output-names", static_cast<int>(out_index), &clk_name) <
	    0) {
		struct clk *clk = of_clk_get_from_provider(&clkspec);
		if (IS_ERR(clk)) {
			clk_name = clkspec.args_count ? nullptr : clkspec.np->name;
		} else {
			clk_name = __clk_get_name(clk);
			clk_put(clk);
		}
	}
	of_node_put(clkspec.np);
	return clk_name;
}

int of_clk_parent_fill(struct device_node *np, const char **parents, unsigned int size)
{
	unsigned int i = 0;
	while (i < size && (parents[i] = of_clk_get_parent_name(np, static_cast<int>(i))) != nullptr)
		i++;
	return static_cast<int>(i);
}

int of_clk_detect_critical(struct device_node *np, int index, unsigned long *flags)
{
	if (!np || !flags)
		return -EINVAL;
	int count = of_property_count_u32_elems(np, "clock-critical");
	for (int i = 0; i < count; i++) {
		u32 idx;
		if (!of_property_read_u32_index(np, "clock-critical", static_cast<u32>(i), &idx) &&
		    static_cast<int>(idx) == index)
			*flags |= CLK_IS_CRITICAL;
	}
	return 0;
}

void of_clk_init(const struct of_device_id *matches)
{
	if (!matches)
		matches = __clk_of_table;

	LIST_HEAD(pending);
	const struct of_device_id *match;
	for (struct device_node *np = of_find_matching_node_and_match(nullptr, matches, &match); np;
	     np = of_find_matching_node_and_match(np, matches, &match)) {
		if (!of_device_is_available(np))
			continue;
		auto *entry = static_cast<struct clock_provider *>(kzalloc(sizeof(struct clock_provider), GFP_KERNEL));
		if (!entry) {
			struct clock_provider *p, *tmp;
			list_for_each_entry_safe(p, tmp, &pending, node) {
				list_del(&p->node);
				of_node_put(p->np);
				kfree(p);
			}
			of_node_put(np);
			return;
		}
		entry->clk_init_cb = reinterpret_cast<void (*)(struct device_node *)>(const_cast<void *>(match->data));
		entry->np = of_node_get(np);
		list_add_tail(&entry->node, &pending);
	}

	bool force = false;
	while (!list_empty(&pending)) {
		bool done_one = false;
		struct clock_provider *p, *tmp;
		list_for_each_entry_safe(p, tmp, &pending, node) {
			if (!force && !parents_ready(p->np))
				continue;
			of_node_set_flag(p->np, OF_POPULATED);
			p->clk_init_cb(p->np);
			of_clk_set_defaults(p->np, true);
			list_del(&p->node);
			of_node_put(p->np);
			kfree(p);
			done_one = true;
		}
		if (!done_one)
			force = true;
	}
}

} // extern "C"
