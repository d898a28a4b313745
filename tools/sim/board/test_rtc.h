// The test real-time clock (not on the real board; only a test device tree
// describes it, "ovrin,test-rtc"): a 64-bit seconds counter that runs on
// simulated time, with one alarm.
//
//   +0x00 time low: a read latches the whole counter and gives its low word;
//         a write stages the low word
//   +0x04 time high: a read gives the high word latched by the last low
//         read; a write sets the counter to (written << 32) | staged low and
//         restarts the second from its beginning
//   +0x08/+0x0c alarm compare, low/high word (read/write)
//   +0x10 control: bit 0 alarm interrupt enable
//   +0x14 status: bit 0 the counter reached the alarm; write 1 to clear
//
// The interrupt output is the status bit while it is enabled (a level).
// The alarm matches when the counter becomes equal to it: an alarm at or
// before the current second never matches until the counter is set back.
#pragma once

#include "device.h"
#include "events.h"

#include <cstdint>
#include <functional>

namespace sim {

class TestRtc final : public RegisterDevice {
public:
    TestRtc(EventQueue &eq, uint64_t cpu_hz, std::function<uint64_t()> now, IrqLine irq, uint64_t start_secs,
            Trace &trace);
    const char *name() const override
    {
        return "test-rtc";
    }

    uint64_t seconds() const;
    bool irq_level() const
    {
        return (status_ & control_ & 1) != 0;
    }

protected:
    uint32_t read_reg(uint32_t off) override;
    void write_reg(uint32_t off, uint32_t value, uint32_t mask) override;

private:
    void rearm();
    void update_irq();

    EventQueue &eq_;
    uint64_t cpu_hz_;
    std::function<uint64_t()> now_;
    IrqLine irq_;
    Trace &trace_;
    EventQueue::Slot slot_;
    uint64_t base_secs_;
    uint64_t base_cycle_;
    uint64_t latched_ = 0;
    uint32_t staged_low_ = 0;
    uint64_t alarm_ = 0;
    uint32_t control_ = 0;
    uint32_t status_ = 0;
};

} // namespace sim
