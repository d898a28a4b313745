// The Orion GPIO banks of the boards without a device tree: each bank a
// GPIO chip of up to 32 pins with per-pin direction permissions from the
// multi-purpose pin set-up, and a generic interrupt chip of two types
// (level and edge) behind its summary interrupts.  Both-edge triggers are
// made by flipping the pin's input polarity after every interrupt.
#include "orion_gpio.h"

#include <asm/io.h>
#include <asm/plat-orion.h>
#include <ovrin/errno.h>
#include <ovrin/gpio_consumer.h>
#include <ovrin/init.h>
#include <ovrin/irqdesc.h>
#include <ovrin/irqdomain.h>
#include <ovrin/irqflags.h>
#include <ovrin/panic.h>
#include <ovrin/printk.h>
#include <ovrin/seq_file.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>

namespace {

constexpr int GPIO_OUT_OFF = 0x00;
constexpr int GPIO_IO_CONF_OFF = 0x04;
constexpr int GPIO_BLINK_EN_OFF = 0x08;
constexpr int GPIO_IN_POL_OFF = 0x0c;
constexpr int GPIO_DATA_IN_OFF = 0x10;
constexpr int GPIO_EDGE_CAUSE_OFF = 0x14;
constexpr int GPIO_EDGE_MASK_OFF = 0x18;
constexpr int GPIO_LEVEL_MASK_OFF = 0x1c;

void __iomem *reg(struct orion_gpio_chip *ochip, int off)
{
	return static_cast<u8 __iomem *>(ochip->base) + off;
}

void __iomem *mask_reg(struct orion_gpio_chip *ochip, int off)
{
	return reg(ochip, ochip->mask_offset + off);
}

struct orion_gpio_chip *to_ochip(struct gpio_chip *chip)
{
	return container_of(chip, struct orion_gpio_chip, chip);
}

void set_bit_to(void __iomem *r, unsigned int pin, bool on)
{
	u32 u = readl_relaxed(r);
	if (on)
		u |= 1u << pin;
	else
		u &= ~(1u << pin);
	writel_relaxed(u, r);
}

// Register updates with the bank's lock held and interrupts off.
void __set_direction(struct orion_gpio_chip *ochip, unsigned int pin, bool input)
{
	set_bit_to(reg(ochip, GPIO_IO_CONF_OFF), pin, input);
}

void __set_level(struct orion_gpio_chip *ochip, unsigned int pin, int high)
{
	set_bit_to(reg(ochip, GPIO_OUT_OFF), pin, high);
}

void __set_blinking(struct orion_gpio_chip *ochip, unsigned int pin, int blink)
{
	set_bit_to(reg(ochip, GPIO_BLINK_EN_OFF), pin, blink);
}

} // namespace

extern "C" {

constinit struct orion_gpio_chip orion_gpio_chips[2];
constinit int orion_gpio_chip_count;

struct orion_gpio_chip *orion_gpio_chip_find(int pin)
{
	for (int i = 0; i < orion_gpio_chip_count; i++) {
		struct orion_gpio_chip *ochip = &orion_gpio_chips[i];
		struct gpio_chip *chip = &ochip->chip;
		if (pin >= chip->base && pin < chip->base + chip->ngpio)
			return ochip;
	}
	return nullptr;
}

bool orion_gpio_is_valid(struct orion_gpio_chip *ochip, unsigned int pin, int mode)
{
	if (pin >= ochip->chip.ngpio)
		goto err_out;
	if ((mode & GPIO_INPUT_OK) && !test_bit(pin, &ochip->valid_input))
		goto err_out;
	if ((mode & GPIO_OUTPUT_OK) && !test_bit(pin, &ochip->valid_output))
		goto err_out;
	return true;

err_out:
	pr_debug("%s: invalid GPIO %d\n", __func__, pin);
	return false;
}

int orion_gpio_request(struct gpio_chip *chip, unsigned int pin)
{
	struct orion_gpio_chip *ochip = to_ochip(chip);
	if (orion_gpio_is_valid(ochip, pin, GPIO_INPUT_OK) || orion_gpio_is_valid(ochip, pin, GPIO_OUTPUT_OK))
		return 0;
	return -EINVAL;
}

int orion_gpio_direction_input(struct gpio_chip *chip, unsigned int pin)
{
	struct orion_gpio_chip *ochip = to_ochip(chip);
	if (!orion_gpio_is_valid(ochip, pin, GPIO_INPUT_OK))
		return -EINVAL;
	ovrin::spin_lock_irqsave_guard g(ochip->lock);
	__set_direction(ochip, pin, true);
	return 0;
}

int orion_gpio_get(struct gpio_chip *chip, unsigned int pin)
{
	struct orion_gpio_chip *ochip = to_ochip(chip);
	int val;
	if (readl_relaxed(reg(ochip, GPIO_IO_CONF_OFF)) & (1u << pin))
		val = int(readl_relaxed(reg(ochip, GPIO_DATA_IN_OFF)) ^ readl_relaxed(reg(ochip, GPIO_IN_POL_OFF)));
	else
		val = int(readl_relaxed(reg(ochip, GPIO_OUT_OFF)));
	return (val >> pin) & 1;
}

int orion_gpio_direction_output(struct gpio_chip *chip, unsigned int pin, int value)
{
	struct orion_gpio_chip *ochip = to_ochip(chip);
	if (!orion_gpio_is_valid(ochip, pin, GPIO_OUTPUT_OK))
		return -EINVAL;
	ovrin::spin_lock_irqsave_guard g(ochip->lock);
	__set_blinking(ochip, pin, 0);
	__set_level(ochip, pin, value);
	__set_direction(ochip, pin, false);
	return 0;
}

void orion_gpio_set(struct gpio_chip *chip, unsigned int pin, int value)
{
	struct orion_gpio_chip *ochip = to_ochip(chip);
	ovrin::spin_lock_irqsave_guard g(ochip->lock);
	__set_level(ochip, pin, value);
}

int orion_gpio_to_irq(struct gpio_chip *chip, unsigned int pin)
{
	struct orion_gpio_chip *ochip = to_ochip(chip);
	return int(irq_create_mapping(ochip->domain, (unsigned long)ochip->secondary_irq_base + pin));
}

void orion_gpio_set_unused(unsigned int pin)
{
	struct orion_gpio_chip *ochip = orion_gpio_chip_find(int(pin));
	if (!ochip)
		return;
	pin -= unsigned(ochip->chip.base);
	// A pin nobody uses is driven low.
	ovrin::spin_lock_irqsave_guard g(ochip->lock);
	__set_level(ochip, pin, 0);
	__set_direction(ochip, pin, false);
}

void orion_gpio_set_valid(unsigned int pin, int mode)
{
	struct orion_gpio_chip *ochip = orion_gpio_chip_find(int(pin));
	if (!ochip)
		return;
	pin -= unsigned(ochip->chip.base);
	if (mode == 1)
		mode = GPIO_INPUT_OK | GPIO_OUTPUT_OK;
	if (mode & GPIO_INPUT_OK)
		__set_bit(pin, &ochip->valid_input);
	else
		__clear_bit(pin, &ochip->valid_input);
	if (mode & GPIO_OUTPUT_OK)
		__set_bit(pin, &ochip->valid_output);
	else
		__clear_bit(pin, &ochip->valid_output);
}

void orion_gpio_set_blink(unsigned int pin, int blink)
{
	struct orion_gpio_chip *ochip = orion_gpio_chip_find(int(pin));
	if (!ochip)
		return;
	pin -= unsigned(ochip->chip.base);
	ovrin::spin_lock_irqsave_guard g(ochip->lock);
	__set_level(ochip, pin, 0);
	__set_blinking(ochip, pin, blink);
}

int orion_gpio_led_blink_set(struct gpio_desc *desc, int state, unsigned long *delay_on, unsigned long *delay_off)
{
	// No delays asked: the hardware's own rate, as 100 ms each way.
	if (delay_on && delay_off && !*delay_on && !*delay_off)
		*delay_on = *delay_off = 100;
	unsigned int gpio = unsigned(desc_to_gpio(desc));
	switch (state) {
	case GPIO_LED_NO_BLINK_LOW:
	case GPIO_LED_NO_BLINK_HIGH:
		orion_gpio_set_blink(gpio, 0);
		gpiod_set_raw_value(desc, state);
		break;
	case GPIO_LED_BLINK:
		orion_gpio_set_blink(gpio, 1);
		break;
	}
	return 0;
}

int gpio_irq_set_type(struct irq_data *d, unsigned int type)
{
	auto *gc = static_cast<struct irq_chip_generic *>(irq_data_get_irq_chip_data(d));
	struct irq_chip_type *ct = irq_data_get_chip_type(d);
	auto *ochip = static_cast<struct orion_gpio_chip *>(gc->private_);
	unsigned int pin = unsigned(d->hwirq) - unsigned(ochip->secondary_irq_base);

	// Only an input can interrupt.
	if (!(readl_relaxed(reg(ochip, GPIO_IO_CONF_OFF)) & (1u << pin)))
		return -EINVAL;
	type &= IRQ_TYPE_SENSE_MASK;
	if (type == IRQ_TYPE_NONE)
		return -EINVAL;
	// The other chip type (level or edge) when this one cannot do it.
	if (!(ct->type & type) && irq_setup_alt_chip(d, type))
		return -EINVAL;

	void __iomem *pol = reg(ochip, GPIO_IN_POL_OFF);
	if (type == IRQ_TYPE_LEVEL_HIGH || type == IRQ_TYPE_EDGE_RISING) {
		set_bit_to(pol, pin, false);
	} else if (type == IRQ_TYPE_LEVEL_LOW || type == IRQ_TYPE_EDGE_FALLING) {
		set_bit_to(pol, pin, true);
	} else if (type == IRQ_TYPE_EDGE_BOTH) {
		// Watch for the change away from the pin's present level.
		u32 v = readl_relaxed(pol) ^ readl_relaxed(reg(ochip, GPIO_DATA_IN_OFF));
		set_bit_to(pol, pin, v & (1u << pin));
	}
	return 0;
}

void gpio_irq_handler(struct irq_desc *desc)
{
	auto *ochip = static_cast<struct orion_gpio_chip *>(irq_desc_get_handler_data(desc));
	if (!ochip)
		return;
	u32 cause = readl_relaxed(reg(ochip, GPIO_DATA_IN_OFF)) & readl_relaxed(mask_reg(ochip, GPIO_LEVEL_MASK_OFF));
	cause |= readl_relaxed(reg(ochip, GPIO_EDGE_CAUSE_OFF)) & readl_relaxed(mask_reg(ochip, GPIO_EDGE_MASK_OFF));

	for (unsigned int i = 0; i < ochip->chip.ngpio; i++) {
		if (!(cause & (1u << i)))
			continue;
		unsigned int irq = unsigned(ochip->secondary_irq_base) + i;
		struct irq_data *d = irq_get_irq_data(irq);
		if (d && (irqd_get_trigger_type(d) & IRQ_TYPE_SENSE_MASK) == IRQ_TYPE_EDGE_BOTH) {
			// Swap the polarity: the next change is the other edge.
			void __iomem *pol = reg(ochip, GPIO_IN_POL_OFF);
			writel_relaxed(readl_relaxed(pol) ^ (1u << i), pol);
		}
		generic_handle_irq(irq);
	}
}

// The hardware mask register, not the chip's cache: the level and edge
// types keep separate masks.
void orion_gpio_unmask_irq(struct irq_data *d)
{
	auto *gc = static_cast<struct irq_chip_generic *>(irq_data_get_irq_chip_data(d));
	struct irq_chip_type *ct = irq_data_get_chip_type(d);
	ovrin::spin_lock_irqsave_guard g(gc->lock);
	irq_reg_writel(gc, irq_reg_readl(gc, int(ct->regs.mask)) | d->mask, int(ct->regs.mask));
}

void orion_gpio_mask_irq(struct irq_data *d)
{
	auto *gc = static_cast<struct irq_chip_generic *>(irq_data_get_irq_chip_data(d));
	struct irq_chip_type *ct = irq_data_get_chip_type(d);
	ovrin::spin_lock_irqsave_guard g(gc->lock);
	irq_reg_writel(gc, irq_reg_readl(gc, int(ct->regs.mask)) & ~d->mask, int(ct->regs.mask));
}

void orion_gpio_dbg_show(struct seq_file *s, struct gpio_chip *chip)
{
	struct orion_gpio_chip *ochip = to_ochip(chip);
	u32 out = readl_relaxed(reg(ochip, GPIO_OUT_OFF));
	u32 io_conf = readl_relaxed(reg(ochip, GPIO_IO_CONF_OFF));
	u32 blink = readl_relaxed(reg(ochip, GPIO_BLINK_EN_OFF));
	u32 in_pol = readl_relaxed(reg(ochip, GPIO_IN_POL_OFF));
	u32 data_in = readl_relaxed(reg(ochip, GPIO_DATA_IN_OFF));
	u32 cause = readl_relaxed(reg(ochip, GPIO_EDGE_CAUSE_OFF));
	u32 edg_msk = readl_relaxed(mask_reg(ochip, GPIO_EDGE_MASK_OFF));
	u32 lvl_msk = readl_relaxed(mask_reg(ochip, GPIO_LEVEL_MASK_OFF));

	for (unsigned int i = 0; i < chip->ngpio; i++) {
		const char *label = gpiochip_is_requested(chip, i);
		if (!label)
			continue;
		u32 msk = 1u << i;
		bool is_out = !(io_conf & msk);
		seq_printf(s, " gpio-%-3d (%-20.20s)", chip->base + int(i), label);
		if (is_out) {
			seq_printf(s, " out %s %s\n", out & msk ? "hi" : "lo", blink & msk ? "(blink )" : "");
			continue;
		}
		seq_printf(s, " in  %s (act %s) - IRQ", (data_in ^ in_pol) & msk ? "hi" : "lo",
			   in_pol & msk ? "lo" : "hi");
		if (!((edg_msk | lvl_msk) & msk)) {
			seq_puts(s, " disabled\n");
			continue;
		}
		if (edg_msk & msk)
			seq_puts(s, " edge ");
		if (lvl_msk & msk)
			seq_puts(s, " level");
		seq_printf(s, " (%s)\n", cause & msk ? "pending" : "clear  ");
	}
}

} // extern "C"

namespace plat_orion {

void __init orion_gpio_init(struct device_node *np, int gpio_base, int ngpio, void __iomem *base, int mask_offset,
			    int secondary_irq_base, const int irqs[4])
{
	if (orion_gpio_chip_count == int(ARRAY_SIZE(orion_gpio_chips)))
		return;

	struct orion_gpio_chip *ochip = &orion_gpio_chips[orion_gpio_chip_count];
	char *label = static_cast<char *>(kzalloc(16, GFP_KERNEL));
	if (!label)
		return;
	snprintf(label, 16, "orion_gpio%d", orion_gpio_chip_count);
	ochip->chip.label = label;
	ochip->chip.request = orion_gpio_request;
	ochip->chip.direction_input = orion_gpio_direction_input;
	ochip->chip.get = orion_gpio_get;
	ochip->chip.direction_output = orion_gpio_direction_output;
	ochip->chip.set = orion_gpio_set;
	ochip->chip.to_irq = orion_gpio_to_irq;
	ochip->chip.base = gpio_base;
	ochip->chip.ngpio = u16(ngpio);
	ochip->chip.can_sleep = false;
	ochip->chip.of_node = np;
	ochip->chip.dbg_show = orion_gpio_dbg_show;
	spin_lock_init(&ochip->lock);
	ochip->base = base;
	ochip->valid_input = 0;
	ochip->valid_output = 0;
	ochip->mask_offset = mask_offset;
	ochip->secondary_irq_base = secondary_irq_base;

	gpiochip_add_data(&ochip->chip, ochip);

	// Nothing pending, nothing enabled.
	writel_relaxed(0, reg(ochip, GPIO_EDGE_CAUSE_OFF));
	writel_relaxed(0, mask_reg(ochip, GPIO_EDGE_MASK_OFF));
	writel_relaxed(0, mask_reg(ochip, GPIO_LEVEL_MASK_OFF));

	for (int i = 0; i < 4; i++)
		if (irqs[i])
			irq_set_chained_handler_and_data(unsigned(irqs[i]), gpio_irq_handler, ochip);

	struct irq_chip_generic *gc = irq_alloc_generic_chip("orion_gpio_irq", 2, unsigned(secondary_irq_base),
							     ochip->base, handle_level_irq);
	if (!gc)
		panic("%s: couldn't allocate irq chip.\n", label);
	gc->private_ = ochip;

	struct irq_chip_type *ct = gc->chip_types;
	ct->regs.mask = unsigned(ochip->mask_offset + GPIO_LEVEL_MASK_OFF);
	ct->type = IRQ_TYPE_LEVEL_HIGH | IRQ_TYPE_LEVEL_LOW;
	ct->chip.irq_mask = orion_gpio_mask_irq;
	ct->chip.irq_unmask = orion_gpio_unmask_irq;
	ct->chip.irq_set_type = gpio_irq_set_type;

	ct++;
	ct->regs.mask = unsigned(ochip->mask_offset + GPIO_EDGE_MASK_OFF);
	ct->regs.ack = GPIO_EDGE_CAUSE_OFF;
	ct->type = IRQ_TYPE_EDGE_RISING | IRQ_TYPE_EDGE_FALLING;
	ct->chip.irq_ack = irq_gc_ack_clr_bit;
	ct->chip.irq_mask = orion_gpio_mask_irq;
	ct->chip.irq_unmask = orion_gpio_unmask_irq;
	ct->chip.irq_set_type = gpio_irq_set_type;
	ct->handler = handle_edge_irq;

	irq_setup_generic_chip(gc, ngpio >= 32 ? ~0u : (1u << ngpio) - 1, IRQ_GC_INIT_MASK_CACHE, IRQ_NOREQUEST,
			       IRQ_LEVEL | IRQ_NOPROBE);

	ochip->domain = irq_domain_add_legacy(np, unsigned(ngpio), unsigned(secondary_irq_base),
					      (unsigned long)secondary_irq_base, &irq_domain_simple_ops, ochip);
	if (!ochip->domain)
		panic("%s: couldn't allocate irq domain (DT).\n", ochip->chip.label);

	orion_gpio_chip_count++;
}

} // namespace plat_orion
