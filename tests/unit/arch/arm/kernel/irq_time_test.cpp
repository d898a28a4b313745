// Interrupt glue (the Orion5x top-level handler picking one pending
// interrupt per entry), the persistent clock hook and the CPU-idle glue.
#include "ovtest.h"
#include "../../../kernel/irq/irq_fixture.h"

#include <asm/cpuidle.h>
#include <asm/irq.h>
#include <asm/time.h>
#include <ovrin/errno.h>
#include <ovrin/string.h>

namespace {

// What reached the interrupt core: the numbers handled, in order.
unsigned int handled[8];
unsigned int handled_count;

void record_flow(struct irq_desc *desc)
{
	handled[handled_count++ % 8] = irq_desc_get_irq(desc);
}

// Interrupt numbers first..first+n-1 on the dummy chip with record_flow,
// whatever holds them: a free number is taken and freed afterwards; one a
// lasting domain has mapped (the Orion fixture's controllers stay for the
// whole image) is borrowed, and its chip and flow handler put back.
struct held_lines {
	static constexpr unsigned int MAX = 32;
	unsigned int first, n;
	bool ok = true;
	bool owned[MAX] = {};
	struct irq_chip *chip[MAX] = {};
	irq_flow_handler_t flow[MAX] = {};
	const char *name[MAX] = {};

	held_lines(unsigned int from, unsigned int count) : first(from), n(count)
	{
		for (unsigned int i = 0; i < n; i++) {
			unsigned int irq = first + i;
			owned[i] = irq_test::alloc_numbers(int(irq), 1) == int(irq);
			struct irq_desc *desc = irq_to_desc(irq);
			if (!desc) {
				ok = false;
				continue;
			}
			chip[i] = desc->irq_data.chip;
			flow[i] = desc->handle_irq;
			name[i] = desc->name;
			irq_set_chip_and_handler(irq, &dummy_irq_chip, record_flow);
		}
	}
	~held_lines()
	{
		for (unsigned int i = 0; i < n; i++) {
			unsigned int irq = first + i;
			if (owned[i]) {
				irq_free_descs(irq, 1);
			} else if (struct irq_desc *desc = irq_to_desc(irq)) {
				ovrin::irq_save_guard g;
				desc->irq_data.chip = chip[i];
				desc->handle_irq = flow[i];
				desc->name = name[i];
			}
		}
	}
	held_lines(const held_lines &) = delete;
	held_lines &operator=(const held_lines &) = delete;
};

} // namespace

OVTEST(irq_glue, orion5x_one_interrupt_per_entry)
{
	static const struct {
		const char *name;
		u32 cause, mask;
		int want; // 0: none
	} rows[] = {
		{"nothing pending", 0, 0xffffffff, 0},
		{"pending but masked", 0x00000100, 0xfffffeff, 0},
		{"line 0 is interrupt 1", 0x00000001, 0xffffffff, 1},
		{"highest first", 0x00010101, 0xffffffff, 17},
		{"highest unmasked first", 0x80000003, 0x7fffffff, 2},
		{"top line", 0x80000000, 0x80000000, 32},
	};
	held_lines main_lines(1, 32), other(42, 1);
	ASSERT_TRUE(main_lines.ok);
	ASSERT_TRUE(other.ok);

	volatile u32 regs[2];
	volatile u32 *saved = orion5x_main_irq_regs;
	orion5x_main_irq_regs = regs;
	for (const auto &row : rows) {
		t->context = row.name;
		handled_count = 0;
		regs[0] = row.cause;
		regs[1] = row.mask;
		{
			ovrin::irq_save_guard g;
			orion5x_legacy_handle_irq(nullptr);
		}
		EXPECT_EQ(handled_count, row.want ? 1U : 0U);
		if (row.want)
			EXPECT_EQ(handled[0], unsigned(row.want));
	}
	orion5x_main_irq_regs = saved;

	handled_count = 0;
	{
		ovrin::irq_save_guard g;
		asm_do_IRQ(42, nullptr);
	}
	EXPECT_EQ(handled_count, 1U);
	EXPECT_EQ(handled[0], 42U);
}

namespace {
void board_clock(struct timespec64 *ts)
{
	ts->tv_sec = 1234567890;
	ts->tv_nsec = 5;
}
void other_clock(struct timespec64 *ts)
{
	ts->tv_sec = 1;
}
} // namespace

OVTEST(persistent_clock, first_registration_wins)
{
	struct timespec64 ts = {99, 99};
	read_persistent_clock64(&ts);
	EXPECT_EQ(ts.tv_sec, 0LL);
	EXPECT_EQ(ts.tv_nsec, 0L);
	EXPECT_EQ(register_persistent_clock(nullptr), -EINVAL);
	EXPECT_EQ(register_persistent_clock(board_clock), 0);
	EXPECT_EQ(register_persistent_clock(other_clock), -EINVAL);
	read_persistent_clock64(&ts);
	EXPECT_EQ(ts.tv_sec, 1234567890LL);
	EXPECT_EQ(ts.tv_nsec, 5L);
}

OVTEST(cpuidle, no_deeper_states)
{
	EXPECT_EQ(arm_cpuidle_suspend(1), -EOPNOTSUPP);
	// Without an enable method known to this build, no CPU gets more
	// than the simple state, whatever the device tree says.
	int r = arm_cpuidle_init(0);
	EXPECT_TRUE(r == -ENODEV || r == -ENOENT || r == -EOPNOTSUPP);
}
