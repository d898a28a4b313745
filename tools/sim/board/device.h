// What every device model of the board is: a block of memory-mapped
// registers, optionally driving interrupt inputs, reporting what it does not
// model to the trace.
//
// Layers: Machine (bus decode) -> AddressMap -> Device::read/write with the
// offset inside the block.  Devices built from 32-bit registers derive from
// RegisterDevice, which turns byte and half-word accesses into lane masks so
// that a narrow write never disturbs the other bytes of a register (a W0C
// cause register must not see zeros in lanes the CPU did not write).
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace sim {

// Diagnostics about the simulated hardware: undecoded registers, unmodelled
// features.  Off unless --trace; tests capture it through the sink.
class Trace {
public:
    bool enabled() const
    {
        return enabled_;
    }
    void enable(bool on)
    {
        enabled_ = on;
    }
    void set_sink(std::function<void(const std::string &)> sink)
    {
        sink_ = std::move(sink);
    }

    template <class... A>
    void log(const char *fmt, A... args)
    {
        if (!enabled_)
            return;
        char buf[256];
        std::snprintf(buf, sizeof buf, fmt, args...);
        if (sink_)
            sink_(buf);
        else
            std::fprintf(stderr, "ovrin-sim: trace: %s\n", buf);
    }

private:
    bool enabled_ = false;
    std::function<void(const std::string &)> sink_;
};

class Device {
public:
    virtual ~Device() = default;
    virtual const char *name() const = 0;
    // off is the byte offset inside the block, aligned to size (1, 2 or 4).
    virtual uint32_t read(uint32_t off, unsigned size) = 0;
    virtual void write(uint32_t off, unsigned size, uint32_t value) = 0;
};

constexpr uint32_t size_mask(unsigned size)
{
    return size >= 4 ? 0xffffffffu : (1u << (size * 8)) - 1;
}

class RegisterDevice : public Device {
public:
    uint32_t read(uint32_t off, unsigned size) final
    {
        uint32_t word = read_reg(off & ~3u);
        return (word >> ((off & 3) * 8)) & size_mask(size);
    }
    void write(uint32_t off, unsigned size, uint32_t value) final
    {
        unsigned shift = (off & 3) * 8;
        write_reg(off & ~3u, (value & size_mask(size)) << shift, size_mask(size) << shift);
    }

protected:
    // off is word aligned; mask has the bits of the bytes the CPU wrote.
    virtual uint32_t read_reg(uint32_t off) = 0;
    virtual void write_reg(uint32_t off, uint32_t value, uint32_t mask) = 0;
};

// Something with numbered interrupt inputs (an interrupt controller).
class IrqSink {
public:
    virtual ~IrqSink() = default;
    virtual void set_input(unsigned n, bool level) = 0;
    // Whether a level raised at input n would reach the processor's
    // interrupt input with the masks as they are now.
    virtual bool reaches_cpu(unsigned n) const
    {
        (void)n;
        return true;
    }
};

// A device's interrupt output wired to one input of a controller.
struct IrqLine {
    IrqSink *sink = nullptr;
    unsigned input = 0;

    void set(bool level) const
    {
        if (sink)
            sink->set_input(input, level);
    }
    void pulse() const
    {
        set(true);
        set(false);
    }
    bool reaches_cpu() const
    {
        return sink && sink->reaches_cpu(input);
    }
};

} // namespace sim
