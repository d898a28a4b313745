// Device-tree interrupt controllers: the probe start-up runs, and the
// Orion main and bridge controllers.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/of.h>

struct irq_data;
struct irq_desc;
struct irq_domain;
struct platform_device;
struct pt_regs;

__BEGIN_DECLS
// The interrupt controllers start-up knows, the Orion bridge then the main
// controller, ending in an empty entry.
extern const struct of_device_id __irqchip_of_table[];
// Starts every device-tree interrupt controller of that table, parents
// first.
void irqchip_init(void);
// Probe of an interrupt controller bound as a platform driver, whose match
// data is its init function: -EINVAL without one, -EPROBE_DEFER while
// the parent controller has no domain yet, else the init's result.
int platform_irqchip_probe(struct platform_device *pdev);

// The main controller's domain: one bank of 32 inputs per "reg" entry.
extern struct irq_domain *orion_irq_domain;
// 0, or stops the system: there are no interrupts without it.
int orion_irq_init(struct device_node *np, struct device_node *parent);
// 0 or a negative errno; a failed bridge stays unusable.
int orion_bridge_irq_init(struct device_node *np, struct device_node *parent);
// The top-level handler: every bank's pending inputs, highest bit first.
void orion_handle_irq(struct pt_regs *regs);
void orion_bridge_irq_handler(struct irq_desc *desc);
unsigned int orion_bridge_irq_startup(struct irq_data *d);
__END_DECLS
