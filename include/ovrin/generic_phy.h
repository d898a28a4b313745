// Generic PHYs: the physical-layer blocks of SATA, USB and PCIe
// controllers, published by their drivers as devices of the class "phy",
// found by controllers through the device tree or a look-up table, and
// driven through counted initialisation and power calls.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/device.h>
#include <ovrin/list.h>
#include <ovrin/mutex.h>
#include <ovrin/types.h>

struct device_node;
struct module;
struct ida;
struct of_phandle_args;
struct regulator;
struct phy;
union phy_configure_opts;

enum phy_mode {
	PHY_MODE_INVALID,
	PHY_MODE_USB_HOST,
	PHY_MODE_USB_HOST_LS,
	PHY_MODE_USB_HOST_FS,
	PHY_MODE_USB_HOST_HS,
	PHY_MODE_USB_HOST_SS,
	PHY_MODE_USB_DEVICE,
	PHY_MODE_USB_DEVICE_LS,
	PHY_MODE_USB_DEVICE_FS,
	PHY_MODE_USB_DEVICE_HS,
	PHY_MODE_USB_DEVICE_SS,
	PHY_MODE_USB_OTG,
	PHY_MODE_UFS_HS_A,
	PHY_MODE_UFS_HS_B,
	PHY_MODE_PCIE,
	PHY_MODE_ETHERNET,
	PHY_MODE_MIPI_DPHY,
	PHY_MODE_SATA,
	PHY_MODE_LVDS,
	PHY_MODE_DP,
};

// Every operation may be left out: the framework then counts alone.
struct phy_ops {
	int (*init)(struct phy *phy);
	int (*exit)(struct phy *phy);
	int (*power_on)(struct phy *phy);
	int (*power_off)(struct phy *phy);
	int (*set_mode)(struct phy *phy, enum phy_mode mode, int submode);
	int (*configure)(struct phy *phy, union phy_configure_opts *opts);
	int (*validate)(struct phy *phy, enum phy_mode mode, int submode, union phy_configure_opts *opts);
	int (*reset)(struct phy *phy);
	int (*calibrate)(struct phy *phy);
	void (*release)(struct phy *phy);
	struct module *owner;
};

struct phy_attrs {
	u32 bus_width;
	u32 max_link_rate;
	enum phy_mode mode;
};

// One allocation, freed by its device's release.  `mutex` guards the
// counts, `attrs.mode` and every call of `ops`.
struct phy {
	struct device dev;
	int id;
	const struct phy_ops *ops;
	struct mutex mutex;
	int init_count;
	int power_count;
	struct phy_attrs attrs;
	struct regulator *pwr;
};

#define to_phy(d) container_of((d), struct phy, dev)

// `list` is guarded by phy_provider_mutex.
struct phy_provider {
	struct device *dev;
	struct device_node *children;
	struct module *owner;
	struct list_head list;
	struct phy *(*of_xlate)(struct device *dev, struct of_phandle_args *args);
};

// A PHY for consumers without device-tree links, guarded by phy_provider_mutex.
struct phy_lookup {
	struct list_head node;
	const char *dev_id;
	const char *con_id;
	struct phy *phy;
};

#define of_phy_provider_register(dev, xlate) __of_phy_provider_register((dev), nullptr, nullptr, (xlate))
#define devm_of_phy_provider_register(dev, xlate) __devm_of_phy_provider_register((dev), nullptr, nullptr, (xlate))

__BEGIN_DECLS

extern struct mutex phy_provider_mutex;
extern struct list_head phy_provider_list;
extern struct list_head phys;
extern struct ida phy_ida;
extern struct class_ *phy_class;

int phy_core_init(void);

inline void phy_set_drvdata(struct phy *phy, void *data)
{
	dev_set_drvdata(&phy->dev, data);
}
inline void *phy_get_drvdata(struct phy *phy)
{
	return dev_get_drvdata(&phy->dev);
}
inline enum phy_mode phy_get_mode(struct phy *phy)
{
	return phy->attrs.mode;
}

// Providers.
struct phy *phy_create(struct device *dev, struct device_node *node, const struct phy_ops *ops);
struct phy *devm_phy_create(struct device *dev, struct device_node *node, const struct phy_ops *ops);
void phy_destroy(struct phy *phy);
void devm_phy_destroy(struct device *dev, struct phy *phy);
struct phy_provider *__of_phy_provider_register(struct device *dev, struct device_node *children, struct module *owner,
						struct phy *(*of_xlate)(struct device *dev,
									struct of_phandle_args *args));
struct phy_provider *
__devm_of_phy_provider_register(struct device *dev, struct device_node *children, struct module *owner,
				struct phy *(*of_xlate)(struct device *dev, struct of_phandle_args *args));
void of_phy_provider_unregister(struct phy_provider *phy_provider);
void devm_of_phy_provider_unregister(struct device *dev, struct phy_provider *phy_provider);
struct phy *of_phy_simple_xlate(struct device *dev, struct of_phandle_args *args);
int phy_create_lookup(struct phy *phy, const char *con_id, const char *dev_id);
void phy_remove_lookup(struct phy *phy, const char *con_id, const char *dev_id);

// Consumers.
struct phy *phy_get(struct device *dev, const char *string);
struct phy *phy_optional_get(struct device *dev, const char *string);
struct phy *devm_phy_get(struct device *dev, const char *string);
struct phy *devm_phy_optional_get(struct device *dev, const char *string);
struct phy *of_phy_get(struct device_node *np, const char *con_id);
struct phy *devm_of_phy_get(struct device *dev, struct device_node *np, const char *con_id);
struct phy *devm_of_phy_get_by_index(struct device *dev, struct device_node *np, int index);
void phy_put(struct device *dev, struct phy *phy);
void of_phy_put(struct phy *phy);
void devm_phy_put(struct device *dev, struct phy *phy);

// Operations.
int phy_init(struct phy *phy);
int phy_exit(struct phy *phy);
int phy_power_on(struct phy *phy);
int phy_power_off(struct phy *phy);
int phy_reset(struct phy *phy);
int phy_calibrate(struct phy *phy);
int phy_set_mode_ext(struct phy *phy, enum phy_mode mode, int submode);
int phy_configure(struct phy *phy, union phy_configure_opts *opts);
int phy_validate(struct phy *phy, enum phy_mode mode, int submode, union phy_configure_opts *opts);
int phy_pm_runtime_get(struct phy *phy);
int phy_pm_runtime_get_sync(struct phy *phy);
int phy_pm_runtime_put(struct phy *phy);
int phy_pm_runtime_put_sync(struct phy *phy);
void phy_pm_runtime_allow(struct phy *phy);
void phy_pm_runtime_forbid(struct phy *phy);

inline int phy_set_mode(struct phy *phy, enum phy_mode mode)
{
	return phy_set_mode_ext(phy, mode, 0);
}

__END_DECLS
