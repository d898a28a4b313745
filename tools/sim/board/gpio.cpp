// A bank of GPIO lines with edge and level interrupts and an outside pin view.
#include "gpio.h"

namespace sim {

Gpio::Gpio(const char *name, unsigned lines, std::vector<IrqLine> groups, Trace &trace)
    : name_(name), valid_(lines >= 32 ? 0xffffffffu : (1u << lines) - 1), groups_(std::move(groups)), trace_(trace)
{
}

void Gpio::set_input(unsigned line, bool level)
{
    if (line >= 32)
        return;
    uint32_t old_pins = pins(), old_in = data_in();
    ext_ = level ? (ext_ | 1u << line) : (ext_ & ~(1u << line));
    changed(old_pins, old_in);
}

void Gpio::changed(uint32_t old_pins, uint32_t old_in)
{
    uint32_t in = data_in();
    cause_ |= in & ~old_in;
    uint32_t now = pins();
    for (uint32_t diff = now ^ old_pins; diff; diff &= diff - 1) {
        unsigned line = static_cast<unsigned>(__builtin_ctz(diff));
        for (const auto &watch : watchers_)
            watch(line, now >> line & 1);
    }
    uint32_t active = (in & level_mask_) | (cause_ & edge_mask_);
    for (unsigned g = 0; g < groups_.size(); g++)
        groups_[g].set((active >> (8 * g)) & 0xff);
}

uint32_t Gpio::read_reg(uint32_t off)
{
    switch (off) {
    case 0x00:
        return data_out_;
    case 0x04:
        return out_enable_;
    case 0x08:
        return blink_;
    case 0x0c:
        return polarity_;
    case 0x10:
        return data_in();
    case 0x14:
        return cause_;
    case 0x18:
        return edge_mask_;
    case 0x1c:
        return level_mask_;
    default:
        trace_.log("%s: read of undecoded +0x%x", name_, off);
        return 0;
    }
}

void Gpio::write_reg(uint32_t off, uint32_t value, uint32_t mask)
{
    uint32_t old_pins = pins(), old_in = data_in();
    auto merge = [&](uint32_t &reg) { reg = (reg & ~mask) | (value & mask); };
    switch (off) {
    case 0x00:
        merge(data_out_);
        break;
    case 0x04:
        merge(out_enable_);
        break;
    case 0x08:
        merge(blink_);
        if (blink_ & value & mask)
            trace_.log("%s: blinking 0x%08x not modelled (the line keeps its level)", name_, blink_);
        break;
    case 0x0c:
        merge(polarity_);
        break;
    case 0x10:
        trace_.log("%s: write 0x%08x to read-only data in ignored", name_, value);
        return;
    case 0x14:
        cause_ &= value | ~mask;
        break;
    case 0x18:
        merge(edge_mask_);
        break;
    case 0x1c:
        merge(level_mask_);
        break;
    default:
        trace_.log("%s: write 0x%08x to undecoded +0x%x ignored", name_, value, off);
        return;
    }
    changed(old_pins, old_in);
}

} // namespace sim
