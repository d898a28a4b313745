// The test real-time clock: see test_rtc.h.
#include "test_rtc.h"

namespace sim {

TestRtc::TestRtc(EventQueue &eq, uint64_t cpu_hz, std::function<uint64_t()> now, IrqLine irq, uint64_t start_secs,
                 Trace &trace)
    : eq_(eq), cpu_hz_(cpu_hz), now_(std::move(now)), irq_(irq), trace_(trace), base_secs_(start_secs),
      base_cycle_(now_())
{
    slot_ = eq_.add_slot(
        [this](uint64_t) {
            status_ |= 1;
            update_irq();
        },
        [this] { return (control_ & 1) && irq_.reaches_cpu(); });
}

uint64_t TestRtc::seconds() const
{
    return base_secs_ + (now_() - base_cycle_) / cpu_hz_;
}

void TestRtc::update_irq()
{
    irq_.set(irq_level());
}

// Arms the match for the cycle at which the counter reaches the alarm.
void TestRtc::rearm()
{
    uint64_t secs = seconds();
    if (alarm_ <= secs) {
        eq_.disarm(slot_);
        return;
    }
    uint64_t delta = alarm_ - base_secs_;
    if (delta > (UINT64_MAX - base_cycle_) / cpu_hz_) {
        eq_.disarm(slot_);
        return;
    }
    eq_.arm(slot_, base_cycle_ + delta * cpu_hz_);
}

uint32_t TestRtc::read_reg(uint32_t off)
{
    switch (off) {
    case 0x00:
        latched_ = seconds();
        return static_cast<uint32_t>(latched_);
    case 0x04:
        return static_cast<uint32_t>(latched_ >> 32);
    case 0x08:
        return static_cast<uint32_t>(alarm_);
    case 0x0c:
        return static_cast<uint32_t>(alarm_ >> 32);
    case 0x10:
        return control_;
    case 0x14:
        return status_;
    default:
        trace_.log("test-rtc: read of undecoded offset 0x%x", off);
        return 0;
    }
}

void TestRtc::write_reg(uint32_t off, uint32_t value, uint32_t mask)
{
    auto merge = [value, mask](uint32_t old) { return (old & ~mask) | (value & mask); };
    switch (off) {
    case 0x00:
        staged_low_ = merge(staged_low_);
        return;
    case 0x04: {
        uint32_t high = merge(static_cast<uint32_t>(seconds() >> 32));
        base_secs_ = (uint64_t(high) << 32) | staged_low_;
        base_cycle_ = now_();
        rearm();
        return;
    }
    case 0x08:
        alarm_ = (alarm_ & ~uint64_t(0xffffffff)) | merge(static_cast<uint32_t>(alarm_));
        rearm();
        return;
    case 0x0c:
        alarm_ = (alarm_ & 0xffffffff) | (uint64_t(merge(static_cast<uint32_t>(alarm_ >> 32))) << 32);
        rearm();
        return;
    case 0x10:
        control_ = merge(control_) & 1;
        update_irq();
        return;
    case 0x14:
        status_ &= ~(value & mask & 1);
        update_irq();
        return;
    default:
        trace_.log("test-rtc: write of undecoded offset 0x%x", off);
    }
}

} // namespace sim
