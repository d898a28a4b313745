// A stand-in for the processor core in board tests: it executes nothing,
// only moves its cycle count, and lets a test script what each run() does
// (touch the bus, wait for an interrupt, fault).
#pragma once

#include "sim/cpu.h"

#include <functional>

namespace simtest {

class FakeCpu final : public sim::Cpu {
public:
    explicit FakeCpu(sim::Bus &bus) : bus_(bus)
    {
    }

    // Called by run(); the default runs to the limit.
    std::function<sim::StopReason(FakeCpu &, uint64_t limit)> on_run;

    void reset() override
    {
        cycles_ = 0;
        cpsr_ = 0xd3;
    }
    sim::StopReason run(uint64_t limit) override
    {
        runs++;
        stop_ = false;
        if (on_run)
            return on_run(*this, limit);
        cycles_ = limit;
        return sim::StopReason::limit;
    }
    uint64_t cycles() const override
    {
        return cycles_;
    }
    void skip_to(uint64_t c) override
    {
        cycles_ = c;
        skips++;
    }
    void wake() override
    {
        wakes++;
    }
    void request_stop() override
    {
        stop_ = true;
    }
    void set_irq(bool l) override
    {
        irq = l;
    }
    void set_fiq(bool l) override
    {
        fiq = l;
    }
    uint32_t reg(unsigned n) const override
    {
        return r[n];
    }
    void set_reg(unsigned n, uint32_t v) override
    {
        r[n] = v;
    }
    uint32_t cpsr() const override
    {
        return cpsr_;
    }
    void set_cpsr(uint32_t v) override
    {
        cpsr_ = v;
    }
    bool translate(uint32_t va, uint32_t &pa) override
    {
        pa = va;
        return true;
    }
    bool code_sync_fault(uint32_t &pc, uint32_t &pa) const override
    {
        pc = sync_pc;
        pa = sync_pa;
        return sync_fault;
    }
    std::vector<std::string> recent_instructions() const override
    {
        return {};
    }
    std::string dump() const override
    {
        return {};
    }

    sim::Bus &bus()
    {
        return bus_;
    }
    void set_cycles(uint64_t c)
    {
        cycles_ = c;
    }
    bool stop_requested() const
    {
        return stop_;
    }

    bool irq = false, fiq = false;
    bool sync_fault = false; // what code_sync_fault reports
    uint32_t sync_pc = 0, sync_pa = 0;
    unsigned runs = 0, skips = 0, wakes = 0;
    uint32_t r[16] = {};

private:
    sim::Bus &bus_;
    uint64_t cycles_ = 0;
    uint32_t cpsr_ = 0xd3;
    bool stop_ = false;
};

} // namespace simtest
