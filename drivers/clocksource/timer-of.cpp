// The generic device-tree timer set-up: the register block, the clock and
// the interrupt a timer record's flags name, each undone in reverse order
// when a later one fails.
#include <asm/io.h>
#include <ovrin/clk.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/jiffies.h>
#include <ovrin/of.h>
#include <ovrin/of_address.h>
#include <ovrin/of_irq.h>
#include <ovrin/printk.h>
#include <ovrin/timer_of.h>

namespace {

void timer_of_irq_exit(struct of_timer_irq *of_irq, struct timer_of *to)
{
	free_irq(static_cast<unsigned int>(of_irq->irq), &to->clkevt);
}

int timer_of_irq_init(struct device_node *np, struct of_timer_irq *of_irq, struct timer_of *to)
{
	if (of_irq->name) {
		int ret = of_irq_get_byname(np, of_irq->name);
		of_irq->irq = ret;
		if (ret < 0) {
			pr_err("Failed to get interrupt %s for %pOF\n", of_irq->name, np);
			return ret;
		}
	} else {
		of_irq->irq = static_cast<int>(irq_of_parse_and_map(np, of_irq->index));
	}
	if (!of_irq->irq) {
		pr_err("Failed to map interrupt for %pOF\n", np);
		return -EINVAL;
	}

	int ret = request_irq(static_cast<unsigned int>(of_irq->irq), of_irq->handler,
			      of_irq->flags ? of_irq->flags : IRQREQ_TIMER, np->full_name, &to->clkevt);
	if (ret) {
		pr_err("Failed to request irq %d for %pOF\n", of_irq->irq, np);
		return ret;
	}
	to->clkevt.irq = of_irq->irq;
	return 0;
}

void timer_of_clk_exit(struct of_timer_clk *of_clk)
{
	of_clk->rate = 0;
	clk_disable_unprepare(of_clk->clk);
	clk_put(of_clk->clk);
}

int timer_of_clk_init(struct device_node *np, struct of_timer_clk *of_clk)
{
	of_clk->clk = of_clk->name ? of_clk_get_by_name(np, of_clk->name) : of_clk_get(np, of_clk->index);
	if (IS_ERR(of_clk->clk)) {
		int ret = static_cast<int>(PTR_ERR(of_clk->clk));
		if (ret != -EPROBE_DEFER)
			pr_err("Failed to get clock for %pOF\n", np);
		return ret;
	}

	int ret = clk_prepare_enable(of_clk->clk);
	if (ret) {
		pr_err("Failed for enable clock for %pOF\n", np);
		clk_put(of_clk->clk);
		return ret;
	}

	of_clk->rate = clk_get_rate(of_clk->clk);
	if (!of_clk->rate) {
		pr_err("Failed to get clock rate for %pOF\n", np);
		clk_disable_unprepare(of_clk->clk);
		clk_put(of_clk->clk);
		return -EINVAL;
	}
	of_clk->period = (of_clk->rate + HZ - 1) / HZ;
	return 0;
}

void timer_of_base_exit(struct of_timer_base *of_base)
{
	iounmap(of_base->base);
}

int timer_of_base_init(struct device_node *np, struct of_timer_base *of_base)
{
	of_base->base =
		of_base->name ? of_io_request_and_map(np, of_base->index, of_base->name) : of_iomap(np, of_base->index);
	if (IS_ERR_OR_NULL(of_base->base)) {
		pr_err("Failed to iomap (%s:%s)\n", np->name, of_base->name);
		return of_base->base ? static_cast<int>(PTR_ERR(of_base->base)) : -ENOMEM;
	}
	return 0;
}

} // namespace

extern "C" {

int timer_of_init(struct device_node *np, struct timer_of *to)
{
	int ret = 0;
	unsigned int done = 0;

	if (to->flags & TIMER_OF_BASE) {
		ret = timer_of_base_init(np, &to->of_base);
		if (ret)
			goto out_fail;
		done |= TIMER_OF_BASE;
	}
	if (to->flags & TIMER_OF_CLOCK) {
		ret = timer_of_clk_init(np, &to->of_clk);
		if (ret)
			goto out_fail;
		done |= TIMER_OF_CLOCK;
	}
	if (to->flags & TIMER_OF_IRQ) {
		ret = timer_of_irq_init(np, &to->of_irq, to);
		if (ret)
			goto out_fail;
		done |= TIMER_OF_IRQ;
	}

	if (!to->clkevt.name)
		to->clkevt.name = np->full_name;
	to->np = np;
	return 0;

out_fail:
	if (done & TIMER_OF_IRQ)
		timer_of_irq_exit(&to->of_irq, to);
	if (done & TIMER_OF_CLOCK)
		timer_of_clk_exit(&to->of_clk);
	if (done & TIMER_OF_BASE)
		timer_of_base_exit(&to->of_base);
	return ret;
}

void timer_of_cleanup(struct timer_of *to)
{
	if (to->flags & TIMER_OF_IRQ)
		timer_of_irq_exit(&to->of_irq, to);
	if (to->flags & TIMER_OF_CLOCK)
		timer_of_clk_exit(&to->of_clk);
	if (to->flags & TIMER_OF_BASE)
		timer_of_base_exit(&to->of_base);
}

} // extern "C"
