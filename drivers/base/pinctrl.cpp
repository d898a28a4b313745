// Pins bound before a probe: the device's pin-control handle is taken and
// its "init" state (or, without one, "default") selected, so that a driver
// finds its pins muxed when it starts.
#include <ovrin/device.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/pinctrl.h>
#include <ovrin/slab.h>

extern "C" int pinctrl_bind_pins(struct device *dev)
{
	int ret;
	if (dev->of_node_reused)
		return 0;
	dev->pins = static_cast<struct dev_pin_info *>(devm_kzalloc(dev, sizeof(*dev->pins), GFP_KERNEL));
	if (!dev->pins)
		return -ENOMEM;

	dev->pins->p = devm_pinctrl_get(dev);
	if (IS_ERR(dev->pins->p)) {
		dev_dbg(dev, "no pinctrl handle\n");
		ret = int(PTR_ERR(dev->pins->p));
		goto cleanup_alloc;
	}
	dev->pins->default_state = pinctrl_lookup_state(dev->pins->p, PINCTRL_STATE_DEFAULT);
	if (IS_ERR(dev->pins->default_state)) {
		dev_dbg(dev, "no default pinctrl state\n");
		ret = 0;
		goto cleanup_get;
	}
	dev->pins->init_state = pinctrl_lookup_state(dev->pins->p, PINCTRL_STATE_INIT);
	if (IS_ERR(dev->pins->init_state)) {
		// Leaving it out is normal: the default state is the first one.
		dev_dbg(dev, "no init pinctrl state\n");
		ret = pinctrl_select_state(dev->pins->p, dev->pins->default_state);
	} else {
		ret = pinctrl_select_state(dev->pins->p, dev->pins->init_state);
	}
	if (ret) {
		dev_dbg(dev, "failed to activate initial pinctrl state\n");
		goto cleanup_get;
	}
	return 0;

cleanup_get:
	devm_pinctrl_put(dev->pins->p);
cleanup_alloc:
	devm_kfree(dev, dev->pins);
	dev->pins = nullptr;
	// Only a deferral or a bad table stops the probe; a device without
	// pin configuration probes as it is.
	if (ret == -EPROBE_DEFER || ret == -EINVAL)
		return ret;
	return 0;
}
