// The Marvell GPIO banks ("mvebu-gpio"): each device-tree bank is a GPIO
// chip of up to 32 lines numbered from its alias times 32, with a linear
// interrupt domain served by a generic chip of two types (level and edge)
// behind up to four summary interrupts.  Level-low and falling-edge
// interrupts come from the input polarity register, and both edges from
// flipping a line's polarity after every interrupt.
#include "gpio-mvebu.h"

#include <asm/io.h>
#include <ovrin/bitops.h>
#include <ovrin/bug.h>
#include <ovrin/clk.h>
#include <ovrin/device.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/gpio_driver.h>
#include <ovrin/init.h>
#include <ovrin/irq.h>
#include <ovrin/irqdesc.h>
#include <ovrin/irqdomain.h>
#include <ovrin/of.h>
#include <ovrin/of_device.h>
#include <ovrin/pinctrl.h>
#include <ovrin/platform_device.h>
#include <ovrin/regmap.h>
#include <ovrin/seq_file.h>
#include <ovrin/slab.h>
#include <ovrin/spinlock.h>

namespace {

constexpr unsigned int GPIO_OUT_OFF = 0x00;
constexpr unsigned int GPIO_IO_CONF_OFF = 0x04;
constexpr unsigned int GPIO_BLINK_EN_OFF = 0x08;
constexpr unsigned int GPIO_IN_POL_OFF = 0x0c;
constexpr unsigned int GPIO_DATA_IN_OFF = 0x10;
constexpr unsigned int GPIO_EDGE_CAUSE_OFF = 0x14;
constexpr unsigned int GPIO_EDGE_MASK_OFF = 0x18;
constexpr unsigned int GPIO_LEVEL_MASK_OFF = 0x1c;

constexpr unsigned int GPIO_EDGE_MASK_MV78200_OFF(int cpu)
{
	return cpu ? 0x30 : 0x18;
}
constexpr unsigned int GPIO_LEVEL_MASK_MV78200_OFF(int cpu)
{
	return cpu ? 0x34 : 0x1c;
}
constexpr unsigned int GPIO_EDGE_CAUSE_ARMADAXP_OFF(int cpu)
{
	return unsigned(cpu) * 0x4;
}
constexpr unsigned int GPIO_EDGE_MASK_ARMADAXP_OFF(int cpu)
{
	return 0x10 + unsigned(cpu) * 0x4;
}
constexpr unsigned int GPIO_LEVEL_MASK_ARMADAXP_OFF(int cpu)
{
	return 0x20 + unsigned(cpu) * 0x4;
}

constexpr int MVEBU_GPIO_SOC_VARIANT_ORION = 1;
constexpr int MVEBU_GPIO_SOC_VARIANT_MV78200 = 2;
constexpr int MVEBU_GPIO_SOC_VARIANT_ARMADAXP = 3;
constexpr int MVEBU_GPIO_SOC_VARIANT_A8K = 4;
constexpr int MVEBU_MAX_GPIO_PER_BANK = 32;

// The processor this (uniprocessor) build runs on.
constexpr int this_cpu = 0;

const struct regmap_config mvebu_gpio_regmap_config = {
	.reg_bits = 32,
	.reg_stride = 4,
	.val_bits = 32,
	.fast_io = true,
};

// The chip's data: the record the chip is embedded in.
inline struct mvebu_gpio_chip *to_mvchip(struct gpio_chip *chip)
{
	return container_of(chip, struct mvebu_gpio_chip, chip);
}

// The cause and mask registers of the running processor, by variant.
void edge_cause_reg(struct mvebu_gpio_chip *mvchip, struct regmap **map, unsigned int *offset)
{
	switch (mvchip->soc_variant) {
	case MVEBU_GPIO_SOC_VARIANT_ORION:
	case MVEBU_GPIO_SOC_VARIANT_MV78200:
	case MVEBU_GPIO_SOC_VARIANT_A8K:
		*map = mvchip->regs;
		*offset = GPIO_EDGE_CAUSE_OFF + mvchip->offset;
		break;
	case MVEBU_GPIO_SOC_VARIANT_ARMADAXP:
		*map = mvchip->percpu_regs;
		*offset = GPIO_EDGE_CAUSE_ARMADAXP_OFF(this_cpu);
		break;
	default:
		BUG();
	}
}

void edge_mask_reg(struct mvebu_gpio_chip *mvchip, struct regmap **map, unsigned int *offset)
{
	switch (mvchip->soc_variant) {
	case MVEBU_GPIO_SOC_VARIANT_ORION:
	case MVEBU_GPIO_SOC_VARIANT_A8K:
		*map = mvchip->regs;
		*offset = GPIO_EDGE_MASK_OFF + mvchip->offset;
		break;
	case MVEBU_GPIO_SOC_VARIANT_MV78200:
		*map = mvchip->regs;
		*offset = GPIO_EDGE_MASK_MV78200_OFF(this_cpu);
		break;
	case MVEBU_GPIO_SOC_VARIANT_ARMADAXP:
		*map = mvchip->percpu_regs;
		*offset = GPIO_EDGE_MASK_ARMADAXP_OFF(this_cpu);
		break;
	default:
		BUG();
	}
}

void level_mask_reg(struct mvebu_gpio_chip *mvchip, struct regmap **map, unsigned int *offset)
{
	switch (mvchip->soc_variant) {
	case MVEBU_GPIO_SOC_VARIANT_ORION:
	case MVEBU_GPIO_SOC_VARIANT_A8K:
		*map = mvchip->regs;
		*offset = GPIO_LEVEL_MASK_OFF + mvchip->offset;
		break;
	case MVEBU_GPIO_SOC_VARIANT_MV78200:
		*map = mvchip->regs;
		*offset = GPIO_LEVEL_MASK_MV78200_OFF(this_cpu);
		break;
	case MVEBU_GPIO_SOC_VARIANT_ARMADAXP:
		*map = mvchip->percpu_regs;
		*offset = GPIO_LEVEL_MASK_ARMADAXP_OFF(this_cpu);
		break;
	default:
		BUG();
	}
}

u32 read_reg(void (*which)(struct mvebu_gpio_chip *, struct regmap **, unsigned int *), struct mvebu_gpio_chip *mvchip)
{
	struct regmap *map;
	unsigned int offset, val = 0;
	which(mvchip, &map, &offset);
	regmap_read(map, offset, &val);
	return val;
}

void write_reg(void (*which)(struct mvebu_gpio_chip *, struct regmap **, unsigned int *),
	       struct mvebu_gpio_chip *mvchip, u32 val)
{
	struct regmap *map;
	unsigned int offset;
	which(mvchip, &map, &offset);
	regmap_write(map, offset, val);
}

u32 bank_read(struct mvebu_gpio_chip *mvchip, unsigned int reg)
{
	unsigned int val = 0;
	regmap_read(mvchip->regs, reg + mvchip->offset, &val);
	return val;
}

// --- Lines.

void mvebu_gpio_set(struct gpio_chip *chip, unsigned int pin, int value)
{
	struct mvebu_gpio_chip *mvchip = to_mvchip(chip);
	regmap_update_bits(mvchip->regs, GPIO_OUT_OFF + mvchip->offset, BIT(pin), value ? BIT(pin) : 0);
}

int mvebu_gpio_get(struct gpio_chip *chip, unsigned int pin)
{
	struct mvebu_gpio_chip *mvchip = to_mvchip(chip);
	u32 u = bank_read(mvchip, GPIO_IO_CONF_OFF);
	// An input reads its pin level (data in undoes the polarity), an
	// output what it drives.
	if (u & BIT(pin))
		u = bank_read(mvchip, GPIO_DATA_IN_OFF) ^ bank_read(mvchip, GPIO_IN_POL_OFF);
	else
		u = bank_read(mvchip, GPIO_OUT_OFF);
	return (u >> pin) & 1;
}

void mvebu_gpio_blink(struct gpio_chip *chip, unsigned int pin, int value)
{
	struct mvebu_gpio_chip *mvchip = to_mvchip(chip);
	regmap_update_bits(mvchip->regs, GPIO_BLINK_EN_OFF + mvchip->offset, BIT(pin), value ? BIT(pin) : 0);
}

int mvebu_gpio_direction_input(struct gpio_chip *chip, unsigned int pin)
{
	struct mvebu_gpio_chip *mvchip = to_mvchip(chip);
	int ret = pinctrl_gpio_direction_input(unsigned(chip->base) + pin);
	if (ret)
		return ret;
	regmap_update_bits(mvchip->regs, GPIO_IO_CONF_OFF + mvchip->offset, BIT(pin), BIT(pin));
	return 0;
}

int mvebu_gpio_direction_output(struct gpio_chip *chip, unsigned int pin, int value)
{
	struct mvebu_gpio_chip *mvchip = to_mvchip(chip);
	int ret = pinctrl_gpio_direction_output(unsigned(chip->base) + pin);
	if (ret)
		return ret;
	mvebu_gpio_blink(chip, pin, 0);
	mvebu_gpio_set(chip, pin, value);
	// The driver goes on last, so the line starts at its level.
	regmap_update_bits(mvchip->regs, GPIO_IO_CONF_OFF + mvchip->offset, BIT(pin), 0);
	return 0;
}

int mvebu_gpio_get_direction(struct gpio_chip *chip, unsigned int pin)
{
	return !!(bank_read(to_mvchip(chip), GPIO_IO_CONF_OFF) & BIT(pin));
}

int mvebu_gpio_to_irq(struct gpio_chip *chip, unsigned int pin)
{
	return int(irq_create_mapping(to_mvchip(chip)->domain, pin));
}

// --- Interrupts.

struct mvebu_gpio_chip *irqd_mvchip(struct irq_data *d)
{
	auto *gc = static_cast<struct irq_chip_generic *>(irq_data_get_irq_chip_data(d));
	return static_cast<struct mvebu_gpio_chip *>(gc->private_);
}

struct irq_chip_generic *irqd_gc(struct irq_data *d)
{
	return static_cast<struct irq_chip_generic *>(irq_data_get_irq_chip_data(d));
}

void mvebu_gpio_irq_ack(struct irq_data *d)
{
	ovrin::spin_lock_irqsave_guard lock(irqd_gc(d)->lock);
	write_reg(edge_cause_reg, irqd_mvchip(d), ~d->mask);
}

void mvebu_gpio_edge_irq_mask(struct irq_data *d)
{
	struct irq_chip_type *ct = irq_data_get_chip_type(d);
	ovrin::spin_lock_irqsave_guard lock(irqd_gc(d)->lock);
	ct->mask_cache_priv &= ~d->mask;
	write_reg(edge_mask_reg, irqd_mvchip(d), ct->mask_cache_priv);
}

void mvebu_gpio_edge_irq_unmask(struct irq_data *d)
{
	struct irq_chip_type *ct = irq_data_get_chip_type(d);
	struct mvebu_gpio_chip *mvchip = irqd_mvchip(d);
	ovrin::spin_lock_irqsave_guard lock(irqd_gc(d)->lock);
	// An edge latched while the line was off is stale.
	write_reg(edge_cause_reg, mvchip, ~d->mask);
	ct->mask_cache_priv |= d->mask;
	write_reg(edge_mask_reg, mvchip, ct->mask_cache_priv);
}

void mvebu_gpio_level_irq_mask(struct irq_data *d)
{
	struct irq_chip_type *ct = irq_data_get_chip_type(d);
	ovrin::spin_lock_irqsave_guard lock(irqd_gc(d)->lock);
	ct->mask_cache_priv &= ~d->mask;
	write_reg(level_mask_reg, irqd_mvchip(d), ct->mask_cache_priv);
}

void mvebu_gpio_level_irq_unmask(struct irq_data *d)
{
	struct irq_chip_type *ct = irq_data_get_chip_type(d);
	ovrin::spin_lock_irqsave_guard lock(irqd_gc(d)->lock);
	ct->mask_cache_priv |= d->mask;
	write_reg(level_mask_reg, irqd_mvchip(d), ct->mask_cache_priv);
}

int mvebu_gpio_irq_set_type(struct irq_data *d, unsigned int type)
{
	struct irq_chip_type *ct = irq_data_get_chip_type(d);
	struct mvebu_gpio_chip *mvchip = irqd_mvchip(d);
	unsigned int pin = unsigned(d->hwirq);

	// An output's data-in follows what it drives: nothing to detect.
	if (!(bank_read(mvchip, GPIO_IO_CONF_OFF) & BIT(pin)))
		return -EINVAL;
	type &= IRQ_TYPE_SENSE_MASK;
	if (type == IRQ_TYPE_NONE)
		return -EINVAL;
	if (!(ct->type & type) && irq_setup_alt_chip(d, type))
		return -EINVAL;

	unsigned int pol_reg = GPIO_IN_POL_OFF + mvchip->offset;
	switch (type) {
	case IRQ_TYPE_EDGE_RISING:
	case IRQ_TYPE_LEVEL_HIGH:
		regmap_update_bits(mvchip->regs, pol_reg, BIT(pin), 0);
		break;
	case IRQ_TYPE_EDGE_FALLING:
	case IRQ_TYPE_LEVEL_LOW:
		regmap_update_bits(mvchip->regs, pol_reg, BIT(pin), BIT(pin));
		break;
	case IRQ_TYPE_EDGE_BOTH: {
		// The next transition, whichever way, must read as a rise.
		u32 level = bank_read(mvchip, GPIO_DATA_IN_OFF) ^ bank_read(mvchip, GPIO_IN_POL_OFF);
		regmap_update_bits(mvchip->regs, pol_reg, BIT(pin), (level & BIT(pin)) ? BIT(pin) : 0);
		break;
	}
	default:
		break;
	}
	return 0;
}

void mvebu_gpio_irq_handler(struct irq_desc *desc)
{
	auto *mvchip = static_cast<struct mvebu_gpio_chip *>(irq_desc_get_handler_data(desc));
	struct irq_chip *chip = irq_desc_get_chip(desc);
	if (!mvchip)
		return;

	chained_irq_enter(chip, desc);

	u32 data_in = bank_read(mvchip, GPIO_DATA_IN_OFF);
	u32 level_mask = read_reg(level_mask_reg, mvchip);
	u32 edge_cause = read_reg(edge_cause_reg, mvchip);
	u32 edge_mask = read_reg(edge_mask_reg, mvchip);
	u32 cause = (data_in & level_mask) | (edge_cause & edge_mask);

	for (u32 pending = cause; pending;) {
		unsigned int i = unsigned(__builtin_ctz(pending));
		pending &= pending - 1;
		if (i >= mvchip->chip.ngpio)
			break;
		unsigned int irq = irq_find_mapping(mvchip->domain, i);
		struct irq_data *d = irq_get_irq_data(irq);
		if (d && irqd_get_trigger_type(d) == IRQ_TYPE_EDGE_BOTH) {
			// Flip the polarity so the opposite edge latches next.
			u32 polarity = bank_read(mvchip, GPIO_IN_POL_OFF) ^ BIT(i);
			regmap_write(mvchip->regs, GPIO_IN_POL_OFF + mvchip->offset, polarity);
		}
		generic_handle_irq(irq);
	}

	chained_irq_exit(chip, desc);
}

__cold void mvebu_gpio_dbg_show(struct seq_file *s, struct gpio_chip *chip)
{
	struct mvebu_gpio_chip *mvchip = to_mvchip(chip);
	u32 out = bank_read(mvchip, GPIO_OUT_OFF);
	u32 io_conf = bank_read(mvchip, GPIO_IO_CONF_OFF);
	u32 blink = bank_read(mvchip, GPIO_BLINK_EN_OFF);
	u32 in_pol = bank_read(mvchip, GPIO_IN_POL_OFF);
	u32 data_in = bank_read(mvchip, GPIO_DATA_IN_OFF);
	u32 cause = read_reg(edge_cause_reg, mvchip);
	u32 edg_msk = read_reg(edge_mask_reg, mvchip);
	u32 lvl_msk = read_reg(level_mask_reg, mvchip);

	for (unsigned int i = 0; i < chip->ngpio; i++) {
		const char *label = gpiochip_is_requested(chip, i);
		if (!label)
			continue;
		u32 msk = BIT(i);
		bool is_out = !(io_conf & msk);
		seq_printf(s, " gpio-%-3d (%-20.20s)", chip->base + int(i), label);
		if (is_out) {
			seq_printf(s, " out %s %s\n", (out & msk) ? "hi" : "lo", (blink & msk) ? "(blink )" : "");
			continue;
		}
		seq_printf(s, " in  %s (act %s) - IRQ", ((data_in ^ in_pol) & msk) ? "hi" : "lo",
			   (in_pol & msk) ? "lo" : "hi");
		if (!((edg_msk | lvl_msk) & msk)) {
			seq_puts(s, " disabled\n");
			continue;
		}
		if (edg_msk & msk)
			seq_puts(s, " edge ");
		if (lvl_msk & msk)
			seq_puts(s, " level");
		seq_printf(s, " (%s)\n", (cause & msk) ? "pending" : "clear  ");
	}
}

constexpr int variant_orion = MVEBU_GPIO_SOC_VARIANT_ORION;
constexpr int variant_mv78200 = MVEBU_GPIO_SOC_VARIANT_MV78200;
constexpr int variant_armadaxp = MVEBU_GPIO_SOC_VARIANT_ARMADAXP;
constexpr int variant_a8k = MVEBU_GPIO_SOC_VARIANT_A8K;

const struct of_device_id mvebu_gpio_of_match[] = {
	{.compatible = "marvell,orion-gpio", .data = &variant_orion},
	{.compatible = "marvell,mv78200-gpio", .data = &variant_mv78200},
	{.compatible = "marvell,armadaxp-gpio", .data = &variant_armadaxp},
	{.compatible = "marvell,armada-370-gpio", .data = &variant_orion},
	{.compatible = "marvell,armada-8k-gpio", .data = &variant_a8k},
	{},
};

int mvebu_gpio_probe_raw(struct platform_device *pdev, struct mvebu_gpio_chip *mvchip)
{
	void __iomem *base = devm_platform_ioremap_resource(pdev, 0);
	if (IS_ERR(base))
		return int(PTR_ERR(base));
	mvchip->regs = devm_regmap_init_mmio(&pdev->dev, base, &mvebu_gpio_regmap_config);
	if (IS_ERR(mvchip->regs))
		return int(PTR_ERR(mvchip->regs));
	mvchip->offset = 0;
	if (mvchip->soc_variant == MVEBU_GPIO_SOC_VARIANT_ARMADAXP) {
		base = devm_platform_ioremap_resource(pdev, 1);
		if (IS_ERR(base))
			return int(PTR_ERR(base));
		mvchip->percpu_regs = devm_regmap_init_mmio(&pdev->dev, base, &mvebu_gpio_regmap_config);
		if (IS_ERR(mvchip->percpu_regs))
			return int(PTR_ERR(mvchip->percpu_regs));
	}
	return 0;
}

void mask_and_clear_all(struct mvebu_gpio_chip *mvchip)
{
	struct regmap *regs = mvchip->regs;
	switch (mvchip->soc_variant) {
	case MVEBU_GPIO_SOC_VARIANT_ORION:
	case MVEBU_GPIO_SOC_VARIANT_A8K:
		regmap_write(regs, GPIO_EDGE_CAUSE_OFF + mvchip->offset, 0);
		regmap_write(regs, GPIO_EDGE_MASK_OFF + mvchip->offset, 0);
		regmap_write(regs, GPIO_LEVEL_MASK_OFF + mvchip->offset, 0);
		break;
	case MVEBU_GPIO_SOC_VARIANT_MV78200:
		regmap_write(regs, GPIO_EDGE_CAUSE_OFF, 0);
		for (int cpu = 0; cpu < 2; cpu++) {
			regmap_write(regs, GPIO_EDGE_MASK_MV78200_OFF(cpu), 0);
			regmap_write(regs, GPIO_LEVEL_MASK_MV78200_OFF(cpu), 0);
		}
		break;
	case MVEBU_GPIO_SOC_VARIANT_ARMADAXP:
		regmap_write(regs, GPIO_EDGE_CAUSE_OFF, 0);
		regmap_write(regs, GPIO_EDGE_MASK_OFF, 0);
		regmap_write(regs, GPIO_LEVEL_MASK_OFF, 0);
		for (int cpu = 0; cpu < 4; cpu++) {
			regmap_write(mvchip->percpu_regs, GPIO_EDGE_CAUSE_ARMADAXP_OFF(cpu), 0);
			regmap_write(mvchip->percpu_regs, GPIO_EDGE_MASK_ARMADAXP_OFF(cpu), 0);
			regmap_write(mvchip->percpu_regs, GPIO_LEVEL_MASK_ARMADAXP_OFF(cpu), 0);
		}
		break;
	default:
		BUG();
	}
}

int __init mvebu_gpio_driver_init()
{
	return platform_driver_register(&mvebu_gpio_driver);
}
device_initcall(mvebu_gpio_driver_init);

} // namespace

extern "C" {

int mvebu_gpio_probe(struct platform_device *pdev)
{
	struct device *dev = &pdev->dev;
	struct device_node *np = dev->of_node;
	const struct of_device_id *match = of_match_device(mvebu_gpio_of_match, dev);
	int soc_variant = match ? *static_cast<const int *>(match->data) : MVEBU_GPIO_SOC_VARIANT_ORION;

	// Some banks have no interrupts.
	int err = platform_irq_count(pdev);
	if (err < 0)
		return err;
	bool have_irqs = err != 0;

	auto *mvchip =
		static_cast<struct mvebu_gpio_chip *>(devm_kzalloc(dev, sizeof(struct mvebu_gpio_chip), GFP_KERNEL));
	if (!mvchip)
		return -ENOMEM;
	platform_set_drvdata(pdev, mvchip);

	u32 ngpios;
	if (of_property_read_u32(np, "ngpios", &ngpios)) {
		dev_err(dev, "Missing ngpios OF property\n");
		return -ENODEV;
	}
	// One bit per line in 32-bit registers, one generic chip per bank.
	if (ngpios > MVEBU_MAX_GPIO_PER_BANK) {
		dev_err(dev, "ngpios %u above %d\n", ngpios, MVEBU_MAX_GPIO_PER_BANK);
		return -EINVAL;
	}
	int id = of_alias_get_id(np, "gpio");
	if (id < 0) {
		dev_err(dev, "Couldn't get OF id\n");
		return id;
	}

	// A bank without clock is normal; one whose clock will not start
	// cannot be driven.
	mvchip->clk = devm_clk_get(dev, nullptr);
	if (!IS_ERR(mvchip->clk)) {
		int err = clk_prepare_enable(mvchip->clk);
		if (err)
			return err;
	}

	mvchip->soc_variant = soc_variant;
	mvchip->chip.label = dev_name(dev);
	mvchip->chip.parent = dev;
	mvchip->chip.request = gpiochip_generic_request;
	mvchip->chip.free = gpiochip_generic_free;
	mvchip->chip.get_direction = mvebu_gpio_get_direction;
	mvchip->chip.direction_input = mvebu_gpio_direction_input;
	mvchip->chip.get = mvebu_gpio_get;
	mvchip->chip.direction_output = mvebu_gpio_direction_output;
	mvchip->chip.set = mvebu_gpio_set;
	if (have_irqs)
		mvchip->chip.to_irq = mvebu_gpio_to_irq;
	mvchip->chip.base = id * MVEBU_MAX_GPIO_PER_BANK;
	mvchip->chip.ngpio = u16(ngpios);
	mvchip->chip.can_sleep = false;
	mvchip->chip.of_node = np;
	mvchip->chip.dbg_show = mvebu_gpio_dbg_show;

	// The Armada 8K's banks sit in its system controller's register map,
	// which this system does not provide.
	if (soc_variant == MVEBU_GPIO_SOC_VARIANT_A8K)
		return -ENOTSUPP;
	err = mvebu_gpio_probe_raw(pdev, mvchip);
	if (err)
		return err;
	mask_and_clear_all(mvchip);

	err = devm_gpiochip_add_data(dev, &mvchip->chip, mvchip);
	if (err)
		return err;
	if (!have_irqs)
		return 0;

	mvchip->domain = irq_domain_add_linear(np, ngpios, &irq_generic_chip_ops, nullptr);
	if (!mvchip->domain) {
		dev_err(dev, "couldn't allocate irq domain %s (DT).\n", mvchip->chip.label);
		return -ENODEV;
	}
	err = irq_alloc_domain_generic_chips(mvchip->domain, int(ngpios), 2, np->name, handle_level_irq,
					     IRQ_NOREQUEST | IRQ_NOPROBE | IRQ_LEVEL, 0, irq_gc_flags(0));
	if (err) {
		dev_err(dev, "couldn't allocate irq chips %s (DT).\n", mvchip->chip.label);
		irq_domain_remove(mvchip->domain);
		return err;
	}

	// The mask registers are reached through the variant's accessors,
	// not the generic chip's.
	struct irq_chip_generic *gc = irq_get_domain_generic_chip(mvchip->domain, 0);
	gc->private_ = mvchip;
	struct irq_chip_type *ct = &gc->chip_types[0];
	ct->type = IRQ_TYPE_LEVEL_HIGH | IRQ_TYPE_LEVEL_LOW;
	ct->chip.irq_mask = mvebu_gpio_level_irq_mask;
	ct->chip.irq_unmask = mvebu_gpio_level_irq_unmask;
	ct->chip.irq_set_type = mvebu_gpio_irq_set_type;
	ct->chip.name = mvchip->chip.label;

	ct = &gc->chip_types[1];
	ct->type = IRQ_TYPE_EDGE_RISING | IRQ_TYPE_EDGE_FALLING;
	ct->chip.irq_ack = mvebu_gpio_irq_ack;
	ct->chip.irq_mask = mvebu_gpio_edge_irq_mask;
	ct->chip.irq_unmask = mvebu_gpio_edge_irq_unmask;
	ct->chip.irq_set_type = mvebu_gpio_irq_set_type;
	ct->handler = handle_edge_irq;
	ct->chip.name = mvchip->chip.label;

	// Up to four summary interrupts, each for eight lines, one handler.
	for (unsigned int i = 0; i < 4; i++) {
		int irq = platform_get_irq_optional(pdev, i);
		if (irq < 0)
			continue;
		irq_set_chained_handler_and_data(unsigned(irq), mvebu_gpio_irq_handler, mvchip);
	}
	return 0;
}

__cold int mvebu_gpio_suspend(struct platform_device *pdev, int)
{
	auto *mvchip = static_cast<struct mvebu_gpio_chip *>(platform_get_drvdata(pdev));
	struct regmap *regs = mvchip->regs;
	regmap_read(regs, GPIO_OUT_OFF + mvchip->offset, &mvchip->out_reg);
	regmap_read(regs, GPIO_IO_CONF_OFF + mvchip->offset, &mvchip->io_conf_reg);
	regmap_read(regs, GPIO_BLINK_EN_OFF + mvchip->offset, &mvchip->blink_en_reg);
	regmap_read(regs, GPIO_IN_POL_OFF + mvchip->offset, &mvchip->in_pol_reg);
	switch (mvchip->soc_variant) {
	case MVEBU_GPIO_SOC_VARIANT_ORION:
	case MVEBU_GPIO_SOC_VARIANT_A8K:
		regmap_read(regs, GPIO_EDGE_MASK_OFF + mvchip->offset, &mvchip->edge_mask_regs[0]);
		regmap_read(regs, GPIO_LEVEL_MASK_OFF + mvchip->offset, &mvchip->level_mask_regs[0]);
		break;
	case MVEBU_GPIO_SOC_VARIANT_MV78200:
		for (int i = 0; i < 2; i++) {
			regmap_read(regs, GPIO_EDGE_MASK_MV78200_OFF(i), &mvchip->edge_mask_regs[i]);
			regmap_read(regs, GPIO_LEVEL_MASK_MV78200_OFF(i), &mvchip->level_mask_regs[i]);
		}
		break;
	case MVEBU_GPIO_SOC_VARIANT_ARMADAXP:
		for (int i = 0; i < 4; i++) {
			regmap_read(mvchip->percpu_regs, GPIO_EDGE_MASK_ARMADAXP_OFF(i), &mvchip->edge_mask_regs[i]);
			regmap_read(mvchip->percpu_regs, GPIO_LEVEL_MASK_ARMADAXP_OFF(i), &mvchip->level_mask_regs[i]);
		}
		break;
	default:
		BUG();
	}
	return 0;
}

__cold int mvebu_gpio_resume(struct platform_device *pdev)
{
	auto *mvchip = static_cast<struct mvebu_gpio_chip *>(platform_get_drvdata(pdev));
	struct regmap *regs = mvchip->regs;
	regmap_write(regs, GPIO_OUT_OFF + mvchip->offset, mvchip->out_reg);
	regmap_write(regs, GPIO_IO_CONF_OFF + mvchip->offset, mvchip->io_conf_reg);
	regmap_write(regs, GPIO_BLINK_EN_OFF + mvchip->offset, mvchip->blink_en_reg);
	regmap_write(regs, GPIO_IN_POL_OFF + mvchip->offset, mvchip->in_pol_reg);
	switch (mvchip->soc_variant) {
	case MVEBU_GPIO_SOC_VARIANT_ORION:
	case MVEBU_GPIO_SOC_VARIANT_A8K:
		regmap_write(regs, GPIO_EDGE_MASK_OFF + mvchip->offset, mvchip->edge_mask_regs[0]);
		regmap_write(regs, GPIO_LEVEL_MASK_OFF + mvchip->offset, mvchip->level_mask_regs[0]);
		break;
	case MVEBU_GPIO_SOC_VARIANT_MV78200:
		for (int i = 0; i < 2; i++) {
			regmap_write(regs, GPIO_EDGE_MASK_MV78200_OFF(i), mvchip->edge_mask_regs[i]);
			regmap_write(regs, GPIO_LEVEL_MASK_MV78200_OFF(i), mvchip->level_mask_regs[i]);
		}
		break;
	case MVEBU_GPIO_SOC_VARIANT_ARMADAXP:
		for (int i = 0; i < 4; i++) {
			regmap_write(mvchip->percpu_regs, GPIO_EDGE_MASK_ARMADAXP_OFF(i), mvchip->edge_mask_regs[i]);
			regmap_write(mvchip->percpu_regs, GPIO_LEVEL_MASK_ARMADAXP_OFF(i), mvchip->level_mask_regs[i]);
		}
		break;
	default:
		BUG();
	}
	return 0;
}

constinit struct platform_driver mvebu_gpio_driver = {
	.probe = mvebu_gpio_probe,
	.suspend = mvebu_gpio_suspend,
	.resume = mvebu_gpio_resume,
	.driver = {.name = "mvebu-gpio", .of_match_table = mvebu_gpio_of_match},
};

} // extern "C"
