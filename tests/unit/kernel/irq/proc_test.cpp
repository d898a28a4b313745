// The interrupt files of /proc: the line /proc/interrupts shows for lines
// of every kind (shared handlers, a chip without a name, a domain's
// hardware number, lines without handlers, hidden and chained lines), and
// /proc/irq/N with its counters and handler directories through a line's
// life.
#include "irq_fixture.h"

#include "../../fs/proc/proc_fixture.h"

#include "../../../../fs/proc/internal.h"

#include <ovrin/errno.h>
#include <ovrin/irqdomain.h>
#include <ovrin/sprintf.h>
#include <ovrin/start_kernel.h>

using namespace irq_test;
using proctest::listing;
using proctest::mount;

namespace {

constinit char text[8192];
int cookies[8];

irqreturn_t handled(int, void *)
{
	return IRQ_HANDLED;
}

void chained_flow(struct irq_desc *)
{
}

// The test image runs no initcalls: /proc/interrupts and /proc/irq are
// made once, on first use.
void ensure_files()
{
	if (!pde_subdir_find(&proc_root, "interrupts", 10))
		proc_interrupts_init();
	if (!pde_subdir_find(&proc_root, "irq", 3))
		init_irq_proc();
}

// The line of /proc/interrupts for irq (without its newline), or "".
const char *shown_line(unsigned int irq, char *out, size_t size)
{
	char head[16];
	int prec = nr_irqs < 1000 ? 3 : 4;
	snprintf(head, sizeof(head), "%*u: ", prec, irq);
	out[0] = '\0';
	for (const char *p = text; *p;) {
		const char *end = strchr(p, '\n');
		size_t len = end ? size_t(end - p) : strlen(p);
		if (!strncmp(p, head, strlen(head))) {
			if (len >= size)
				len = size - 1;
			memcpy(out, p, len);
			out[len] = '\0';
			break;
		}
		if (!end)
			break;
		p = end + 1;
	}
	return out;
}

// The names listed in directory name under m (in static storage: a
// listing is too big for the stack), or the error as text.
const char *names_in(const mount &m, const char *name)
{
	static listing l;
	static char error[16];
	l = listing();
	int r = m.list(name, &l);
	if (r < 0) {
		snprintf(error, sizeof(error), "error %d", r);
		return error;
	}
	return l.names;
}

} // namespace

OVTEST(irq_proc, interrupts_show_each_line_in_use)
{
	ensure_files();
	mount m;
	fake_chip named("amutS");
	fake_chip unnamed("amutS");
	unnamed.chip.name = nullptr;
	lines l(6);
	const struct irq_domain_ops no_ops = {};
	struct irq_domain *dom = irq_domain_create_linear(nullptr, 8, &no_ops, nullptr);
	ASSERT_NE(dom, nullptr);
	unsigned int mapped = irq_create_mapping(dom, 5);
	ASSERT_NE(mapped, 0u);

	// 0: two shared handlers on a named level line with a flow name.
	irq_set_chip_and_handler_name(l.irq(0), &named.chip, handle_level_irq, "level");
	irq_modify_status(l.irq(0), IRQ_NOREQUEST, IRQ_LEVEL);
	ASSERT_EQ(request_irq(l.irq(0), handled, IRQREQ_SHARED, "alpha", &cookies[0]), 0);
	ASSERT_EQ(request_irq(l.irq(0), handled, IRQREQ_SHARED, "beta", &cookies[1]), 0);
	for (int i = 0; i < 3; i++)
		fire(l.desc(0));
	// 1: a chip without a name, an edge line, no flow name.
	irq_set_chip_and_handler(l.irq(1), &unnamed.chip, handle_edge_irq);
	irq_modify_status(l.irq(1), IRQ_NOREQUEST, 0);
	ASSERT_EQ(request_irq(l.irq(1), handled, 0, "gamma", &cookies[2]), 0);
	fire(l.desc(1));
	// 2: no handler and no count; 3: no handler but a count.
	irq_set_chip_and_handler(l.irq(2), &named.chip, handle_level_irq);
	irq_set_chip_and_handler(l.irq(3), &named.chip, handle_level_irq);
	*per_cpu_ptr(l.desc(3)->kstat_irqs, 0) = 2;
	// 4: hidden, though it has a handler.
	irq_set_chip_and_handler(l.irq(4), &named.chip, handle_level_irq);
	irq_modify_status(l.irq(4), IRQ_NOREQUEST, IRQ_HIDDEN);
	ASSERT_EQ(request_irq(l.irq(4), handled, 0, "hidden", &cookies[3]), 0);
	// 5: chained, nothing counted yet.
	irq_set_chip_and_handler(l.irq(5), &named.chip, handle_level_irq);
	irq_set_chained_handler_and_data(l.irq(5), chained_flow, nullptr);
	// A line of the domain shows its hardware number.
	irq_set_chip_and_handler(mapped, &named.chip, handle_edge_irq);
	irq_modify_status(mapped, IRQ_NOREQUEST, 0);
	ASSERT_EQ(request_irq(mapped, handled, 0, "delta", &cookies[4]), 0);

	ASSERT_TRUE(m.read("interrupts", text, sizeof(text)) > 0);
	int prec = nr_irqs < 1000 ? 3 : 4;
	// The header: the number column and eight spaces, then the CPU.
	char want[160];
	snprintf(want, sizeof(want), "%*sCPU0       \n", prec + 8, "");
	EXPECT_EQ(strncmp(text, want, strlen(want)), 0);

	const struct {
		unsigned int irq;
		const char *rest; // after the number column, "%*s" standing for the hardware column
	} rows[] = {
		{l.irq(0), "          3      fake%*s Level   -level     alpha, beta"},
		{l.irq(1), "          1         -%*s Edge      gamma"},
		{l.irq(2), nullptr},
		{l.irq(3), "          2      fake%*s Edge    "},
		{l.irq(4), nullptr},
		{l.irq(5), nullptr},
	};
	char got[160], rest[128];
	for (const auto &r : rows) {
		shown_line(r.irq, got, sizeof(got));
		if (!r.rest) {
			EXPECT_STREQ(got, "");
			continue;
		}
		snprintf(rest, sizeof(rest), r.rest, prec + 1, "");
		snprintf(want, sizeof(want), "%*u:%s", prec, r.irq, rest);
		EXPECT_STREQ(got, want);
	}
	snprintf(want, sizeof(want), "%*u:          0      fake %*u Edge      delta", prec, mapped, prec, 5u);
	EXPECT_STREQ(shown_line(mapped, got, sizeof(got)), want);
	// The last line is the error count.
	snprintf(want, sizeof(want), "\n%*s: ", prec, "Err");
	EXPECT_TRUE(strstr(text, want) != nullptr);

	free_irq(mapped, &cookies[4]);
	irq_dispose_mapping(mapped);
	irq_domain_remove(dom);
	free_irq(l.irq(4), &cookies[3]);
	free_irq(l.irq(1), &cookies[2]);
	free_irq(l.irq(0), &cookies[1]);
	free_irq(l.irq(0), &cookies[0]);
	irq_set_chained_handler_and_data(l.irq(5), handle_bad_irq, nullptr);
}

OVTEST(irq_proc, irq_directories_follow_the_line)
{
	ensure_files();
	mount m;
	fake_chip chip("mutS");
	char dir[24], sub[40];
	unsigned int irq, bare_irq;
	{
		lines l(1);
		lines bare(1); // stays on no_irq_chip
		irq = l.irq();
		bare_irq = bare.irq();
		snprintf(dir, sizeof(dir), "irq/%u", irq);
		irq_set_chip_and_handler(irq, &chip.chip, handle_level_irq);
		irq_modify_status(irq, IRQ_NOREQUEST, 0);
		EXPECT_STREQ(names_in(m, dir), "error -2");

		// Two handlers of one name make one directory, a third its own.
		ASSERT_EQ(request_irq(irq, handled, IRQREQ_SHARED, "same", &cookies[0]), 0);
		ASSERT_EQ(request_irq(irq, handled, IRQREQ_SHARED, "same", &cookies[1]), 0);
		ASSERT_EQ(request_irq(irq, handled, IRQREQ_SHARED, "other", &cookies[2]), 0);
		EXPECT_STREQ(names_in(m, dir), ". .. same other spurious");
		snprintf(sub, sizeof(sub), "%s/spurious", dir);
		ASSERT_TRUE(m.read(sub, text, sizeof(text)) > 0);
		EXPECT_STREQ(text, "count 0\nunhandled 0\nlast_unhandled 0 ms\n");

		// With every handler gone the line keeps its directory.
		free_irq(irq, &cookies[2]);
		free_irq(irq, &cookies[1]);
		free_irq(irq, &cookies[0]);
		EXPECT_STREQ(names_in(m, dir), ". .. spurious");

		// A line on no chip has none.
		register_irq_proc(bare_irq, bare.desc());
		snprintf(sub, sizeof(sub), "irq/%u", bare_irq);
		EXPECT_STREQ(names_in(m, sub), "error -2");
	}
	// Freeing the descriptor takes the directory away.
	EXPECT_STREQ(names_in(m, dir), "error -2");
}
