// Interrupt domains: each interrupt controller's translation between its
// hardware numbers (hwirq) and the kernel's interrupt numbers (virq), the
// global domain list searched at mapping time, and the reverse maps read
// on every interrupt.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/fwnode.h>
#include <ovrin/irq.h>
#include <ovrin/list.h>
#include <ovrin/mutex.h>
#include <ovrin/of.h>
#include <ovrin/radix-tree.h>
#include <ovrin/types.h>

struct of_phandle_args;
struct irq_affinity_desc;
struct module;

#define IRQ_DOMAIN_IRQ_SPEC_PARAMS 16

// A firmware interrupt specifier: the controller's node and its cells.
struct irq_fwspec {
	struct fwnode_handle *fwnode;
	int param_count;
	u32 param[IRQ_DOMAIN_IRQ_SPEC_PARAMS];
};

enum irq_domain_bus_token {
	DOMAIN_BUS_ANY = 0,
	DOMAIN_BUS_WIRED,
	DOMAIN_BUS_GENERIC_MSI,
	DOMAIN_BUS_PCI_MSI,
	DOMAIN_BUS_PLATFORM_MSI,
	DOMAIN_BUS_NEXUS,
	DOMAIN_BUS_IPI,
	DOMAIN_BUS_FSL_MC_MSI,
	DOMAIN_BUS_TI_SCI_INTA_MSI,
	DOMAIN_BUS_WAKEUP,
	DOMAIN_BUS_VMD_MSI,
};

struct irq_domain;

struct irq_domain_ops {
	int (*match)(struct irq_domain *d, struct device_node *node, enum irq_domain_bus_token bus_token);
	int (*select)(struct irq_domain *d, struct irq_fwspec *fwspec, enum irq_domain_bus_token bus_token);
	int (*map)(struct irq_domain *d, unsigned int virq, unsigned long hw);
	void (*unmap)(struct irq_domain *d, unsigned int virq);
	int (*xlate)(struct irq_domain *d, struct device_node *node, const u32 *intspec, unsigned int intsize,
		     unsigned long *out_hwirq, unsigned int *out_type);
	int (*alloc)(struct irq_domain *d, unsigned int virq, unsigned int nr_irqs, void *arg);
	void (*free)(struct irq_domain *d, unsigned int virq, unsigned int nr_irqs);
	int (*activate)(struct irq_domain *d, struct irq_data *irqd, bool reserve);
	void (*deactivate)(struct irq_domain *d, struct irq_data *irq_data);
	int (*translate)(struct irq_domain *d, struct irq_fwspec *fwspec, unsigned long *out_hwirq,
			 unsigned int *out_type);
};

struct irq_domain {
	struct list_head link;
	const char *name;
	const struct irq_domain_ops *ops;
	void *host_data;
	unsigned int flags;
	unsigned int mapcount;
	struct fwnode_handle *fwnode;
	enum irq_domain_bus_token bus_token;
	struct irq_domain_chip_generic *gc;
	struct device *dev;
	struct irq_domain *parent;
	unsigned long hwirq_max;
	unsigned int revmap_direct_max_irq;
	unsigned int revmap_size;
	struct radix_tree_root revmap_tree;
	struct mutex revmap_tree_mutex;
	unsigned int linear_revmap[];
};

enum {
	IRQ_DOMAIN_FLAG_HIERARCHY = 1 << 0,
	IRQ_DOMAIN_NAME_ALLOCATED = 1 << 1,
	IRQ_DOMAIN_FLAG_IPI_PER_CPU = 1 << 2,
	IRQ_DOMAIN_FLAG_IPI_SINGLE = 1 << 3,
	IRQ_DOMAIN_FLAG_MSI = 1 << 4,
	IRQ_DOMAIN_FLAG_MSI_REMAP = 1 << 5,
	IRQ_DOMAIN_MSI_NOMASK_QUIRK = 1 << 6,
	IRQ_DOMAIN_FLAG_NONCORE = 1 << 16,
};

// A firmware node made up for a controller without a device-tree node.
enum {
	IRQCHIP_FWNODE_REAL,
	IRQCHIP_FWNODE_NAMED,
	IRQCHIP_FWNODE_NAMED_ID,
};

struct irqchip_fwid {
	struct fwnode_handle fwnode;
	unsigned int type;
	char *name;
	phys_addr_t *pa;
};

__BEGIN_DECLS
extern const struct fwnode_operations irqchip_fwnode_ops;
extern const struct irq_domain_ops irq_domain_simple_ops;
extern struct list_head irq_domain_list;

struct irq_domain *__irq_domain_add(struct fwnode_handle *fwnode, unsigned int size, unsigned long hwirq_max,
				    int direct_max, const struct irq_domain_ops *ops, void *host_data);
struct irq_domain *irq_domain_add_simple(struct device_node *of_node, unsigned int size, unsigned int first_irq,
					 const struct irq_domain_ops *ops, void *host_data);
struct irq_domain *irq_domain_add_legacy(struct device_node *of_node, unsigned int size, unsigned int first_irq,
					 unsigned long first_hwirq, const struct irq_domain_ops *ops, void *host_data);
struct irq_domain *irq_domain_create_hierarchy(struct irq_domain *parent, unsigned int flags, unsigned int size,
					       struct fwnode_handle *fwnode, const struct irq_domain_ops *ops,
					       void *host_data);
// Removes a domain.  One that still has mappings is left in place (with a
// warning): its lines would point at freed memory.  0 or -EBUSY.
int irq_domain_remove(struct irq_domain *domain);
void irq_domain_update_bus_token(struct irq_domain *domain, enum irq_domain_bus_token bus_token);
void irq_set_default_host(struct irq_domain *host);
struct irq_domain *irq_get_default_host(void);

struct fwnode_handle *__irq_domain_alloc_fwnode(unsigned int type, int id, const char *name, phys_addr_t *pa);
void irq_domain_free_fwnode(struct fwnode_handle *fwnode);
struct irq_domain *irq_find_matching_fwspec(struct irq_fwspec *fwspec, enum irq_domain_bus_token bus_token);

int irq_domain_associate(struct irq_domain *domain, unsigned int irq, unsigned long hwirq);
void irq_domain_associate_many(struct irq_domain *domain, unsigned int irq_base, unsigned long hwirq_base, int count);
void irq_domain_disassociate(struct irq_domain *domain, unsigned int irq);

unsigned int irq_create_mapping_affinity(struct irq_domain *domain, unsigned long hwirq,
					 const struct irq_affinity_desc *affinity);
int irq_create_strict_mappings(struct irq_domain *domain, unsigned int irq_base, unsigned long hwirq_base, int count);
unsigned int irq_create_direct_mapping(struct irq_domain *domain);
unsigned int irq_create_fwspec_mapping(struct irq_fwspec *fwspec);
unsigned int irq_create_of_mapping(struct of_phandle_args *irq_data);
void irq_dispose_mapping(unsigned int virq);
// The virq of hwirq, 0 when unmapped.  Lock-free: any context.
unsigned int irq_find_mapping(struct irq_domain *domain, unsigned long hwirq);
int irq_domain_alloc_descs(int virq, unsigned int nr_irqs, unsigned long hwirq, int node,
			   const struct irq_affinity_desc *affinity);

int irq_domain_xlate_onecell(struct irq_domain *d, struct device_node *ctrlr, const u32 *intspec, unsigned int intsize,
			     unsigned long *out_hwirq, unsigned int *out_type);
int irq_domain_xlate_twocell(struct irq_domain *d, struct device_node *ctrlr, const u32 *intspec, unsigned int intsize,
			     unsigned long *out_hwirq, unsigned int *out_type);
int irq_domain_xlate_onetwocell(struct irq_domain *d, struct device_node *ctrlr, const u32 *intspec,
				unsigned int intsize, unsigned long *out_hwirq, unsigned int *out_type);
int irq_domain_translate_onecell(struct irq_domain *d, struct irq_fwspec *fwspec, unsigned long *out_hwirq,
				 unsigned int *out_type);
int irq_domain_translate_twocell(struct irq_domain *d, struct irq_fwspec *fwspec, unsigned long *out_hwirq,
				 unsigned int *out_type);

// Per-level helpers of hierarchical domains.
struct irq_data *irq_domain_get_irq_data(struct irq_domain *domain, unsigned int virq);
int irq_domain_set_hwirq_and_chip(struct irq_domain *domain, unsigned int virq, unsigned long hwirq,
				  struct irq_chip *chip, void *chip_data);
void irq_domain_set_info(struct irq_domain *domain, unsigned int virq, unsigned long hwirq, struct irq_chip *chip,
			 void *chip_data, irq_flow_handler_t handler, void *handler_data, const char *handler_name);
void irq_domain_reset_irq_data(struct irq_data *irq_data);
int irq_domain_activate_irq(struct irq_data *irq_data, bool reserve);
void irq_domain_deactivate_irq(struct irq_data *irq_data);
// Serialises the domain list, every association and every hierarchical
// allocation, freeing, push and pop.
extern struct mutex irq_domain_mutex;

// Hierarchical allocation and freeing of virqs: the first virq or a
// negative errno; a failure leaves no level, mapping or descriptor.  The
// _locked form expects irq_domain_mutex held.
int __irq_domain_alloc_irqs(struct irq_domain *domain, int irq_base, unsigned int nr_irqs, int node, void *arg,
			    bool realloc, const struct irq_affinity_desc *affinity);
int irq_domain_alloc_irqs_locked(struct irq_domain *domain, int irq_base, unsigned int nr_irqs, int node, void *arg,
				 bool realloc, const struct irq_affinity_desc *affinity);
void irq_domain_free_irqs(unsigned int virq, unsigned int nr_irqs);
// One level's own alloc and free, without the levels' records.
int irq_domain_alloc_irqs_hierarchy(struct irq_domain *domain, unsigned int irq_base, unsigned int nr_irqs, void *arg);
void irq_domain_free_irqs_hierarchy(struct irq_domain *domain, unsigned int irq_base, unsigned int nr_irqs);
// A level's allocation and freeing in its parent domain, and the common
// frees of a level's data (_top also drops the flow handler).
int irq_domain_alloc_irqs_parent(struct irq_domain *domain, unsigned int irq_base, unsigned int nr_irqs, void *arg);
void irq_domain_free_irqs_parent(struct irq_domain *domain, unsigned int irq_base, unsigned int nr_irqs);
void irq_domain_free_irqs_common(struct irq_domain *domain, unsigned int virq, unsigned int nr_irqs);
void irq_domain_free_irqs_top(struct irq_domain *domain, unsigned int virq, unsigned int nr_irqs);
// Marks a level (and those below it) to be cut off after allocation.
int irq_domain_disconnect_hierarchy(struct irq_domain *domain, unsigned int virq);
// Adds or removes the top level of an allocated virq without a handler.
int irq_domain_push_irq(struct irq_domain *domain, int virq, void *arg);
int irq_domain_pop_irq(struct irq_domain *domain, int virq);
bool irq_domain_check_msi_remap(void);
bool irq_domain_hierarchical_is_msi_remap(struct irq_domain *domain);
__END_DECLS

// irq_find_mapping's common answer, inline where every interrupt passes:
// the table of a linear domain.  Direct maps, the tree and the default
// domain take the full look-up.
static __always_inline unsigned int irq_find_mapping_inline(struct irq_domain *domain, unsigned long hwirq)
{
	if (likely(domain && hwirq >= domain->revmap_direct_max_irq && hwirq < domain->revmap_size))
		return domain->linear_revmap[hwirq];
	return irq_find_mapping(domain, hwirq);
}

inline struct irq_domain *irq_domain_add_linear(struct device_node *of_node, unsigned int size,
						const struct irq_domain_ops *ops, void *host_data)
{
	return __irq_domain_add(of_node_to_fwnode(of_node), size, size, 0, ops, host_data);
}

inline struct irq_domain *irq_domain_add_tree(struct device_node *of_node, const struct irq_domain_ops *ops,
					      void *host_data)
{
	return __irq_domain_add(of_node_to_fwnode(of_node), 0, ~0ul, 0, ops, host_data);
}

inline unsigned int irq_create_mapping(struct irq_domain *domain, unsigned long hwirq)
{
	return irq_create_mapping_affinity(domain, hwirq, nullptr);
}

inline struct irq_domain *irq_domain_create_linear(struct fwnode_handle *fwnode, unsigned int size,
						   const struct irq_domain_ops *ops, void *host_data)
{
	return __irq_domain_add(fwnode, size, size, 0, ops, host_data);
}

inline struct irq_domain *irq_domain_create_tree(struct fwnode_handle *fwnode, const struct irq_domain_ops *ops,
						 void *host_data)
{
	return __irq_domain_add(fwnode, 0, ~0ul, 0, ops, host_data);
}

inline struct irq_domain *irq_find_matching_fwnode(struct fwnode_handle *fwnode, enum irq_domain_bus_token bus_token)
{
	struct irq_fwspec fwspec = {};
	fwspec.fwnode = fwnode;
	return irq_find_matching_fwspec(&fwspec, bus_token);
}

// The domain of a device-tree interrupt controller: its wired one, else one
// for any bus.
inline struct irq_domain *irq_find_host(struct device_node *node)
{
	struct irq_domain *d = irq_find_matching_fwnode(of_node_to_fwnode(node), DOMAIN_BUS_WIRED);
	return d ? d : irq_find_matching_fwnode(of_node_to_fwnode(node), DOMAIN_BUS_ANY);
}

inline bool is_fwnode_irqchip(const struct fwnode_handle *fwnode)
{
	return fwnode && fwnode->ops == &irqchip_fwnode_ops;
}

inline struct fwnode_handle *irq_domain_alloc_named_fwnode(const char *name)
{
	return __irq_domain_alloc_fwnode(IRQCHIP_FWNODE_NAMED, 0, name, nullptr);
}

inline struct fwnode_handle *irq_domain_alloc_named_id_fwnode(const char *name, int id)
{
	return __irq_domain_alloc_fwnode(IRQCHIP_FWNODE_NAMED_ID, id, name, nullptr);
}
