// Platform devices made from the device tree: the populate walks, one
// device per node, and their removal.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

struct device;
struct device_node;
struct of_device_id;
struct platform_device;

// A board's naming table for the populate walk, ended by an entry without
// a compatible: a node compatible with `compatible` whose first "reg"
// starts at `phys_addr` gets the device name `name` and `platform_data`.
struct of_dev_auxdata {
	const char *compatible;
	u32 phys_addr;
	const char *name;
	void *platform_data;
};

#define OF_DEV_AUXDATA(_compat, _phys, _name, _pdata) \
	{                                             \
		_compat, _phys, _name, _pdata         \
	}

__BEGIN_DECLS
extern const struct of_device_id of_default_bus_match_table[];

struct platform_device *of_device_alloc(struct device_node *np, const char *bus_id, struct device *parent);
struct platform_device *of_platform_device_create(struct device_node *np, const char *bus_id, struct device *parent);
struct platform_device *of_platform_device_create_pdata(struct device_node *np, const char *bus_id, void *platform_data,
							struct device *parent);
int of_platform_device_destroy(struct device *dev, void *data);
int of_platform_bus_probe(struct device_node *root, const struct of_device_id *matches, struct device *parent);
int of_platform_populate(struct device_node *root, const struct of_device_id *matches,
			 const struct of_dev_auxdata *lookup, struct device *parent);
int of_platform_default_populate(struct device_node *root, const struct of_dev_auxdata *lookup, struct device *parent);
void of_platform_depopulate(struct device *parent);
int devm_of_platform_populate(struct device *dev);
void devm_of_platform_depopulate(struct device *dev);
struct platform_device *of_find_device_by_node(struct device_node *np);
int of_platform_default_populate_init(void);
int of_platform_sync_state_init(void);
__END_DECLS
