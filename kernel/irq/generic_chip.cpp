// Generic chips: a ready-made irq_chip for a bank of up to 32 inputs
// behind 32-bit registers in which input n is bit n.  A software copy of
// the mask register (the mask cache) makes masking one register write with
// no read.  Banks serve either a fixed range of numbers or a domain, where
// one bank serves each block of irqs_per_chip hwirqs and inputs are
// installed as they are mapped.
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/irqdomain.h>
#include <ovrin/slab.h>
#include <ovrin/syscore_ops.h>

#include "internals.h"

namespace {

constinit LIST_HEAD(gc_list);
constinit DEFINE_SPINLOCK(gc_lock);

struct gc_ref {
	struct irq_chip_generic *gc;
	struct irq_chip_type *ct;
	u32 mask;

	explicit gc_ref(struct irq_data *d)
	    : gc(static_cast<struct irq_chip_generic *>(irq_data_get_irq_chip_data(d))), ct(irq_data_get_chip_type(d)),
	      mask(d->mask)
	{
	}
};

// The bank's lock around cache updates; callers have IRQs masked already.
struct [[nodiscard]] gc_lock_guard {
	explicit gc_lock_guard(struct irq_chip_generic *gc) : gc_(gc) { irq_gc_lock(gc_); }
	~gc_lock_guard() { irq_gc_unlock(gc_); }
	gc_lock_guard(const gc_lock_guard &) = delete;
	gc_lock_guard &operator=(const gc_lock_guard &) = delete;

private:
	struct irq_chip_generic *gc_;
};

u32 irq_readl_be(void *addr)
{
	return __builtin_bswap32(*static_cast<volatile u32 *>(addr));
}

void irq_writel_be(u32 val, void *addr)
{
	*static_cast<volatile u32 *>(addr) = __builtin_bswap32(val);
}

void irq_gc_init_mask_cache(struct irq_chip_generic *gc, enum irq_gc_flags flags)
{
	struct irq_chip_type *ct = gc->chip_types;
	u32 *mskptr = &gc->mask_cache;
	unsigned long mskreg = ct->regs.mask;
	for (unsigned int i = 0; i < gc->num_ct; i++) {
		if (flags & IRQ_GC_MASK_CACHE_PER_TYPE) {
			mskptr = &ct[i].mask_cache_priv;
			mskreg = ct[i].regs.mask;
		}
		ct[i].mask_cache = mskptr;
		if (flags & IRQ_GC_INIT_MASK_CACHE)
			*mskptr = irq_reg_readl(gc, int(mskreg));
	}
}

// The bank of a hwirq, or an error pointer: -ENODEV without banks,
// -EINVAL beyond the last bank.
struct irq_chip_generic *domain_bank(struct irq_domain *d, unsigned int hw_irq)
{
	struct irq_domain_chip_generic *dgc = d->gc;
	if (!dgc)
		return static_cast<struct irq_chip_generic *>(ERR_PTR(-ENODEV));
	unsigned int idx = hw_irq / dgc->irqs_per_chip;
	if (idx >= dgc->num_chips)
		return static_cast<struct irq_chip_generic *>(ERR_PTR(-EINVAL));
	return dgc->gc[idx];
}

void gc_list_add(struct irq_chip_generic *gc)
{
	unsigned long flags;
	spin_lock_irqsave(&gc_lock, flags);
	list_add_tail(&gc->list, &gc_list);
	spin_unlock_irqrestore(&gc_lock, flags);
}

// A line that stands for the bank at shutdown.
struct irq_data *irq_gc_get_irq_data(struct irq_chip_generic *gc)
{
	if (!gc->domain)
		return irq_get_irq_data(gc->irq_base);
	if (!gc->installed)
		return nullptr;
	unsigned int virq = irq_find_mapping(gc->domain, gc->irq_base + unsigned(__ffs(gc->installed)));
	return virq ? irq_get_irq_data(virq) : nullptr;
}

__cold void irq_gc_shutdown(void)
{
	struct irq_chip_generic *gc;
	list_for_each_entry(gc, &gc_list, list) {
		struct irq_chip_type *ct = gc->chip_types;
		if (!ct->chip.irq_pm_shutdown)
			continue;
		struct irq_data *data = irq_gc_get_irq_data(gc);
		if (data)
			ct->chip.irq_pm_shutdown(data);
	}
}

constinit struct syscore_ops irq_gc_syscore_ops = {
	.node = LIST_HEAD_INIT(irq_gc_syscore_ops.node),
	.shutdown = irq_gc_shutdown,
};

int __init irq_gc_init_ops(void)
{
	register_syscore_ops(&irq_gc_syscore_ops);
	return 0;
}

} // namespace

device_initcall(irq_gc_init_ops);

extern "C" {

void irq_gc_lock(struct irq_chip_generic *gc)
{
	spin_lock(&gc->lock);
}

void irq_gc_unlock(struct irq_chip_generic *gc)
{
	spin_unlock(&gc->lock);
}

void irq_gc_noop(struct irq_data *)
{
}

void irq_gc_mask_disable_reg(struct irq_data *d)
{
	gc_ref r(d);
	gc_lock_guard g(r.gc);
	irq_reg_writel(r.gc, r.mask, int(r.ct->regs.disable));
	*r.ct->mask_cache &= ~r.mask;
}

void irq_gc_mask_set_bit(struct irq_data *d)
{
	gc_ref r(d);
	gc_lock_guard g(r.gc);
	*r.ct->mask_cache |= r.mask;
	irq_reg_writel(r.gc, *r.ct->mask_cache, int(r.ct->regs.mask));
}

void irq_gc_mask_clr_bit(struct irq_data *d)
{
	gc_ref r(d);
	gc_lock_guard g(r.gc);
	*r.ct->mask_cache &= ~r.mask;
	irq_reg_writel(r.gc, *r.ct->mask_cache, int(r.ct->regs.mask));
}

void irq_gc_unmask_enable_reg(struct irq_data *d)
{
	gc_ref r(d);
	gc_lock_guard g(r.gc);
	irq_reg_writel(r.gc, r.mask, int(r.ct->regs.enable));
	*r.ct->mask_cache |= r.mask;
}

// The acknowledgements and the end of interrupt are one register write
// that touches no cache: they run on every interrupt without the bank's
// lock, which guards the caches.
void irq_gc_ack_set_bit(struct irq_data *d)
{
	gc_ref r(d);
	irq_reg_writel(r.gc, r.mask, int(r.ct->regs.ack));
}

// For cause registers where writing 0 clears a bit and 1 leaves it.
void irq_gc_ack_clr_bit(struct irq_data *d)
{
	gc_ref r(d);
	irq_reg_writel(r.gc, ~r.mask, int(r.ct->regs.ack));
}

void irq_gc_mask_disable_and_ack_set(struct irq_data *d)
{
	gc_ref r(d);
	gc_lock_guard g(r.gc);
	irq_reg_writel(r.gc, r.mask, int(r.ct->regs.disable));
	*r.ct->mask_cache &= ~r.mask;
	irq_reg_writel(r.gc, r.mask, int(r.ct->regs.ack));
}

void irq_gc_eoi(struct irq_data *d)
{
	gc_ref r(d);
	irq_reg_writel(r.gc, r.mask, int(r.ct->regs.eoi));
}

int irq_gc_set_wake(struct irq_data *d, unsigned int on)
{
	gc_ref r(d);
	if (!(r.mask & r.gc->wake_enabled))
		return -EINVAL;
	gc_lock_guard g(r.gc);
	if (on)
		r.gc->wake_active |= r.mask;
	else
		r.gc->wake_active &= ~r.mask;
	return 0;
}

__cold void irq_init_generic_chip(struct irq_chip_generic *gc, const char *name, int num_ct, unsigned int irq_base,
				  void *reg_base, irq_flow_handler_t handler)
{
	spin_lock_init(&gc->lock);
	gc->num_ct = unsigned(num_ct);
	gc->irq_base = irq_base;
	gc->reg_base = reg_base;
	gc->chip_types->chip.name = name;
	gc->chip_types->handler = handler;
}

struct irq_chip_generic *irq_alloc_generic_chip(const char *name, int num_ct, unsigned int irq_base, void *reg_base,
						irq_flow_handler_t handler)
{
	size_t sz = sizeof(struct irq_chip_generic) + size_t(num_ct) * sizeof(struct irq_chip_type);
	auto *gc = static_cast<struct irq_chip_generic *>(kzalloc(sz, GFP_KERNEL));
	if (gc)
		irq_init_generic_chip(gc, name, num_ct, irq_base, reg_base, handler);
	return gc;
}

void irq_setup_generic_chip(struct irq_chip_generic *gc, u32 msk, enum irq_gc_flags flags, unsigned int clr,
			    unsigned int set)
{
	struct irq_chip_type *ct = gc->chip_types;
	struct irq_chip *chip = &ct->chip;

	gc_list_add(gc);
	irq_gc_init_mask_cache(gc, flags);

	unsigned int i;
	for (i = gc->irq_base; msk; msk >>= 1, i++) {
		if (!(msk & 1))
			continue;
		if (!(flags & IRQ_GC_NO_MASK)) {
			struct irq_data *d = irq_get_irq_data(i);
			if (d) {
				if (chip->irq_calc_mask)
					chip->irq_calc_mask(d);
				else
					d->mask = 1u << (i - gc->irq_base);
			}
		}
		irq_set_chip_and_handler(i, chip, ct->handler);
		irq_set_chip_data(i, gc);
		irq_modify_status(i, clr, set);
	}
	gc->irq_cnt = i - gc->irq_base;
}

__cold void irq_remove_generic_chip(struct irq_chip_generic *gc, u32 msk, unsigned int clr, unsigned int set)
{
	unsigned long flags;
	spin_lock_irqsave(&gc_lock, flags);
	list_del(&gc->list);
	spin_unlock_irqrestore(&gc_lock, flags);

	for (unsigned int i = 0; msk; msk >>= 1, i++) {
		if (!(msk & 1))
			continue;
		unsigned int virq = gc->irq_base + i;
		if (gc->domain) {
			virq = irq_find_mapping(gc->domain, gc->irq_base + i);
			if (!virq)
				continue;
		}
		// The handler goes first: removing it masks the line.
		irq_set_handler(virq, nullptr);
		irq_set_chip(virq, &no_irq_chip);
		irq_set_chip_data(virq, nullptr);
		irq_modify_status(virq, clr, set);
	}
}

int irq_setup_alt_chip(struct irq_data *d, unsigned int type)
{
	auto *gc = static_cast<struct irq_chip_generic *>(irq_data_get_irq_chip_data(d));
	struct irq_chip_type *ct = gc->chip_types;
	for (unsigned int i = 0; i < gc->num_ct; i++, ct++) {
		if (ct->type & type) {
			d->chip = &ct->chip;
			irq_data_to_desc(d)->handle_irq = ct->handler;
			return 0;
		}
	}
	return -EINVAL;
}

int __irq_alloc_domain_generic_chips(struct irq_domain *d, int irqs_per_chip, int num_ct, const char *name,
				     irq_flow_handler_t handler, unsigned int clr, unsigned int set,
				     enum irq_gc_flags gcflags)
{
	if (d->gc)
		return -EBUSY;
	unsigned int numchips = (d->revmap_size + unsigned(irqs_per_chip) - 1) / unsigned(irqs_per_chip);
	if (!numchips)
		return -EINVAL;

	// One block: the domain record with its bank pointers, then each
	// bank followed by its chip types.
	size_t gc_sz = sizeof(struct irq_chip_generic) + size_t(num_ct) * sizeof(struct irq_chip_type);
	size_t dgc_sz = sizeof(struct irq_domain_chip_generic) + numchips * sizeof(struct irq_chip_generic *);
	auto *tmp = static_cast<char *>(kzalloc(dgc_sz + numchips * gc_sz, GFP_KERNEL));
	if (!tmp)
		return -ENOMEM;
	auto *dgc = reinterpret_cast<struct irq_domain_chip_generic *>(tmp);
	dgc->irqs_per_chip = unsigned(irqs_per_chip);
	dgc->num_chips = numchips;
	dgc->irq_flags_to_set = set;
	dgc->irq_flags_to_clear = clr;
	dgc->gc_flags = gcflags;
	d->gc = dgc;

	tmp += dgc_sz;
	for (unsigned int i = 0; i < numchips; i++, tmp += gc_sz) {
		auto *gc = reinterpret_cast<struct irq_chip_generic *>(tmp);
		dgc->gc[i] = gc;
		irq_init_generic_chip(gc, name, num_ct, i * unsigned(irqs_per_chip), nullptr, handler);
		gc->domain = d;
		if (gcflags & IRQ_GC_BE_IO) {
			gc->reg_readl = irq_readl_be;
			gc->reg_writel = irq_writel_be;
		}
		gc_list_add(gc);
	}
	return 0;
}

struct irq_chip_generic *irq_get_domain_generic_chip(struct irq_domain *d, unsigned int hw_irq)
{
	struct irq_chip_generic *gc = domain_bank(d, hw_irq);
	return IS_ERR(gc) ? nullptr : gc;
}

int irq_map_generic_chip(struct irq_domain *d, unsigned int virq, unsigned long hw_irq)
{
	struct irq_data *data = irq_domain_get_irq_data(d, virq);
	struct irq_chip_generic *gc = domain_bank(d, unsigned(hw_irq));
	if (IS_ERR(gc))
		return int(PTR_ERR(gc));

	struct irq_domain_chip_generic *dgc = d->gc;
	unsigned int idx = unsigned(hw_irq % dgc->irqs_per_chip);
	if (test_bit(idx, &gc->unused))
		return -ENOTSUPP;
	if (test_bit(idx, &gc->installed))
		return -EBUSY;

	struct irq_chip_type *ct = gc->chip_types;
	struct irq_chip *chip = &ct->chip;

	// The mask register is read once, at the bank's first mapping.
	if (!gc->installed) {
		unsigned long flags;
		spin_lock_irqsave(&gc->lock, flags);
		irq_gc_init_mask_cache(gc, dgc->gc_flags);
		spin_unlock_irqrestore(&gc->lock, flags);
	}
	set_bit(idx, &gc->installed);

	if (chip->irq_calc_mask)
		chip->irq_calc_mask(data);
	else
		data->mask = 1u << idx;

	irq_domain_set_info(d, virq, hw_irq, chip, gc, ct->handler, nullptr, nullptr);
	irq_modify_status(virq, dgc->irq_flags_to_clear, dgc->irq_flags_to_set);
	return 0;
}

void irq_unmap_generic_chip(struct irq_domain *d, unsigned int virq)
{
	struct irq_data *data = irq_domain_get_irq_data(d, virq);
	if (!data)
		return;
	unsigned long hw_irq = data->hwirq;
	struct irq_chip_generic *gc = domain_bank(d, unsigned(hw_irq));
	if (IS_ERR(gc))
		return;
	clear_bit(unsigned(hw_irq % d->gc->irqs_per_chip), &gc->installed);
	irq_domain_set_info(d, virq, hw_irq, &no_irq_chip, nullptr, nullptr, nullptr, nullptr);
}

} // extern "C"

namespace {
constexpr struct irq_domain_ops make_generic_chip_ops()
{
	struct irq_domain_ops ops {};
	ops.map = irq_map_generic_chip;
	ops.unmap = irq_unmap_generic_chip;
	ops.xlate = irq_domain_xlate_onetwocell;
	return ops;
}
} // namespace

extern "C" constinit const struct irq_domain_ops irq_generic_chip_ops = make_generic_chip_ops();
