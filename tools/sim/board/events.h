// The board's event queue: every timed thing on the board (timer expiry,
// serial receive pacing) is a slot armed for a CPU cycle.
//
// Time is the processor's instruction count (one instruction = one cycle at
// the configured CPU clock), so the queue is deterministic: two runs with the
// same inputs fire the same events at the same cycles.  Slots fire in cycle
// order, ties broken by the order the slots were created.  The number of
// slots is small (one or two per device), so a linear scan beats a heap.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

namespace sim {

inline constexpr uint64_t never = std::numeric_limits<uint64_t>::max();

class EventQueue {
public:
    using Handler = std::function<void(uint64_t now)>;
    using Slot = unsigned;

    // may_wake says whether firing the slot now could raise the processor's
    // interrupt input (absent: it could).
    Slot add_slot(Handler fn, std::function<bool()> may_wake = nullptr)
    {
        slots_.push_back({std::move(fn), never, std::move(may_wake)});
        return static_cast<Slot>(slots_.size() - 1);
    }

    // Whether any armed slot could still raise the processor's interrupt
    // input: when none can, a processor waiting for an interrupt waits for
    // ever.
    bool may_wake_cpu() const
    {
        for (const auto &e : slots_)
            if (e.when != never && (!e.may_wake || e.may_wake()))
                return true;
        return false;
    }

    // Arms (or re-arms) a slot.  Arming earlier than the cycle the processor
    // is currently allowed to run to tells the board to cut the slice short.
    void arm(Slot s, uint64_t cycle)
    {
        slots_[s].when = cycle;
        if (cycle < horizon_ && on_earlier_)
            on_earlier_(cycle);
    }
    void disarm(Slot s)
    {
        slots_[s].when = never;
    }
    bool armed(Slot s) const
    {
        return slots_[s].when != never;
    }
    uint64_t when(Slot s) const
    {
        return slots_[s].when;
    }

    uint64_t next() const
    {
        uint64_t n = never;
        for (const auto &e : slots_)
            if (e.when < n)
                n = e.when;
        return n;
    }

    // Fires every slot due at or before now, earliest first.  A handler may
    // re-arm its own or another slot; one armed at or before now fires in the
    // same call.
    void run_due(uint64_t now)
    {
        for (;;) {
            Slot best = 0;
            uint64_t t = never;
            for (Slot i = 0; i < slots_.size(); i++)
                if (slots_[i].when < t) {
                    t = slots_[i].when;
                    best = i;
                }
            if (t > now)
                return;
            slots_[best].when = never;
            slots_[best].fn(t);
        }
    }

    // The cycle up to which the processor may currently run; arming a slot
    // before it calls the notifier (the board then stops the slice).
    void set_horizon(uint64_t h)
    {
        horizon_ = h;
    }
    void on_earlier(std::function<void(uint64_t)> fn)
    {
        on_earlier_ = std::move(fn);
    }

private:
    struct Entry {
        Handler fn;
        uint64_t when;
        std::function<bool()> may_wake;
    };
    std::vector<Entry> slots_;
    uint64_t horizon_ = 0;
    std::function<void(uint64_t)> on_earlier_;
};

// Conversion between processor cycles and ticks of a slower clock (TCLK),
// exact in integer arithmetic so that no rounding drifts over a long run.
// The ratio is kept reduced; while the product fits in 64 bits (the first
// minutes of a run on every board) no 128-bit division is needed.
class ClockRatio {
public:
    constexpr ClockRatio(uint64_t cpu_hz, uint64_t dev_hz)
        : cpu_hz_(cpu_hz), dev_hz_(dev_hz), num_(dev_hz / gcd(dev_hz, cpu_hz)), den_(cpu_hz / gcd(dev_hz, cpu_hz))
    {
    }

    // Ticks completed by the end of the given cycle count: floor(c * dev / cpu).
    constexpr uint64_t ticks_at(uint64_t cycle) const
    {
        if (cycle <= std::numeric_limits<uint64_t>::max() / num_)
            return cycle * num_ / den_;
        return static_cast<uint64_t>(static_cast<unsigned __int128>(cycle) * num_ / den_);
    }
    // The first cycle at which tick n has happened: ceil(n * cpu / dev).
    constexpr uint64_t cycle_of(uint64_t tick) const
    {
        if (tick <= (std::numeric_limits<uint64_t>::max() - num_) / den_)
            return (tick * den_ + num_ - 1) / num_;
        unsigned __int128 p = static_cast<unsigned __int128>(tick) * den_;
        return static_cast<uint64_t>((p + num_ - 1) / num_);
    }
    constexpr uint64_t cpu_hz() const
    {
        return cpu_hz_;
    }
    constexpr uint64_t dev_hz() const
    {
        return dev_hz_;
    }

private:
    static constexpr uint64_t gcd(uint64_t a, uint64_t b)
    {
        return b ? gcd(b, a % b) : a;
    }

    uint64_t cpu_hz_;
    uint64_t dev_hz_;
    uint64_t num_, den_; // dev / cpu, reduced
};

} // namespace sim
