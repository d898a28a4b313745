// The SoC's two interrupt controllers.
//
// Main controller: one bank of 32 inputs per 0x10 bytes (Kirkwood two banks,
// Orion5x one).  Cause is the live level of each input (read-only: a device's
// line drops when the device is serviced, there is nothing to acknowledge);
// mask bit n set enables input n.  The processor's IRQ input is the OR over
// banks of (cause & mask).  +0x08/+0x0c (FIQ and endpoint masks) are stored.
//
// Bridge controller: inputs are edges latched in cause (write 0 to clear,
// 1 leaves the bit), enabled by mask; its output, OR(cause & mask), is one
// input of the main controller.  Inputs here: timer 0 bit 1, timer 1 bit 2.
#pragma once

#include "device.h"

#include <array>
#include <functional>

namespace sim {

class MainIntc final : public RegisterDevice, public IrqSink {
public:
    static constexpr unsigned max_banks = 2;

    MainIntc(unsigned banks, Trace &trace) : banks_(banks), trace_(trace)
    {
    }
    const char *name() const override
    {
        return "main-intc";
    }

    void set_input(unsigned n, bool level) override;
    bool reaches_cpu(unsigned n) const override
    {
        return n / 32 < banks_ && ((mask_[n / 32] >> (n % 32)) & 1);
    }
    // Called with the new level whenever the output may have changed.
    void on_output(std::function<void(bool)> fn)
    {
        out_ = std::move(fn);
    }
    bool output() const
    {
        return level_;
    }

    uint32_t cause(unsigned bank) const
    {
        return bank < banks_ ? cause_[bank] : 0;
    }
    uint32_t mask(unsigned bank) const
    {
        return bank < banks_ ? mask_[bank] : 0;
    }
    unsigned banks() const
    {
        return banks_;
    }

protected:
    uint32_t read_reg(uint32_t off) override;
    void write_reg(uint32_t off, uint32_t value, uint32_t wmask) override;

private:
    void update();

    unsigned banks_;
    Trace &trace_;
    std::array<uint32_t, max_banks> cause_{};
    std::array<uint32_t, max_banks> mask_{};
    std::array<uint32_t, max_banks> fiq_mask_{};
    std::array<uint32_t, max_banks> ep_mask_{};
    bool level_ = false;
    std::function<void(bool)> out_;
};

class BridgeIntc final : public RegisterDevice, public IrqSink {
public:
    BridgeIntc(IrqLine out, Trace &trace) : out_(out), trace_(trace)
    {
    }
    const char *name() const override
    {
        return "bridge-intc";
    }

    // A rising level latches the cause bit.
    void set_input(unsigned n, bool level) override;
    bool reaches_cpu(unsigned n) const override
    {
        return ((mask_ >> n) & 1) && out_.reaches_cpu();
    }
    uint32_t cause() const
    {
        return cause_;
    }
    uint32_t mask() const
    {
        return mask_;
    }

protected:
    uint32_t read_reg(uint32_t off) override;
    void write_reg(uint32_t off, uint32_t value, uint32_t wmask) override;

private:
    void update();

    IrqLine out_;
    Trace &trace_;
    uint32_t cause_ = 0;
    uint32_t mask_ = 0;
    uint32_t inputs_ = 0;
};

} // namespace sim
