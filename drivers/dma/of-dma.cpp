// DMA channels from the device tree: the controllers and request routers
// that registered a translation for their node, and the look-up of a
// client's channel by name through its "dmas" and "dma-names", spreading
// repeated requests over the entries that share a name.
#include <ovrin/atomic.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/init.h>
#include <ovrin/mutex.h>
#include <ovrin/of_dma.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>

namespace {

// Both set up with the zeroed data: no initialised data.
constinit struct list_head of_dma_list;
constinit struct mutex of_dma_lock;
BSS_INIT_LIST_HEAD(of_dma_list, &of_dma_list);
BSS_INIT_LIST_HEAD(of_dma_lock_waiters, &of_dma_lock.wait_list);
constinit atomic_t last_index;

// Under of_dma_lock.
struct of_dma *find_controller(const struct of_phandle_args *spec)
{
	struct of_dma *ofdma;
	list_for_each_entry(ofdma, &of_dma_list, of_dma_controllers)
		if (ofdma->of_node == spec->np)
			return ofdma;
	printk(KERN_DEBUG "%s: can't find DMA controller %pOF\n", __func__, spec->np);
	return nullptr;
}

struct dma_chan *of_dma_router_xlate(struct of_phandle_args *spec, struct of_dma *ofdma)
{
	struct of_phandle_args dma_spec = *spec;
	void *route_data = ofdma->of_dma_route_allocate(&dma_spec, ofdma);
	if (IS_ERR(route_data))
		return nullptr;
	struct of_dma *target = find_controller(&dma_spec);
	struct dma_chan *chan;
	if (!target) {
		chan = static_cast<struct dma_chan *>(ERR_PTR(-EPROBE_DEFER));
	} else {
		chan = target->of_dma_xlate(&dma_spec, target);
		if (!IS_ERR_OR_NULL(chan)) {
			chan->router = ofdma->dma_router;
			chan->route_data = route_data;
			return chan;
		}
	}
	ofdma->dma_router->route_free(ofdma->dma_router->dev, route_data);
	return chan;
}

int add_record(struct device_node *np, struct dma_chan *(*xlate)(struct of_phandle_args *, struct of_dma *),
	       void *(*route_allocate)(struct of_phandle_args *, struct of_dma *), struct dma_router *router,
	       void *data)
{
	auto *ofdma = static_cast<struct of_dma *>(kzalloc(sizeof(struct of_dma), GFP_KERNEL));
	if (!ofdma)
		return -ENOMEM;
	ofdma->of_node = np;
	ofdma->of_dma_xlate = xlate;
	ofdma->of_dma_route_allocate = route_allocate;
	ofdma->dma_router = router;
	ofdma->of_dma_data = data;
	ovrin::mutex_guard guard(of_dma_lock);
	list_add_tail(&ofdma->of_dma_controllers, &of_dma_list);
	return 0;
}

} // namespace

extern "C" {

int of_dma_controller_register(struct device_node *np,
			       struct dma_chan *(*of_dma_xlate)(struct of_phandle_args *, struct of_dma *), void *data)
{
	if (!np || !of_dma_xlate) {
		pr_err("%s: not enough information provided\n", __func__);
		return -EINVAL;
	}
	return add_record(np, of_dma_xlate, nullptr, nullptr, data);
}
EXPORT_SYMBOL_GPL(of_dma_controller_register);

int of_dma_router_register(struct device_node *np,
			   void *(*of_dma_route_allocate)(struct of_phandle_args *, struct of_dma *),
			   struct dma_router *dma_router)
{
	if (!np || !of_dma_route_allocate || !dma_router) {
		pr_err("%s: not enough information provided\n", __func__);
		return -EINVAL;
	}
	return add_record(np, of_dma_router_xlate, of_dma_route_allocate, dma_router, nullptr);
}
EXPORT_SYMBOL_GPL(of_dma_router_register);

void of_dma_controller_free(struct device_node *np)
{
	ovrin::mutex_guard guard(of_dma_lock);
	struct of_dma *ofdma;
	list_for_each_entry(ofdma, &of_dma_list, of_dma_controllers) {
		if (ofdma->of_node == np) {
			list_del(&ofdma->of_dma_controllers);
			kfree(ofdma);
			return;
		}
	}
}
EXPORT_SYMBOL_GPL(of_dma_controller_free);

struct dma_chan *of_dma_request_slave_channel(struct device_node *np, const char *name)
{
	if (!np || !name) {
		pr_err("%s: not enough information provided\n", __func__);
		return static_cast<struct dma_chan *>(ERR_PTR(-ENODEV));
	}
	if (!of_find_property(np, "dmas", nullptr))
		return static_cast<struct dma_chan *>(ERR_PTR(-ENODEV));
	int count = of_property_count_strings(np, "dma-names");
	if (count < 0) {
		pr_err("%s: dma-names property of node '%pOF' missing or empty\n", __func__, np);
		return static_cast<struct dma_chan *>(ERR_PTR(-ENODEV));
	}
	struct dma_chan *chan = nullptr;
	int ret_no_channel = -ENODEV;
	int start = atomic_inc_return(&last_index);
	for (int i = 0; i < count; i++) {
		int index = int(unsigned(start + i) % unsigned(count));
		const char *s;
		struct of_phandle_args spec;
		if (of_property_read_string_index(np, "dma-names", index, &s) || strcmp(name, s) ||
		    of_parse_phandle_with_args(np, "dmas", "#dma-cells", index, &spec))
			continue;
		{
			ovrin::mutex_guard guard(of_dma_lock);
			struct of_dma *ofdma = find_controller(&spec);
			if (ofdma)
				chan = ofdma->of_dma_xlate(&spec, ofdma);
			else
				ret_no_channel = -EPROBE_DEFER;
		}
		of_node_put(spec.np);
		if (chan)
			return chan;
	}
	return static_cast<struct dma_chan *>(ERR_PTR(ret_no_channel));
}

struct dma_chan *of_dma_simple_xlate(struct of_phandle_args *dma_spec, struct of_dma *ofdma)
{
	auto *info = static_cast<struct of_dma_filter_info *>(ofdma->of_dma_data);
	if (!info || !info->filter_fn || dma_spec->args_count != 1)
		return nullptr;
	return __dma_request_channel(&info->dma_cap, info->filter_fn, &dma_spec->args[0], dma_spec->np);
}
EXPORT_SYMBOL_GPL(of_dma_simple_xlate);

struct dma_chan *of_dma_xlate_by_chan_id(struct of_phandle_args *dma_spec, struct of_dma *ofdma)
{
	auto *dev = static_cast<struct dma_device *>(ofdma->of_dma_data);
	if (!dev || dma_spec->args_count != 1)
		return nullptr;
	struct dma_chan *chan;
	list_for_each_entry(chan, &dev->channels, device_node)
		if (chan->chan_id == int(dma_spec->args[0]))
			return dma_get_slave_channel(chan);
	return nullptr;
}
EXPORT_SYMBOL_GPL(of_dma_xlate_by_chan_id);

} // extern "C"
