// Stand-in for the managed clock interface until it is built: only
// devm_clk_get, a clk_get whose handle is put when the device's driver
// unbinds (no optional, bulk, prepared or enabled forms).
#include <ovrin/clk.h>
#include <ovrin/device.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>

namespace {

void devm_clk_release(struct device *, void *res)
{
	clk_put(*static_cast<struct clk **>(res));
}

} // namespace

extern "C" struct clk *devm_clk_get(struct device *dev, const char *id)
{
	auto **ptr = static_cast<struct clk **>(devres_alloc(devm_clk_release, sizeof(struct clk *), GFP_KERNEL));
	if (!ptr)
		return static_cast<struct clk *>(ERR_PTR(-ENOMEM));
	struct clk *clk = clk_get(dev, id);
	if (IS_ERR(clk)) {
		devres_free(ptr);
		return clk;
	}
	*ptr = clk;
	devres_add(dev, ptr);
	return clk;
}
