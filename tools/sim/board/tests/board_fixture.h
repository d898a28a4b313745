// A machine without a processor, for register-level device tests: the test
// moves time by hand and accesses registers through the bus as the CPU would.
#pragma once

#include "machine.h"

#include <gtest/gtest.h>

namespace simtest {

class BoardTest : public ::testing::Test {
protected:
    void make(sim::BoardKind kind = sim::BoardKind::kirkwood, uint64_t ram = 256ull << 20)
    {
        sim::MachineConfig cfg;
        cfg.board = kind;
        cfg.ram_size = ram;
        std::string err;
        m = sim::Machine::create(cfg, err);
        ASSERT_TRUE(m) << err;
        m->trace().enable(true);
        m->trace().set_sink([this](const std::string &s) { trace += s + "\n"; });
    }
    void SetUp() override
    {
        make();
    }

    uint32_t rd(uint32_t addr, unsigned size = 4)
    {
        uint32_t v = 0xdeadbeef;
        EXPECT_EQ(m->read(addr, size, v), sim::BusStatus::ok) << std::hex << addr;
        return v;
    }
    void wr(uint32_t addr, uint32_t v, unsigned size = 4)
    {
        EXPECT_EQ(m->write(addr, size, v), sim::BusStatus::ok) << std::hex << addr;
    }

    std::unique_ptr<sim::Machine> m;
    std::string trace;
};

} // namespace simtest
