// Test support for the core: a Bus over a std::vector RAM with one device
// window and aborting holes, and a fixture that loads code and steps the core.
#pragma once

#include "sim/cpu.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

namespace simtest {

// RAM at [0, ram.size()) except an aborting hole; a device window at
// dev_base answering reads with dev_value and recording writes; every other
// address aborts.
struct TestBus : sim::Bus {
    std::vector<uint8_t> ram;
    uint32_t hole_base = 0x3ff000, hole_size = 0x1000;
    uint32_t dev_base = 0xf1000000, dev_size = 0x100000, dev_value = 0x12345678;
    std::vector<std::pair<uint32_t, uint32_t>> dev_writes;
    unsigned bus_reads = 0;

    explicit TestBus(size_t size) : ram(size)
    {
    }
    bool in_ram(uint32_t a, unsigned n) const
    {
        return uint64_t(a) + n <= ram.size() && !(a >= hole_base && a - hole_base < hole_size);
    }
    bool in_dev(uint32_t a) const
    {
        return a >= dev_base && a - dev_base < dev_size;
    }

    sim::BusStatus read(uint32_t addr, unsigned size, uint32_t &value) override;
    sim::BusStatus write(uint32_t addr, unsigned size, uint32_t value) override;
    uint8_t *ram_page(uint32_t addr) override;
};

class CpuTest : public ::testing::Test {
public:
    TestBus bus{4u << 20};
    sim::CpuConfig cfg;
    std::unique_ptr<sim::Cpu> cpu;

    void SetUp() override
    {
        cpu = sim::Cpu::create(bus, cfg);
    }
    void recreate()
    {
        cpu = sim::Cpu::create(bus, cfg);
    }

    void put32(uint32_t a, uint32_t v)
    {
        std::memcpy(&bus.ram[a], &v, 4);
    }
    void put16(uint32_t a, uint16_t v)
    {
        std::memcpy(&bus.ram[a], &v, 2);
    }
    uint32_t get32(uint32_t a) const
    {
        uint32_t v;
        std::memcpy(&v, &bus.ram[a], 4);
        return v;
    }
    void code(uint32_t a, std::initializer_list<uint32_t> insns)
    {
        for (uint32_t i : insns) {
            put32(a, i);
            a += 4;
        }
    }
    void thumb_code(uint32_t a, std::initializer_list<uint16_t> insns)
    {
        for (uint16_t i : insns) {
            put16(a, i);
            a += 2;
        }
    }
    // Starts execution at pc in the given mode (ARM state unless thumb).
    void start(uint32_t pc, uint32_t cpsr = 0xd3)
    {
        cpu->set_cpsr(cpsr);
        cpu->set_reg(15, pc);
    }
    sim::StopReason step(uint64_t n = 1)
    {
        return cpu->run(cpu->cycles() + n);
    }

    // CP15 access by running one MRC/MCR in SVC mode at SCRATCH (which every
    // test page table maps flat); the rest of the state is put back.
    static constexpr uint32_t SCRATCH = 0x800;
    uint32_t run_at_scratch(uint32_t insn, uint32_t r0)
    {
        uint32_t cpsr = cpu->cpsr(), pc = cpu->reg(15);
        cpu->set_cpsr(0xd3);
        uint32_t save = cpu->reg(0);
        put32(SCRATCH, insn);
        cpu->set_reg(0, r0);
        cpu->set_reg(15, SCRATCH);
        step();
        EXPECT_EQ(cpu->reg(15), SCRATCH + 4) << "CP15 access trapped";
        uint32_t out = cpu->reg(0);
        cpu->set_reg(0, save);
        cpu->set_cpsr(cpsr);
        cpu->set_reg(15, pc);
        return out;
    }
    void cp15_write(unsigned opc1, unsigned crn, unsigned crm, unsigned opc2, uint32_t v);
    uint32_t cp15_read(unsigned opc1, unsigned crn, unsigned crm, unsigned opc2);
    // MMU on with the table at ttbr, the given DACR and extra control bits.
    void mmu_on(uint32_t ttbr, uint32_t dacr, uint32_t extra_cr = 0)
    {
        cp15_write(0, 2, 0, 0, ttbr);
        cp15_write(0, 3, 0, 0, dacr);
        cp15_write(0, 1, 0, 0, cp15_read(0, 1, 0, 0) | 1 | extra_cr);
    }
};

// Encoders for the few instructions tests build often.
namespace enc {
constexpr uint32_t AL = 0xe0000000;
constexpr uint32_t mov_imm(unsigned rd, uint32_t imm8)
{
    return AL | 0x03a00000 | (rd << 12) | imm8;
}
constexpr uint32_t ldr_imm(unsigned rd, unsigned rn, uint32_t off)
{
    return AL | 0x05900000 | (rn << 16) | (rd << 12) | off;
}
constexpr uint32_t str_imm(unsigned rd, unsigned rn, uint32_t off)
{
    return AL | 0x05800000 | (rn << 16) | (rd << 12) | off;
}
constexpr uint32_t mcr15(unsigned opc1, unsigned rd, unsigned crn, unsigned crm, unsigned opc2)
{
    return AL | 0x0e000f10 | (opc1 << 21) | (crn << 16) | (rd << 12) | (opc2 << 5) | crm;
}
constexpr uint32_t mrc15(unsigned opc1, unsigned rd, unsigned crn, unsigned crm, unsigned opc2)
{
    return mcr15(opc1, rd, crn, crm, opc2) | (1u << 20);
}
} // namespace enc

inline void CpuTest::cp15_write(unsigned opc1, unsigned crn, unsigned crm, unsigned opc2, uint32_t v)
{
    run_at_scratch(enc::mcr15(opc1, 0, crn, crm, opc2), v);
}
inline uint32_t CpuTest::cp15_read(unsigned opc1, unsigned crn, unsigned crm, unsigned opc2)
{
    return run_at_scratch(enc::mrc15(opc1, 0, crn, crm, opc2), 0);
}

namespace enc {
constexpr uint32_t NOP = 0xe1a00000;    // mov r0, r0
constexpr uint32_t B_SELF = 0xeafffffe; // b .
constexpr uint32_t SWI0 = 0xef000000;
constexpr uint32_t MOVS_PC_LR = 0xe1b0f00e;
constexpr uint32_t SUBS_PC_LR_4 = 0xe25ef004;
constexpr uint32_t SUBS_PC_LR_8 = 0xe25ef008;
} // namespace enc

} // namespace simtest
