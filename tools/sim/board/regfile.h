// Plain register blocks: registers that the kernel programs and reads back
// but whose values drive nothing else in the simulation (MBus windows, clock
// gating, CPU configuration, SDRAM operation, L2 configuration, the
// sample-at-reset straps, the DRAM chip-select description).
//
// Each register has a reset value and a mask of writable bits; a write to a
// read-only bit, or any access to an offset the block does not list, is
// reported to the trace.  A hook sees every write (after it is stored).
#pragma once

#include "device.h"

#include <functional>
#include <string>
#include <vector>

namespace sim {

class RegisterFile final : public RegisterDevice {
public:
    struct Reg {
        uint32_t off;
        uint32_t value;    // reset value
        uint32_t writable; // bits the CPU may change
        const char *what;
    };

    RegisterFile(std::string name, std::vector<Reg> regs, Trace &trace)
        : name_(std::move(name)), regs_(std::move(regs)), trace_(trace)
    {
    }
    const char *name() const override
    {
        return name_.c_str();
    }

    // Value of the register at off (0 when not listed).
    uint32_t get(uint32_t off) const;
    // Sets a register as the hardware would (ignores the writable mask).
    void set(uint32_t off, uint32_t value);
    void on_write(std::function<void(uint32_t off, uint32_t value)> fn)
    {
        hook_ = std::move(fn);
    }

protected:
    uint32_t read_reg(uint32_t off) override;
    void write_reg(uint32_t off, uint32_t value, uint32_t mask) override;

private:
    Reg *find(uint32_t off);

    std::string name_;
    std::vector<Reg> regs_;
    Trace &trace_;
    std::function<void(uint32_t, uint32_t)> hook_;
};

} // namespace sim
