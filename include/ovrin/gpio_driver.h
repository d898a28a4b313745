// General-purpose I/O controllers as their drivers describe them: a chip
// of ngpio lines from a global number base, the operations the GPIO core
// calls on its lines (offsets relative to the chip), the chip's interrupt
// side, and the chip-side calls of the core (registration, own lines, pin
// ranges, interrupt locking).
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/irq.h>
#include <ovrin/irqdomain.h>
#include <ovrin/types.h>

struct device;
struct device_node;
struct fwnode_handle;
struct gpio_chip;
struct gpio_desc;
struct gpio_device;
struct lock_class_key;
struct module;
struct of_phandle_args;
struct pinctrl_dev;
struct seq_file;

// The interrupt side of a chip: a simple domain (or one stacked on a
// parent domain) whose interrupts the core maps for the chip's lines.
struct gpio_irq_chip {
	struct irq_chip *chip;
	struct irq_domain *domain;
	const struct irq_domain_ops *domain_ops;
	struct fwnode_handle *fwnode;
	struct irq_domain *parent_domain;
	int (*child_to_parent_hwirq)(struct gpio_chip *gc, unsigned int child_hwirq, unsigned int child_type,
				     unsigned int *parent_hwirq, unsigned int *parent_type);
	void *(*populate_parent_alloc_arg)(struct gpio_chip *gc, unsigned int parent_hwirq, unsigned int parent_type);
	unsigned int (*child_offset_to_irq)(struct gpio_chip *gc, unsigned int pin);
	struct irq_domain_ops child_irq_domain_ops;
	irq_flow_handler_t handler;
	unsigned int default_type;
	struct lock_class_key *lock_key;
	struct lock_class_key *request_key;
	irq_flow_handler_t parent_handler;
	union {
		void *parent_handler_data;
		void **parent_handler_data_array;
	};
	unsigned int num_parents;
	unsigned int *parents;
	unsigned int *map;
	bool threaded;
	bool per_parent_data;
	int (*init_hw)(struct gpio_chip *gc);
	void (*init_valid_mask)(struct gpio_chip *gc, unsigned long *valid_mask, unsigned int ngpios);
	// Set last: until then to_irq asks the caller to come back.
	bool initialized;
	unsigned long *valid_mask;
	unsigned int first;
	void (*irq_enable)(struct irq_data *data);
	void (*irq_disable)(struct irq_data *data);
	void (*irq_unmask)(struct irq_data *data);
	void (*irq_mask)(struct irq_data *data);
};

struct gpio_chip {
	const char *label;
	struct gpio_device *gpiodev;
	struct device *parent;
	struct module *owner;
	int (*request)(struct gpio_chip *gc, unsigned int offset);
	void (*free)(struct gpio_chip *gc, unsigned int offset);
	// 0 output, 1 (or any positive value) input, negative an error.
	int (*get_direction)(struct gpio_chip *gc, unsigned int offset);
	int (*direction_input)(struct gpio_chip *gc, unsigned int offset);
	int (*direction_output)(struct gpio_chip *gc, unsigned int offset, int value);
	int (*get)(struct gpio_chip *gc, unsigned int offset);
	int (*get_multiple)(struct gpio_chip *gc, unsigned long *mask, unsigned long *bits);
	void (*set)(struct gpio_chip *gc, unsigned int offset, int value);
	void (*set_multiple)(struct gpio_chip *gc, unsigned long *mask, unsigned long *bits);
	int (*set_config)(struct gpio_chip *gc, unsigned int offset, unsigned long config);
	int (*to_irq)(struct gpio_chip *gc, unsigned int offset);
	void (*dbg_show)(struct seq_file *s, struct gpio_chip *gc);
	int (*init_valid_mask)(struct gpio_chip *gc, unsigned long *valid_mask, unsigned int ngpios);
	int (*add_pin_ranges)(struct gpio_chip *gc);
	// Negative: the core chooses (from the top of the number space down).
	int base;
	u16 ngpio;
	const char *const *names;
	bool can_sleep;
	struct gpio_irq_chip irq;
	unsigned long *valid_mask;
	struct device_node *of_node;
	unsigned int of_gpio_n_cells;
	int (*of_xlate)(struct gpio_chip *gc, const struct of_phandle_args *gpiospec, u32 *flags);
	int (*of_gpio_ranges_fallback)(struct gpio_chip *gc, struct device_node *np);
};

// A chip whose registers are one memory window of its device-tree node.
struct of_mm_gpio_chip {
	struct gpio_chip gc;
	void (*save_regs)(struct of_mm_gpio_chip *mm_gc);
	void __iomem *regs;
};

__BEGIN_DECLS
int gpiochip_add_data_with_key(struct gpio_chip *gc, void *data, struct lock_class_key *lock_key,
			       struct lock_class_key *request_key);
void gpiochip_remove(struct gpio_chip *gc);
int devm_gpiochip_add_data_with_key(struct device *dev, struct gpio_chip *gc, void *data,
				    struct lock_class_key *lock_key, struct lock_class_key *request_key);
void *gpiochip_get_data(struct gpio_chip *gc);
struct gpio_desc *gpiochip_get_desc(struct gpio_chip *gc, unsigned int hwnum);
struct gpio_chip *gpiochip_find(void *data, int (*match)(struct gpio_chip *gc, void *data));
// The label of the line's request, or null when it is free or out of range.
const char *gpiochip_is_requested(struct gpio_chip *gc, unsigned int offset);
bool gpiochip_line_is_valid(const struct gpio_chip *gc, unsigned int offset);
bool gpiochip_line_is_open_drain(struct gpio_chip *gc, unsigned int offset);
bool gpiochip_line_is_open_source(struct gpio_chip *gc, unsigned int offset);
bool gpiochip_line_is_persistent(struct gpio_chip *gc, unsigned int offset);
struct gpio_desc *gpiochip_request_own_desc(struct gpio_chip *gc, unsigned int hwnum, const char *label,
					    unsigned long lflags, unsigned int dflags);
void gpiochip_free_own_desc(struct gpio_desc *desc);
int gpiochip_generic_request(struct gpio_chip *gc, unsigned int offset);
void gpiochip_generic_free(struct gpio_chip *gc, unsigned int offset);
int gpiochip_generic_config(struct gpio_chip *gc, unsigned int offset, unsigned long config);
int gpiochip_add_pin_range(struct gpio_chip *gc, const char *pinctl_name, unsigned int gpio_offset,
			   unsigned int pin_offset, unsigned int npins);
int gpiochip_add_pingroup_range(struct gpio_chip *gc, struct pinctrl_dev *pctldev, unsigned int gpio_offset,
				const char *pin_group);
void gpiochip_remove_pin_ranges(struct gpio_chip *gc);
struct gpio_chip *gpiod_to_chip(const struct gpio_desc *desc);

// The interrupt side.
int gpiochip_irqchip_add_domain(struct gpio_chip *gc, struct irq_domain *domain);
int gpiochip_irqchip_add_key(struct gpio_chip *gc, struct irq_chip *irqchip, unsigned int first_irq,
			     irq_flow_handler_t handler, unsigned int type, bool threaded,
			     struct lock_class_key *lock_key, struct lock_class_key *request_key);
void gpiochip_set_nested_irqchip(struct gpio_chip *gc, struct irq_chip *irqchip, unsigned int parent_irq);
int gpiochip_lock_as_irq(struct gpio_chip *gc, unsigned int offset);
void gpiochip_unlock_as_irq(struct gpio_chip *gc, unsigned int offset);
int gpiochip_reqres_irq(struct gpio_chip *gc, unsigned int offset);
void gpiochip_relres_irq(struct gpio_chip *gc, unsigned int offset);
void gpiochip_enable_irq(struct gpio_chip *gc, unsigned int offset);
void gpiochip_disable_irq(struct gpio_chip *gc, unsigned int offset);
bool gpiochip_line_is_irq(struct gpio_chip *gc, unsigned int offset);
bool gpiochip_irqchip_irq_valid(const struct gpio_chip *gc, unsigned int offset);
int gpiochip_to_irq(struct gpio_chip *gc, unsigned int offset);
int gpiochip_irq_map(struct irq_domain *d, unsigned int irq, unsigned long hwirq);
void gpiochip_irq_unmap(struct irq_domain *d, unsigned int irq);
int gpiochip_irq_domain_activate(struct irq_domain *domain, struct irq_data *data, bool reserve);
void gpiochip_irq_domain_deactivate(struct irq_domain *domain, struct irq_data *data);
void *gpiochip_populate_parent_fwspec_twocell(struct gpio_chip *gc, unsigned int parent_hwirq,
					      unsigned int parent_type);
void *gpiochip_populate_parent_fwspec_fourcell(struct gpio_chip *gc, unsigned int parent_hwirq,
					       unsigned int parent_type);

// Device-tree side: specifier translation and memory-mapped chips.
int of_gpio_simple_xlate(struct gpio_chip *gc, const struct of_phandle_args *gpiospec, u32 *flags);
int of_mm_gpiochip_add_data(struct device_node *np, struct of_mm_gpio_chip *mm_gc, void *data);
void of_mm_gpiochip_remove(struct of_mm_gpio_chip *mm_gc);
__END_DECLS

inline int gpiochip_add_data(struct gpio_chip *gc, void *data)
{
	return gpiochip_add_data_with_key(gc, data, nullptr, nullptr);
}

inline int devm_gpiochip_add_data(struct device *dev, struct gpio_chip *gc, void *data)
{
	return devm_gpiochip_add_data_with_key(dev, gc, data, nullptr, nullptr);
}

inline int gpiochip_irqchip_add(struct gpio_chip *gc, struct irq_chip *irqchip, unsigned int first_irq,
				irq_flow_handler_t handler, unsigned int type)
{
	return gpiochip_irqchip_add_key(gc, irqchip, first_irq, handler, type, false, nullptr, nullptr);
}
