// Signal properties that travel with a clock without changing its rate:
// its phase in degrees and its duty cycle.  Rare calls, made at set-up.
#include "clk.h"

#include <ovrin/clk.h>
#include <ovrin/errno.h>

namespace clkcore {

int core_get_phase(struct clk_core *core)
{
	if (!core->ops->get_phase)
		return 0;
	int ret = core->ops->get_phase(core->hw);
	if (ret >= 0)
		core->phase = ret;
	return ret;
}

// A provider's nonsensical ratio is never cached: the reader gets 1/2 and
// the error.
int core_update_duty_cycle(struct clk_core *core)
{
	struct clk_duty *duty = &core->duty;
	if (!core->ops->get_duty_cycle) {
		if (core->parent && (core->flags & CLK_DUTY_CYCLE_PARENT)) {
			int ret = core_update_duty_cycle(core->parent);
			*duty = core->parent->duty;
			return ret;
		}
		*duty = {1, 2};
		return 0;
	}
	int ret = core->ops->get_duty_cycle(core->hw, duty);
	if (ret || !duty->den || duty->num > duty->den) {
		*duty = {1, 2};
		return ret ? ret : -EINVAL;
	}
	return 0;
}

} // namespace clkcore

using namespace clkcore;

namespace {

int core_set_duty_cycle(struct clk_core *core, struct clk_duty *duty)
{
	if (core->protect_count)
		return -EBUSY;
	note_clk_set_duty_cycle(core, duty);
	if (!core->ops->set_duty_cycle) {
		// A clock that only passes its parent's signal on takes the
		// parent's duty cycle, whatever became of the request there.
		if (!core->parent || !(core->flags & (CLK_DUTY_CYCLE_PARENT | CLK_SET_RATE_PARENT)))
			return 0;
		int ret = core_set_duty_cycle(core->parent, duty);
		core->duty = core->parent->duty;
		return ret;
	}
	int ret = core->ops->set_duty_cycle(core->hw, duty);
	if (!ret)
		core->duty = *duty;
	note_clk_set_duty_cycle_complete(core, duty);
	return ret;
}

} // namespace

extern "C" {

int clk_set_phase(struct clk *clk, int degrees)
{
	if (!clk)
		return 0;
	degrees %= 360;
	if (degrees < 0)
		degrees += 360;
	prepare_guard lock;
	clk_claim_lift(clk);
	struct clk_core *core = clk->core;
	int ret;
	if (core->protect_count) {
		ret = -EBUSY;
	} else {
		note_clk_set_phase(core, degrees);
		ret = core->ops->set_phase ? core->ops->set_phase(core->hw, degrees) : -EINVAL;
		if (!ret)
			core->phase = degrees;
		note_clk_set_phase_complete(core, degrees);
	}
	clk_claim_restore(clk);
	return ret;
}

int clk_get_phase(struct clk *clk)
{
	if (!clk)
		return 0;
	prepare_guard lock;
	return core_get_phase(clk->core);
}

int clk_set_duty_cycle(struct clk *clk, unsigned int num, unsigned int den)
{
	if (!clk)
		return 0;
	if (!den || num > den)
		return -EINVAL;
	struct clk_duty duty = {num, den};
	prepare_guard lock;
	clk_claim_lift(clk);
	int ret = core_set_duty_cycle(clk->core, &duty);
	clk_claim_restore(clk);
	return ret;
}

int clk_get_scaled_duty_cycle(struct clk *clk, unsigned int scale)
{
	if (!clk)
		return 0;
	prepare_guard lock;
	struct clk_core *core = clk->core;
	int ret = core_update_duty_cycle(core);
	if (ret)
		return ret;
	// scale * num / den without overflowing the word.
	unsigned int num = core->duty.num, den = core->duty.den;
	return static_cast<int>((scale / den) * num + ((scale % den) * num) / den);
}

} // extern "C"
