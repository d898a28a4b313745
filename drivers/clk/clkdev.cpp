// The clock lookup table and the consumer getters: clk_get tries the
// device's tree node first and falls back on the table, where the entry
// naming the most of (device, connection) wins and the oldest wins ties.
#include "clk.h"

#include <ovrin/bug.h>
#include <ovrin/clkdev.h>
#include <ovrin/device.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/mutex.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/stdarg.h>
#include <ovrin/string.h>

namespace {

LIST_HEAD(clocks);
DEFINE_MUTEX(clocks_mutex);

constexpr size_t MAX_DEV_ID = 20, MAX_CON_ID = 16;

struct clk_lookup_alloc {
	struct clk_lookup cl;
	char dev_id[MAX_DEV_ID];
	char con_id[MAX_CON_ID];
};

// Called with clocks_mutex held.
struct clk_lookup *clk_find(const char *dev_id, const char *con_id)
{
	// A catch-all entry scores 0 and is a candidate when nothing better
	// matches, so the best found starts below it.
	int best_possible = (dev_id ? 2 : 0) + (con_id ? 1 : 0), best_found = -1;
	struct clk_lookup *p, *cl = nullptr;
	list_for_each_entry(p, &clocks, node) {
		int match = 0;
		if (p->dev_id) {
			if (!dev_id || strcmp(p->dev_id, dev_id))
				continue;
			match += 2;
		}
		if (p->con_id) {
			if (!con_id || strcmp(p->con_id, con_id))
				continue;
			match += 1;
		}
		if (match == best_possible)
			return p;
		if (match > best_found) {
			cl = p;
			best_found = match;
		}
	}
	return cl;
}

struct clk *get_sys(struct device *dev, const char *dev_id, const char *con_id)
{
	struct clk_hw *hw = clkcore::clk_find_hw(dev_id, con_id);
	return clk_hw_create_clk(dev, hw, dev_id, con_id);
}

void add_locked(struct clk_lookup *cl)
{
	ovrin::mutex_guard lock(clocks_mutex);
	list_add_tail(&cl->node, &clocks);
}

__printf(3, 0) struct clk_lookup *vclkdev_alloc(struct clk_hw *hw, const char *con_id, const char *dev_fmt, va_list ap)
{
	auto *cla = static_cast<struct clk_lookup_alloc *>(kzalloc(sizeof(struct clk_lookup_alloc), GFP_KERNEL));
	if (!cla)
		return nullptr;
	cla->cl.clk_hw = hw;
	if (con_id) {
		strscpy(cla->con_id, con_id, sizeof cla->con_id);
		cla->cl.con_id = cla->con_id;
	}
	if (dev_fmt) {
		vscnprintf(cla->dev_id, sizeof cla->dev_id, dev_fmt, ap);
		cla->cl.dev_id = cla->dev_id;
	}
	return &cla->cl;
}

__printf(3, 0) struct clk_lookup *vclkdev_create(struct clk_hw *hw, const char *con_id, const char *dev_fmt, va_list ap)
{
	struct clk_lookup *cl = vclkdev_alloc(hw, con_id, dev_fmt, ap);
	if (cl)
		add_locked(cl);
	return cl;
}

// The device name taken literally: a "%" in it is not a directive.
struct clk_lookup *create_literal(struct clk_hw *hw, const char *con_id, const char *dev_id)
{
	return dev_id ? clkdev_hw_create(hw, con_id, "%s", dev_id) : clkdev_hw_create(hw, con_id, nullptr);
}

void devm_clkdev_release(struct device *, void *res)
{
	clkdev_drop(*static_cast<struct clk_lookup **>(res));
}

int devm_clk_match_clkdev(struct device *, void *res, void *data)
{
	return *static_cast<struct clk_lookup **>(res) == data;
}

} // namespace

namespace clkcore {

struct clk_hw *clk_find_hw(const char *dev_id, const char *con_id)
{
	ovrin::mutex_guard lock(clocks_mutex);
	struct clk_lookup *cl = clk_find(dev_id, con_id);
	return cl ? cl->clk_hw : static_cast<struct clk_hw *>(ERR_PTR(-ENOENT));
}

} // namespace clkcore

extern "C" {

struct clk *clk_get_sys(const char *dev_id, const char *con_id)
{
	return get_sys(nullptr, dev_id, con_id);
}

struct clk *clk_get(struct device *dev, const char *con_id)
{
	const char *dev_id = dev ? dev_name(dev) : nullptr;
	if (dev && dev->of_node) {
		struct clk_hw *hw = of_clk_get_hw(dev->of_node, 0, con_id);
		if (!IS_ERR(hw) || PTR_ERR(hw) == -EPROBE_DEFER)
			return clk_hw_create_clk(dev, hw, dev_id, con_id);
	}
	return get_sys(dev, dev_id, con_id);
}

struct clk *clk_get_optional(struct device *dev, const char *con_id)
{
	struct clk *clk = clk_get(dev, con_id);
	if (clk == ERR_PTR(-ENOENT))
		return nullptr;
	return clk;
}

void clkdev_add(struct clk_lookup *cl)
{
	if (!cl->clk_hw)
		cl->clk_hw = __clk_get_hw(cl->clk);
	add_locked(cl);
}

void clkdev_add_table(struct clk_lookup *cl, size_t num)
{
	ovrin::mutex_guard lock(clocks_mutex);
	for (; num; num--, cl++) {
		cl->clk_hw = __clk_get_hw(cl->clk);
		list_add_tail(&cl->node, &clocks);
	}
}

struct clk_lookup *clkdev_alloc(struct clk *clk, const char *con_id, const char *dev_fmt, ...)
{
	va_list ap;
	va_start(ap, dev_fmt);
	struct clk_lookup *cl = vclkdev_alloc(__clk_get_hw(clk), con_id, dev_fmt, ap);
	va_end(ap);
	return cl;
}

struct clk_lookup *clkdev_hw_alloc(struct clk_hw *hw, const char *con_id, const char *dev_fmt, ...)
{
	va_list ap;
	va_start(ap, dev_fmt);
	struct clk_lookup *cl = vclkdev_alloc(hw, con_id, dev_fmt, ap);
	va_end(ap);
	return cl;
}

struct clk_lookup *clkdev_create(struct clk *clk, const char *con_id, const char *dev_fmt, ...)
{
	va_list ap;
	va_start(ap, dev_fmt);
	struct clk_lookup *cl = vclkdev_create(__clk_get_hw(clk), con_id, dev_fmt, ap);
	va_end(ap);
	return cl;
}

struct clk_lookup *clkdev_hw_create(struct clk_hw *hw, const char *con_id, const char *dev_fmt, ...)
{
	va_list ap;
	va_start(ap, dev_fmt);
	struct clk_lookup *cl = vclkdev_create(hw, con_id, dev_fmt, ap);
	va_end(ap);
	return cl;
}

void clkdev_drop(struct clk_lookup *cl)
{
	{
		ovrin::mutex_guard lock(clocks_mutex);
		list_del(&cl->node);
	}
	kfree(cl);
}

int clk_register_clkdev(struct clk *clk, const char *con_id, const char *dev_id)
{
	if (IS_ERR(clk))
		return static_cast<int>(PTR_ERR(clk));
	return create_literal(__clk_get_hw(clk), con_id, dev_id) ? 0 : -ENOMEM;
}

int clk_hw_register_clkdev(struct clk_hw *hw, const char *con_id, const char *dev_id)
{
	if (IS_ERR(hw))
		return static_cast<int>(PTR_ERR(hw));
	return create_literal(hw, con_id, dev_id) ? 0 : -ENOMEM;
}

int devm_clk_hw_register_clkdev(struct device *dev, struct clk_hw *hw, const char *con_id, const char *dev_id)
{
	auto **res = static_cast<struct clk_lookup **>(
		devres_alloc(devm_clkdev_release, sizeof(struct clk_lookup *), GFP_KERNEL));
	if (!res)
		return -ENOMEM;
	if (IS_ERR(hw)) {
		devres_free(res);
		return static_cast<int>(PTR_ERR(hw));
	}
	struct clk_lookup *cl = create_literal(hw, con_id, dev_id);
	if (!cl) {
		devres_free(res);
		return -ENOMEM;
	}
	*res = cl;
	devres_add(dev, res);
	return 0;
}

void devm_clk_release_clkdev(struct device *dev, const char *con_id, const char *dev_id)
{
	struct clk_lookup *cl;
	{
		ovrin::mutex_guard lock(clocks_mutex);
		cl = clk_find(dev_id, con_id);
	}
	WARN_ON(!cl);
	WARN_ON(devres_release(dev, devm_clkdev_release, devm_clk_match_clkdev, cl));
}

int clk_add_alias(const char *alias, const char *alias_dev_name, const char *con_id, struct device *dev)
{
	struct clk *r = clk_get(dev, con_id);
	if (IS_ERR(r))
		return static_cast<int>(PTR_ERR(r));
	struct clk_lookup *l = create_literal(__clk_get_hw(r), alias, alias_dev_name);
	clk_put(r);
	return l ? 0 : -ENODEV;
}

} // extern "C"
