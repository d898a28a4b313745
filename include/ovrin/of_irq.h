// Device-tree interrupts: a node's n-th interrupt resolved through
// interrupt parents and nexus maps to its controller and specifier, mapped
// to a kernel interrupt number, and the board's interrupt controllers
// started parents first.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/irqdomain.h>
#include <ovrin/of.h>

struct device;
struct resource;

// A controller's start-up function, as the data of an of_irq_init match
// entry: the controller's node and its parent controller's (NULL for the
// root controller).
typedef int (*of_irq_init_cb_t)(struct device_node *node, struct device_node *parent);

__BEGIN_DECLS
struct device_node *of_irq_find_parent(struct device_node *child);
int of_irq_parse_one(struct device_node *device, int index, struct of_phandle_args *out_irq);
int of_irq_parse_raw(const __be32 *addr, struct of_phandle_args *out_irq);
unsigned int irq_of_parse_and_map(struct device_node *dev, int index);
int of_irq_get(struct device_node *dev, int index);
int of_irq_get_byname(struct device_node *dev, const char *name);
int of_irq_count(struct device_node *dev);
int of_irq_to_resource(struct device_node *dev, int index, struct resource *r);
int of_irq_to_resource_table(struct device_node *dev, struct resource *res, int nr_irqs);
void of_irq_init(const struct of_device_id *matches);

// MSI: a requester id mapped through the first "msi-map" from dev up
// (unchanged when none maps it), the domain of the controller that map
// names, the first controller of a node's "msi-parent" list with a domain
// for the token, and a device's MSI domain taken from its node.
u32 of_msi_map_id(struct device *dev, struct device_node *msi_np, u32 id_in);
struct irq_domain *of_msi_map_get_device_domain(struct device *dev, u32 id, enum irq_domain_bus_token bus_token);
struct irq_domain *of_msi_get_domain(struct device *dev, struct device_node *np, enum irq_domain_bus_token token);
void of_msi_configure(struct device *dev, struct device_node *np);
__END_DECLS
