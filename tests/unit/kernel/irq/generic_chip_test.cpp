// Generic chips on a fake register bank whose accessors log every access:
// fixed-range set-up, the mask cache (masking writes the cache, never
// reads the register), the bridge-style acknowledgement, wake bits,
// alternative chip types and the banks of a domain.
#include "irq_fixture.h"

#include <ovrin/errno.h>
#include <ovrin/irqdomain.h>
#include <ovrin/slab.h>

using namespace irq_test;

namespace {

constexpr unsigned long REG_MASK = 0x4, REG_ACK = 0x0;

// Register words, and a log of the accesses as (write?, offset, value),
// with whether the bank's lock was held.
struct bank_access {
	bool write;
	unsigned long offset;
	u32 value;
	bool locked;
};

u32 bank_regs[8];
bank_access accesses[16];
unsigned int naccesses;
struct irq_chip_generic *logged_gc;

unsigned long offset_of(void *addr)
{
	return static_cast<unsigned long>(static_cast<char *>(addr) - reinterpret_cast<char *>(bank_regs));
}

u32 logged_read(void *addr)
{
	u32 v = *static_cast<volatile u32 *>(addr);
	if (naccesses < 16)
		accesses[naccesses++] = {false, offset_of(addr), v, false};
	return v;
}

void logged_write(u32 val, void *addr)
{
	*static_cast<volatile u32 *>(addr) = val;
	if (naccesses < 16)
		accesses[naccesses++] = {true, offset_of(addr), val, logged_gc && spin_is_locked(&logged_gc->lock)};
}

// A bank like the bridge controller: the mask register holds enable bits,
// the cause register is acknowledged by writing 0 to a bit.
struct fake_bank {
	struct irq_chip_generic *gc;

	fake_bank(unsigned int irq_base, int num_ct = 1)
	    : gc(irq_alloc_generic_chip("bank", num_ct, irq_base, bank_regs, handle_level_irq))
	{
		if (!gc)
			return;
		logged_gc = gc;
		gc->reg_readl = logged_read;
		gc->reg_writel = logged_write;
		struct irq_chip_type *ct = gc->chip_types;
		ct->regs.mask = REG_MASK;
		ct->regs.ack = REG_ACK;
		ct->chip.irq_mask = irq_gc_mask_clr_bit;
		ct->chip.irq_unmask = irq_gc_mask_set_bit;
		ct->chip.irq_ack = irq_gc_ack_clr_bit;
	}
	~fake_bank()
	{
		logged_gc = nullptr;
		kfree(gc);
	}
	fake_bank(const fake_bank &) = delete;
	fake_bank &operator=(const fake_bank &) = delete;
};

void clear_log()
{
	naccesses = 0;
}

} // namespace

OVTEST(generic_chip, fixed_range_setup)
{
	lines l(3);
	ASSERT_TRUE(l.base > 0);
	fake_bank bank(l.irq());
	ASSERT_NE(bank.gc, nullptr);
	bank_regs[REG_MASK / 4] = 0x000000f0;
	clear_log();

	irq_setup_generic_chip(bank.gc, 0x5, IRQ_GC_INIT_MASK_CACHE, IRQ_NOREQUEST, IRQ_LEVEL);
	EXPECT_EQ(bank.gc->irq_cnt, 3u);
	EXPECT_EQ(bank.gc->mask_cache, 0xf0u); // read once, at set-up
	EXPECT_EQ(naccesses, 1u);
	static const struct {
		unsigned int i;
		bool set_up;
		u32 mask;
	} rows[] = {{0, true, 0x1}, {1, false, 0}, {2, true, 0x4}};
	for (const auto &row : rows) {
		struct irq_desc *desc = l.desc(row.i);
		if (row.set_up) {
			EXPECT_EQ(desc->irq_data.chip, &bank.gc->chip_types[0].chip);
			EXPECT_EQ(desc->irq_data.chip_data, static_cast<void *>(bank.gc));
			EXPECT_EQ(desc->irq_data.mask, row.mask);
			EXPECT_TRUE(desc->handle_irq == handle_level_irq);
			EXPECT_EQ(desc->status_use_accessors & (IRQ_NOREQUEST | IRQ_LEVEL), unsigned(IRQ_LEVEL));
		} else {
			EXPECT_EQ(desc->irq_data.chip, &no_irq_chip);
		}
	}

	irq_remove_generic_chip(bank.gc, 0x5, IRQ_LEVEL, IRQ_NOREQUEST);
	EXPECT_EQ(l.desc(2)->irq_data.chip, &no_irq_chip);
	EXPECT_TRUE(l.desc(2)->handle_irq == handle_bad_irq);
	EXPECT_EQ(l.desc(2)->status_use_accessors & (IRQ_NOREQUEST | IRQ_LEVEL), unsigned(IRQ_NOREQUEST));
}

// A level event through the bank: the mask register is written from the
// cache (no read), and the cause bit is acknowledged by writing its
// complement.
OVTEST(generic_chip, level_event_through_the_mask_cache)
{
	lines l(5);
	ASSERT_TRUE(l.base > 0);
	fake_bank bank(l.irq());
	ASSERT_NE(bank.gc, nullptr);
	bank_regs[REG_MASK / 4] = 0;
	irq_setup_generic_chip(bank.gc, 0x1f, IRQ_GC_INIT_MASK_CACHE, 0, 0);
	struct irq_desc *desc = l.desc(4);
	counting_action act;
	act.attach(desc);
	{
		ovrin::irq_save_guard g;
		irq_activate_and_startup(desc, false);
	}
	EXPECT_EQ(bank_regs[REG_MASK / 4], 0x10u);
	// Whatever the register reads now, the cache decides.
	bank_regs[REG_MASK / 4] = 0xdead0000;
	clear_log();
	fire(desc);
	EXPECT_EQ(act.calls, 1u);
	static const bank_access want[] = {
		{true, REG_MASK, 0x00}, // mask: cache without the bit
		{true, REG_ACK, 0xffffffef},
		{true, REG_MASK, 0x10}, // unmask after the handler
	};
	ASSERT_EQ(naccesses, 3u);
	for (unsigned int i = 0; i < 3; i++) {
		EXPECT_EQ(accesses[i].write, want[i].write);
		EXPECT_EQ(accesses[i].offset, want[i].offset);
		EXPECT_EQ(accesses[i].value, want[i].value);
	}
	desc->action = nullptr;
	irq_remove_generic_chip(bank.gc, 0x1f, 0, 0);
}

// The bank's lock is held while the mask cache and its register change,
// not for an acknowledgement, which touches no shared state.
OVTEST(generic_chip, the_bank_lock_covers_the_mask_cache)
{
	lines l(1);
	ASSERT_TRUE(l.base > 0);
	fake_bank bank(l.irq());
	ASSERT_NE(bank.gc, nullptr);
	irq_setup_generic_chip(bank.gc, 0x1, IRQ_GC_INIT_MASK_CACHE, 0, 0);
	irq_gc_lock(bank.gc);
	EXPECT_TRUE(spin_is_locked(&bank.gc->lock));
	irq_gc_unlock(bank.gc);
	EXPECT_FALSE(spin_is_locked(&bank.gc->lock));
	struct irq_data *d = irq_get_irq_data(l.irq());
	clear_log();
	irq_gc_mask_set_bit(d);
	irq_gc_mask_clr_bit(d);
	irq_gc_ack_clr_bit(d);
	ASSERT_EQ(naccesses, 3u);
	EXPECT_TRUE(accesses[0].locked && accesses[1].locked);
	EXPECT_FALSE(accesses[2].locked);
	EXPECT_FALSE(spin_is_locked(&bank.gc->lock));
	irq_remove_generic_chip(bank.gc, 0x1, 0, 0);
}

OVTEST(generic_chip, register_operations)
{
	lines l(1);
	ASSERT_TRUE(l.base > 0);
	fake_bank bank(l.irq());
	ASSERT_NE(bank.gc, nullptr);
	struct irq_chip_type *ct = bank.gc->chip_types;
	ct->regs.enable = 0x8;
	ct->regs.disable = 0xc;
	ct->regs.eoi = 0x10;
	irq_setup_generic_chip(bank.gc, 0x1, IRQ_GC_NO_MASK, 0, 0);
	struct irq_data *d = irq_get_irq_data(l.irq());
	d->mask = 0x10;
	bank.gc->mask_cache = 0x11;

	static const struct {
		const char *name;
		void (*op)(struct irq_data *);
		unsigned long offset;
		u32 written;
		u32 cache;
	} rows[] = {
		{"ack by writing the bit", irq_gc_ack_set_bit, REG_ACK, 0x10, 0x11},
		{"ack by writing the complement", irq_gc_ack_clr_bit, REG_ACK, 0xffffffef, 0x11},
		{"mask through the disable register", irq_gc_mask_disable_reg, 0xc, 0x10, 0x01},
		{"unmask through the enable register", irq_gc_unmask_enable_reg, 0x8, 0x10, 0x11},
		{"mask, clearing the enable bit", irq_gc_mask_clr_bit, REG_MASK, 0x01, 0x01},
		{"unmask, setting the enable bit", irq_gc_mask_set_bit, REG_MASK, 0x11, 0x11},
		{"end of interrupt", irq_gc_eoi, 0x10, 0x10, 0x11},
	};
	for (const auto &row : rows) {
		t->context = row.name;
		clear_log();
		row.op(d);
		ASSERT_EQ(naccesses, 1u);
		EXPECT_TRUE(accesses[0].write);
		EXPECT_EQ(accesses[0].offset, row.offset);
		EXPECT_EQ(accesses[0].value, row.written);
		EXPECT_EQ(bank.gc->mask_cache, row.cache);
	}
	clear_log();
	irq_gc_mask_disable_and_ack_set(d);
	ASSERT_EQ(naccesses, 2u);
	EXPECT_EQ(accesses[0].offset, 0xcul);
	EXPECT_EQ(accesses[1].offset, REG_ACK);
	EXPECT_EQ(bank.gc->mask_cache, 0x01u);

	// Wake-up only for inputs the driver allows.
	EXPECT_EQ(irq_gc_set_wake(d, 1), -EINVAL);
	EXPECT_EQ(bank.gc->wake_active, 0u);
	bank.gc->wake_enabled = 0x10;
	EXPECT_EQ(irq_gc_set_wake(d, 1), 0);
	EXPECT_EQ(bank.gc->wake_active, 0x10u);
	EXPECT_EQ(irq_gc_set_wake(d, 0), 0);
	EXPECT_EQ(bank.gc->wake_active, 0u);
	irq_remove_generic_chip(bank.gc, 0x1, 0, 0);
}

OVTEST(generic_chip, alternative_chip_type)
{
	lines l(1);
	ASSERT_TRUE(l.base > 0);
	fake_bank bank(l.irq(), 2);
	ASSERT_NE(bank.gc, nullptr);
	struct irq_chip_type *ct = bank.gc->chip_types;
	ct[0].type = IRQ_TYPE_EDGE_BOTH;
	ct[0].handler = handle_edge_irq;
	ct[1].type = IRQ_TYPE_LEVEL_MASK;
	ct[1].handler = handle_level_irq;
	irq_setup_generic_chip(bank.gc, 0x1, IRQ_GC_MASK_CACHE_PER_TYPE, 0, 0);
	EXPECT_EQ(ct[0].mask_cache, &ct[0].mask_cache_priv);
	EXPECT_EQ(ct[1].mask_cache, &ct[1].mask_cache_priv);
	struct irq_data *d = irq_get_irq_data(l.irq());

	EXPECT_EQ(irq_setup_alt_chip(d, IRQ_TYPE_LEVEL_HIGH), 0);
	EXPECT_EQ(d->chip, &ct[1].chip);
	EXPECT_TRUE(l.desc()->handle_irq == handle_level_irq);
	EXPECT_EQ(irq_setup_alt_chip(d, IRQ_TYPE_EDGE_FALLING), 0);
	EXPECT_EQ(d->chip, &ct[0].chip);
	EXPECT_TRUE(l.desc()->handle_irq == handle_edge_irq);
	EXPECT_EQ(irq_setup_alt_chip(d, IRQ_TYPE_PROBE), -EINVAL);
	EXPECT_EQ(d->chip, &ct[0].chip);
	irq_remove_generic_chip(bank.gc, 0x1, 0, 0);
}

// 40 inputs at 32 per bank: two banks, the second serving hwirqs 32-39
// with masks from bit 0; inputs are installed as they are mapped.
OVTEST(generic_chip, domain_banks)
{
	struct irq_domain *d = irq_domain_create_linear(nullptr, 40, &irq_generic_chip_ops, nullptr);
	ASSERT_NE(d, nullptr);
	EXPECT_EQ(irq_map_generic_chip(d, 1, 0), -ENODEV);
	ASSERT_EQ(irq_alloc_domain_generic_chips(d, 32, 1, "bridge", handle_edge_irq, IRQ_NOPROBE, IRQ_LEVEL,
						 IRQ_GC_INIT_MASK_CACHE),
		  0);
	EXPECT_EQ(irq_alloc_domain_generic_chips(d, 32, 1, "bridge", handle_edge_irq, 0, 0, IRQ_GC_INIT_MASK_CACHE),
		  -EBUSY);
	ASSERT_EQ(d->gc->num_chips, 2u);
	struct irq_chip_generic *bank1 = irq_get_domain_generic_chip(d, 33);
	ASSERT_NE(bank1, nullptr);
	EXPECT_EQ(bank1->irq_base, 32u);
	EXPECT_EQ(irq_get_domain_generic_chip(d, 64), nullptr);
	EXPECT_STREQ(bank1->chip_types[0].chip.name, "bridge");
	for (unsigned int i = 0; i < 2; i++) {
		struct irq_chip_generic *gc = d->gc->gc[i];
		gc->reg_base = bank_regs;
		gc->reg_readl = logged_read;
		gc->reg_writel = logged_write;
		gc->chip_types[0].regs.mask = REG_MASK;
	}
	bank1->unused = 1u << 5;

	bank_regs[REG_MASK / 4] = 0x3;
	clear_log();
	unsigned int virq = irq_create_mapping(d, 33);
	ASSERT_NE(virq, 0u);
	struct irq_data *data = irq_get_irq_data(virq);
	EXPECT_EQ(data->mask, 0x2u);
	EXPECT_EQ(data->chip, &bank1->chip_types[0].chip);
	EXPECT_EQ(data->chip_data, static_cast<void *>(bank1));
	EXPECT_TRUE(irq_to_desc(virq)->handle_irq == handle_edge_irq);
	EXPECT_EQ(irq_to_desc(virq)->status_use_accessors & (IRQ_NOPROBE | IRQ_LEVEL), unsigned(IRQ_LEVEL));
	EXPECT_EQ(bank1->installed, 0x2ul);
	EXPECT_EQ(bank1->mask_cache, 0x3u); // read at the bank's first mapping
	EXPECT_EQ(naccesses, 1u);
	EXPECT_EQ(d->gc->gc[0]->installed, 0ul);

	// The same input again, an unused one, one beyond the banks.
	EXPECT_EQ(irq_map_generic_chip(d, virq, 33), -EBUSY);
	EXPECT_EQ(irq_map_generic_chip(d, virq, 37), -ENOTSUPP);
	EXPECT_EQ(irq_map_generic_chip(d, virq, 64), -EINVAL);

	clear_log();
	unsigned int second = irq_create_mapping(d, 34);
	EXPECT_EQ(naccesses, 0u); // the cache was read already

	irq_dispose_mapping(virq);
	irq_dispose_mapping(second);
	EXPECT_EQ(bank1->installed, 0ul);
	EXPECT_EQ(irq_domain_remove(d), 0);
	// The banks outlive the domain, as they do for a driver that goes.
}

OVTEST(generic_chip, big_endian_registers)
{
	struct irq_domain *d = irq_domain_create_linear(nullptr, 8, &irq_generic_chip_ops, nullptr);
	ASSERT_NE(d, nullptr);
	ASSERT_EQ(irq_alloc_domain_generic_chips(d, 8, 1, "be", handle_level_irq, 0, 0, IRQ_GC_BE_IO), 0);
	struct irq_chip_generic *gc = d->gc->gc[0];
	gc->reg_base = bank_regs;
	irq_reg_writel(gc, 0x00000001, 0x8);
	EXPECT_EQ(bank_regs[2], 0x01000000u);
	bank_regs[2] = 0x12345678;
	EXPECT_EQ(irq_reg_readl(gc, 0x8), 0x78563412u);
	EXPECT_EQ(irq_domain_remove(d), 0);
}
