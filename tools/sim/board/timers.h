// The CPU timer block (+0x20300): two 32-bit down-counters at TCLK and the
// watchdog's registers.
//
//   +0x00 control: bit 0/1 timer 0 enable/auto-reload, bit 2/3 timer 1
//         enable/auto-reload; other bits (watchdog) are stored as written
//   +0x10/+0x14 timer 0 reload/value, +0x18/+0x1c timer 1 reload/value,
//   +0x20/+0x24 watchdog reload/value (stored, not counting)
//
// Counting convention: a value V loaded into an enabled timer reaches 0
// after V ticks; the tick that takes it to 0 raises the timer's bridge input.
// With auto-reload the next tick loads the reload value, so a periodic timer
// fires every reload+1 ticks; without it the counter stays at 0 (enable
// stays set) until software loads a new value.  A value of 0 written to an
// enabled one-shot timer raises nothing.  Timer 0 runs from reset, free,
// at 0xffffffff with auto-reload (the kernel reads its complement as a
// continuous up-count).
//
// Counters are not stepped: the value is computed from the tick count at the
// last (re)load and the current tick, and one event slot per timer is armed
// for the next expiry.
#pragma once

#include "device.h"
#include "events.h"

#include <array>
#include <functional>

namespace sim {

class Timers final : public RegisterDevice {
public:
    Timers(EventQueue &eq, ClockRatio ratio, std::function<uint64_t()> now, IrqLine t0, IrqLine t1, Trace &trace);
    const char *name() const override
    {
        return "timers";
    }

    // Value register of timer i as the CPU would read it now.
    uint32_t value(unsigned i);
    uint32_t control() const
    {
        return control_;
    }

protected:
    uint32_t read_reg(uint32_t off) override;
    void write_reg(uint32_t off, uint32_t value, uint32_t mask) override;

private:
    struct Counter {
        uint32_t reload = 0;
        uint32_t base_value = 0; // value at base_tick
        uint64_t base_tick = 0;
        uint64_t next_tick = 0; // tick of the armed expiry
        EventQueue::Slot slot = 0;
        IrqLine irq;
    };

    bool enabled(unsigned i) const
    {
        return control_ & (1u << (2 * i));
    }
    bool autoreload(unsigned i) const
    {
        return control_ & (2u << (2 * i));
    }
    uint64_t tick_now() const
    {
        return ratio_.ticks_at(now_());
    }
    uint32_t value_at(unsigned i, uint64_t tick) const;
    // Freezes the counter at the current tick (before a register change).
    void rebase(unsigned i);
    // Arms the expiry event for the first expiry strictly after `after`.
    void schedule(unsigned i, uint64_t after);
    void expire(unsigned i);

    EventQueue &eq_;
    ClockRatio ratio_;
    std::function<uint64_t()> now_;
    Trace &trace_;
    uint32_t control_ = 0;
    std::array<Counter, 2> t_{};
    uint32_t wdt_reload_ = 0;
    uint32_t wdt_value_ = 0;
};

} // namespace sim
