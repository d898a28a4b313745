// A fake interrupt controller for the interrupt core's tests: a chip whose
// operations write one letter each to a log, interrupt numbers allocated
// for one test and freed after it, and actions that count their calls.
//
// Chip letters: a ack, m mask, u unmask, k mask+ack, e eoi, E enable,
// D disable, S startup, s shutdown, t set type.
#pragma once

#include "ovtest.h"

#include <ovrin/interrupt.h>
#include <ovrin/irq.h>
#include <ovrin/irqdesc.h>
#include <ovrin/irqflags.h>
#include <ovrin/radix-tree.h>
#include <ovrin/string.h>

namespace irq_test {

struct op_log {
	char text[96];
	unsigned len;

	void add(char c)
	{
		if (len < sizeof text - 1) {
			text[len++] = c;
			text[len] = 0;
		}
	}
	void clear()
	{
		len = 0;
		text[0] = 0;
	}
};

inline op_log chip_ops;
// What the fake irq_set_type answers, and the type it was given last.
inline int set_type_result;
inline unsigned int set_type_last;

inline void op_ack(struct irq_data *)
{
	chip_ops.add('a');
}
inline void op_mask(struct irq_data *)
{
	chip_ops.add('m');
}
inline void op_unmask(struct irq_data *)
{
	chip_ops.add('u');
}
inline void op_mask_ack(struct irq_data *)
{
	chip_ops.add('k');
}
inline void op_eoi(struct irq_data *)
{
	chip_ops.add('e');
}
inline void op_enable(struct irq_data *)
{
	chip_ops.add('E');
}
inline void op_disable(struct irq_data *)
{
	chip_ops.add('D');
}
inline void op_shutdown(struct irq_data *)
{
	chip_ops.add('s');
}
inline unsigned int op_startup(struct irq_data *)
{
	chip_ops.add('S');
	return 0;
}
inline int op_set_type(struct irq_data *, unsigned int type)
{
	chip_ops.add('t');
	set_type_last = type;
	return set_type_result;
}

// A chip with the operations named by their letters.
struct fake_chip {
	struct irq_chip chip {};

	explicit fake_chip(const char *ops, unsigned long flags = 0)
	{
		chip.name = "fake";
		chip.flags = flags;
		for (; *ops; ops++) {
			switch (*ops) {
			case 'a':
				chip.irq_ack = op_ack;
				break;
			case 'm':
				chip.irq_mask = op_mask;
				break;
			case 'u':
				chip.irq_unmask = op_unmask;
				break;
			case 'k':
				chip.irq_mask_ack = op_mask_ack;
				break;
			case 'e':
				chip.irq_eoi = op_eoi;
				break;
			case 'E':
				chip.irq_enable = op_enable;
				break;
			case 'D':
				chip.irq_disable = op_disable;
				break;
			case 'S':
				chip.irq_startup = op_startup;
				break;
			case 's':
				chip.irq_shutdown = op_shutdown;
				break;
			case 't':
				chip.irq_set_type = op_set_type;
				break;
			}
		}
	}
};

// The test image starts no subsystem: the number space's tree needs the
// radix tree's node cache that start-up makes.
inline int alloc_numbers(int at, unsigned int n)
{
	if (!radix_tree_node_cachep)
		radix_tree_init();
	return __irq_alloc_descs(at, at < 0 ? 1u : unsigned(at), n, -1, nullptr, nullptr);
}

// cnt interrupt numbers for one test: exactly at `at`, or the first free
// ones from 1.  Freed (with their descriptors) at the end.
struct lines {
	int base;
	unsigned int cnt;

	explicit lines(unsigned int n, int at = -1) : base(alloc_numbers(at, n)), cnt(n) {}
	~lines()
	{
		if (base >= 0)
			irq_free_descs(unsigned(base), cnt);
	}
	lines(const lines &) = delete;
	lines &operator=(const lines &) = delete;

	unsigned int irq(unsigned int i = 0) const { return unsigned(base) + i; }
	struct irq_desc *desc(unsigned int i = 0) const { return irq_to_desc(irq(i)); }
};

// A driver's handler: counts its calls and answers `result`; `during`
// runs inside the handler (a second event arriving, say).
struct counting_action {
	struct irqaction action {};
	unsigned int calls = 0;
	irqreturn_t result = IRQ_HANDLED;
	void (*during)(counting_action *self) = nullptr;
	void *ctx = nullptr;

	static irqreturn_t handler(int, void *dev_id)
	{
		auto *self = static_cast<counting_action *>(dev_id);
		self->calls++;
		if (self->during)
			self->during(self);
		return self->result;
	}

	explicit counting_action(const char *name = "fake")
	{
		action.handler = handler;
		action.dev_id = this;
		action.name = name;
	}

	// Appends the action to the line's list.
	void attach(struct irq_desc *desc)
	{
		struct irqaction **p = &desc->action;
		while (*p)
			p = &(*p)->next;
		action.next = nullptr;
		*p = &action;
	}
};

inline unsigned int &istate(struct irq_desc *desc)
{
	return desc->core_internal_state__do_not_mess_with_it;
}

inline unsigned int irqd(struct irq_desc *desc)
{
	return desc->irq_common_data.state_use_accessors;
}

// Runs a flow handler the way the interrupt entry does: IRQs masked.
inline void fire(struct irq_desc *desc)
{
	ovrin::irq_save_guard g;
	desc->handle_irq(desc);
}

} // namespace irq_test
