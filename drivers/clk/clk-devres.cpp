// Clock handles tied to a device: put (after being unprepared or disabled
// as they were got) when the device's driver goes, singly or in bulk.
#include "clk.h"

#include <ovrin/bug.h>
#include <ovrin/clk.h>
#include <ovrin/device.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>

namespace {

struct devm_clk_state {
	struct clk *clk;
	void (*exit)(struct clk *clk);
};

struct clk_bulk_devres {
	struct clk_bulk_data *clks;
	int num_clks;
};

void devm_clk_release(struct device *, void *res)
{
	auto *state = static_cast<struct devm_clk_state *>(res);
	if (state->exit)
		state->exit(state->clk);
	clk_put(state->clk);
}

// A resource holding no clock can never be the one asked for; meeting one
// means a caller handed out NULL and now wants it released.
int devm_clk_match(struct device *, void *res, void *data)
{
	auto *state = static_cast<struct devm_clk_state *>(res);
	if (WARN_ON(!state || !state->clk))
		return 0;
	return state->clk == data;
}

int clk_prepare_enable_cb(struct clk *clk)
{
	return clk_prepare_enable(clk);
}

struct clk *devm_clk_get_with(struct device *dev, const char *id, bool optional, int (*init)(struct clk *),
			      void (*exit)(struct clk *))
{
	auto *state = static_cast<struct devm_clk_state *>(
		devres_alloc(devm_clk_release, sizeof(struct devm_clk_state), GFP_KERNEL));
	if (!state)
		return static_cast<struct clk *>(ERR_PTR(-ENOMEM));
	struct clk *clk = optional ? clk_get_optional(dev, id) : clk_get(dev, id);
	if (IS_ERR(clk)) {
		devres_free(state);
		return clk;
	}
	if (init) {
		int ret = init(clk);
		if (ret) {
			clk_put(clk);
			devres_free(state);
			return static_cast<struct clk *>(ERR_PTR(ret));
		}
	}
	state->clk = clk;
	state->exit = exit;
	devres_add(dev, state);
	return clk;
}

void devm_clk_bulk_release(struct device *, void *res)
{
	auto *devres = static_cast<struct clk_bulk_devres *>(res);
	clk_bulk_put(devres->num_clks, devres->clks);
}

void devm_clk_bulk_release_all(struct device *, void *res)
{
	auto *devres = static_cast<struct clk_bulk_devres *>(res);
	clk_bulk_put_all(devres->num_clks, devres->clks);
}

int devm_clk_bulk_get_with(struct device *dev, int num_clks, struct clk_bulk_data *clks, bool optional)
{
	auto *devres = static_cast<struct clk_bulk_devres *>(
		devres_alloc(devm_clk_bulk_release, sizeof(struct clk_bulk_devres), GFP_KERNEL));
	if (!devres)
		return -ENOMEM;
	int ret = optional ? clk_bulk_get_optional(dev, num_clks, clks) : clk_bulk_get(dev, num_clks, clks);
	if (ret) {
		devres_free(devres);
		return ret;
	}
	devres->clks = clks;
	devres->num_clks = num_clks;
	devres_add(dev, devres);
	return 0;
}

} // namespace

extern "C" {

struct clk *devm_clk_get(struct device *dev, const char *id)
{
	return devm_clk_get_with(dev, id, false, nullptr, nullptr);
}

struct clk *devm_clk_get_optional(struct device *dev, const char *id)
{
	return devm_clk_get_with(dev, id, true, nullptr, nullptr);
}

struct clk *devm_clk_get_prepared(struct device *dev, const char *id)
{
	return devm_clk_get_with(dev, id, false, clk_prepare, clk_unprepare);
}

struct clk *devm_clk_get_enabled(struct device *dev, const char *id)
{
	return devm_clk_get_with(dev, id, false, clk_prepare_enable_cb, clk_disable_unprepare);
}

struct clk *devm_clk_get_optional_prepared(struct device *dev, const char *id)
{
	return devm_clk_get_with(dev, id, true, clk_prepare, clk_unprepare);
}

struct clk *devm_clk_get_optional_enabled(struct device *dev, const char *id)
{
	return devm_clk_get_with(dev, id, true, clk_prepare_enable_cb, clk_disable_unprepare);
}

struct clk *devm_get_clk_from_child(struct device *dev, struct device_node *np, const char *con_id)
{
	auto *state = static_cast<struct devm_clk_state *>(
		devres_alloc(devm_clk_release, sizeof(struct devm_clk_state), GFP_KERNEL));
	if (!state)
		return static_cast<struct clk *>(ERR_PTR(-ENOMEM));
	struct clk *clk = of_clk_get_by_name(np, con_id);
	if (IS_ERR(clk)) {
		devres_free(state);
		return clk;
	}
	state->clk = clk;
	devres_add(dev, state);
	return clk;
}

void devm_clk_put(struct device *dev, struct clk *clk)
{
	WARN_ON(devres_release(dev, devm_clk_release, devm_clk_match, clk));
}

int devm_clk_bulk_get(struct device *dev, int num_clks, struct clk_bulk_data *clks)
{
	return devm_clk_bulk_get_with(dev, num_clks, clks, false);
}

int devm_clk_bulk_get_optional(struct device *dev, int num_clks, struct clk_bulk_data *clks)
{
	return devm_clk_bulk_get_with(dev, num_clks, clks, true);
}

int devm_clk_bulk_get_all(struct device *dev, struct clk_bulk_data **clks)
{
	auto *devres = static_cast<struct clk_bulk_devres *>(
		devres_alloc(devm_clk_bulk_release_all, sizeof(struct clk_bulk_devres), GFP_KERNEL));
	if (!devres)
		return -ENOMEM;
	int ret = clk_bulk_get_all(dev, &devres->clks);
	if (ret > 0) {
		*clks = devres->clks;
		devres->num_clks = ret;
		devres_add(dev, devres);
	} else {
		devres_free(devres);
	}
	return ret;
}

} // extern "C"
