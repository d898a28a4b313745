// A bank of up to 32 GPIO lines (+0x10100 bank 0, +0x10140 bank 1).
//
//   +0x00 data out            +0x10 data in (read-only): pin level XOR polarity
//   +0x04 out enable, 1 = input (driver off), 0 = output
//   +0x08 blink enable        +0x14 edge cause, write 0 to clear
//   +0x0c data-in polarity    +0x18 edge mask, +0x1c level mask
//
// A pin driven as an output has the driven level; an input pin has the level
// the outside world applies (set_input, 0 by default).  An edge cause bit
// latches when a line's data-in goes 0 -> 1 after polarity, whatever made it
// change (the pin, or a polarity write); a polarity write that makes data-in
// fall latches nothing.  Each group of 8 lines has one interrupt output:
// any line of the group with (data-in & level mask) | (edge cause & edge mask).
// Outside observers (power-off, LEDs, the GPIO log, tests) see every change
// of a pin's level, each in the order it was added.
#pragma once

#include "device.h"

#include <functional>
#include <vector>

namespace sim {

class Gpio final : public RegisterDevice {
public:
    // groups: interrupt outputs, one per 8 lines, in line order.
    Gpio(const char *name, unsigned lines, std::vector<IrqLine> groups, Trace &trace);
    const char *name() const override
    {
        return name_;
    }

    // The level the outside world applies to a line (used while it is an input).
    void set_input(unsigned line, bool level);
    // The level on the pin now (driven level for outputs).
    bool pin(unsigned line) const
    {
        return pins() >> line & 1;
    }
    bool is_output(unsigned line) const
    {
        return !(out_enable_ >> line & 1);
    }
    // Adds an observer, called with (line, new level) whenever a pin changes.
    void on_pin_change(std::function<void(unsigned, bool)> fn)
    {
        watchers_.push_back(std::move(fn));
    }

protected:
    uint32_t read_reg(uint32_t off) override;
    void write_reg(uint32_t off, uint32_t value, uint32_t mask) override;

private:
    uint32_t pins() const
    {
        return ((data_out_ & ~out_enable_) | (ext_ & out_enable_)) & valid_;
    }
    uint32_t data_in() const
    {
        return (pins() ^ polarity_) & valid_;
    }
    // Re-evaluates edges, observers and interrupt outputs after a change.
    void changed(uint32_t old_pins, uint32_t old_in);

    const char *name_;
    uint32_t valid_;
    std::vector<IrqLine> groups_;
    Trace &trace_;
    uint32_t data_out_ = 0, out_enable_ = 0xffffffff, blink_ = 0, polarity_ = 0;
    uint32_t cause_ = 0, edge_mask_ = 0, level_mask_ = 0;
    uint32_t ext_ = 0;
    std::vector<std::function<void(unsigned, bool)>> watchers_;
};

} // namespace sim
