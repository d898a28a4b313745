// An XOR DMA engine: two register blocks (low: configuration, activation,
// interrupt cause and mask, errors; high: descriptor pointers, address
// decoding windows) and two channels walking chains of 64-byte descriptors
// in RAM.
//
// Low block (channel c):  0x10+4c configuration (bits 2:0 mode: 0 XOR with
//   the sources enabled in the descriptor, 7 operation from the descriptor),
//   0x20+4c activation (write 1: start at next-descriptor; bits 5:4 state,
//   1 = active), 0x30 cause (16 bits per channel, W0C), 0x40 mask,
//   0x50 error cause, 0x60 error address.
// High block: 0x00+4c next descriptor, 0x10+4c current descriptor, window
//   registers 0x40-0xa4 (stored; decoding is not enforced).
// Descriptor: +0 status (bit 31 engine-owned, bit 30 done), +8 command
//   (bit 31 interrupt at end, bits 7:0 source enables, bits 31:24 op code in
//   descriptor mode: 0 XOR, 2 copy), +0xc next, +0x10 byte count, +0x14
//   destination, +0x18.. sources 0-7.
//
// A chain runs to its end at the moment of activation: each descriptor gets
// bit 30 and loses bit 31, raises cause bit 0 when it asks for an interrupt;
// the end of the chain raises bit 1, leaves the current-descriptor register
// at the last descriptor and the channel idle.  An address outside RAM stops
// the chain with the address-decode error (cause bit 4) and the error
// address.  Each channel's interrupt output is (its cause & its mask).
#pragma once

#include "device.h"

#include <array>
#include <functional>

namespace sim {

class Machine;

class XorEngine {
public:
    XorEngine(const char *name, Machine &m, IrqLine ch0, IrqLine ch1, Trace &trace);
    Device &low()
    {
        return low_;
    }
    Device &high()
    {
        return high_;
    }
    uint64_t bytes_moved() const
    {
        return bytes_;
    }

private:
    struct Block final : RegisterDevice {
        Block(XorEngine &e, bool high) : e(e), high(high)
        {
        }
        const char *name() const override
        {
            return e.name_;
        }
        uint32_t read_reg(uint32_t off) override
        {
            return e.read(high, off);
        }
        void write_reg(uint32_t off, uint32_t v, uint32_t mask) override
        {
            e.write(high, off, v, mask);
        }
        XorEngine &e;
        bool high;
    };

    uint32_t read(bool high, uint32_t off);
    void write(bool high, uint32_t off, uint32_t value, uint32_t mask);
    void activate(unsigned c);
    bool run_descriptor(unsigned c, uint32_t addr, uint32_t &next);
    void error(unsigned c, uint32_t addr);
    void update();

    const char *name_;
    Machine &m_;
    std::array<IrqLine, 2> irq_;
    Trace &trace_;
    Block low_{*this, false}, high_{*this, true};
    std::array<uint32_t, 2> config_{}, next_{}, current_{};
    uint32_t cause_ = 0, mask_ = 0, err_cause_ = 0, err_addr_ = 0;
    std::array<uint32_t, 0x30> windows_{}; // high block 0x40..0xfc, stored
    uint64_t bytes_ = 0;
};

} // namespace sim
