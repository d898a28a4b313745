// The CPU timer block: two down-counters at TCLK raising bridge interrupts.
#include "timers.h"

namespace sim {

Timers::Timers(EventQueue &eq, ClockRatio ratio, std::function<uint64_t()> now, IrqLine t0, IrqLine t1, Trace &trace)
    : eq_(eq), ratio_(ratio), now_(std::move(now)), trace_(trace)
{
    for (unsigned i = 0; i < 2; i++) {
        t_[i].irq = i == 0 ? t0 : t1;
        t_[i].slot = eq_.add_slot([this, i](uint64_t) { expire(i); }, [this, i] { return t_[i].irq.reaches_cpu(); });
    }
    // Timer 0 free-runs from reset.
    t_[0].reload = 0xffffffff;
    t_[0].base_value = 0xffffffff;
    t_[0].base_tick = tick_now();
    control_ = 0x3;
    schedule(0, t_[0].base_tick);
}

uint32_t Timers::value_at(unsigned i, uint64_t tick) const
{
    const Counter &c = t_[i];
    if (!enabled(i))
        return c.base_value;
    uint64_t k = tick - c.base_tick;
    if (k <= c.base_value)
        return static_cast<uint32_t>(c.base_value - k);
    if (!autoreload(i))
        return 0;
    uint64_t period = uint64_t(c.reload) + 1;
    uint64_t j = k - c.base_value - 1;
    return static_cast<uint32_t>(c.reload - j % period);
}

uint32_t Timers::value(unsigned i)
{
    return value_at(i, tick_now());
}

void Timers::rebase(unsigned i)
{
    uint64_t t = tick_now();
    t_[i].base_value = value_at(i, t);
    t_[i].base_tick = t;
}

void Timers::schedule(unsigned i, uint64_t after)
{
    const Counter &c = t_[i];
    if (!enabled(i)) {
        eq_.disarm(c.slot);
        return;
    }
    uint64_t k = after - c.base_tick;
    uint64_t v = c.base_value;
    uint64_t next;
    if (v > 0 && k < v) {
        next = c.base_tick + v;
    } else if (!autoreload(i)) {
        eq_.disarm(c.slot);
        return;
    } else {
        uint64_t period = uint64_t(c.reload) + 1;
        uint64_t n = (k >= v ? (k - v) / period : 0) + 1;
        next = c.base_tick + v + n * period;
    }
    t_[i].next_tick = next;
    eq_.arm(c.slot, ratio_.cycle_of(next));
}

void Timers::expire(unsigned i)
{
    t_[i].irq.pulse();
    schedule(i, t_[i].next_tick);
}

uint32_t Timers::read_reg(uint32_t off)
{
    switch (off) {
    case 0x00:
        return control_;
    case 0x10:
        return t_[0].reload;
    case 0x14:
        return value(0);
    case 0x18:
        return t_[1].reload;
    case 0x1c:
        return value(1);
    case 0x20:
        return wdt_reload_;
    case 0x24:
        return wdt_value_;
    default:
        trace_.log("timers: read of undecoded +0x%x", off);
        return 0;
    }
}

void Timers::write_reg(uint32_t off, uint32_t value, uint32_t mask)
{
    auto merge = [&](uint32_t old) { return (old & ~mask) | (value & mask); };
    switch (off) {
    case 0x00: {
        rebase(0);
        rebase(1);
        uint32_t now = merge(control_);
        if ((now ^ control_) & ~0xfu)
            trace_.log("timers: watchdog control bits 0x%08x stored, watchdog not modelled", now & ~0xfu);
        control_ = now;
        uint64_t t = tick_now();
        schedule(0, t);
        schedule(1, t);
        break;
    }
    case 0x10:
    case 0x18: {
        unsigned i = (off - 0x10) / 8;
        rebase(i);
        t_[i].reload = merge(t_[i].reload);
        schedule(i, tick_now());
        break;
    }
    case 0x14:
    case 0x1c: {
        unsigned i = (off - 0x14) / 8;
        rebase(i);
        t_[i].base_value = merge(t_[i].base_value);
        schedule(i, t_[i].base_tick);
        break;
    }
    case 0x20:
        wdt_reload_ = merge(wdt_reload_);
        break;
    case 0x24:
        wdt_value_ = merge(wdt_value_);
        break;
    default:
        trace_.log("timers: write 0x%08x to undecoded +0x%x ignored", value, off);
        break;
    }
}

} // namespace sim
