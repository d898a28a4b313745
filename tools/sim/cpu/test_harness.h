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

// RAM at [0, ram.size()); a device window at dev_base answering reads with
// dev_value and recording writes; every other address aborts.
struct TestBus : sim::Bus {
    std::vector<uint8_t> ram;
    uint32_t dev_base = 0xf1000000, dev_size = 0x100000, dev_value = 0x12345678;
    std::vector<std::pair<uint32_t, uint32_t>> dev_writes;
    unsigned bus_reads = 0;

    explicit TestBus(size_t size) : ram(size) {}
    bool in_ram(uint32_t a, unsigned n) const { return uint64_t(a) + n <= ram.size(); }
    bool in_dev(uint32_t a) const { return a >= dev_base && a - dev_base < dev_size; }

    sim::BusStatus read(uint32_t addr, unsigned size, uint32_t &value) override;
    sim::BusStatus write(uint32_t addr, unsigned size, uint32_t value) override;
    uint8_t *ram_page(uint32_t addr) override;
};

class CpuTest : public ::testing::Test {
protected:
    TestBus bus{4u << 20};
    sim::CpuConfig cfg;
    std::unique_ptr<sim::Cpu> cpu;

    void SetUp() override { cpu = sim::Cpu::create(bus, cfg); }
    void recreate() { cpu = sim::Cpu::create(bus, cfg); }

    void put32(uint32_t a, uint32_t v) { std::memcpy(&bus.ram[a], &v, 4); }
    void put16(uint32_t a, uint16_t v) { std::memcpy(&bus.ram[a], &v, 2); }
    uint32_t get32(uint32_t a) const { uint32_t v; std::memcpy(&v, &bus.ram[a], 4); return v; }
    void code(uint32_t a, std::initializer_list<uint32_t> insns) {
        for (uint32_t i : insns) { put32(a, i); a += 4; }
    }
    void thumb_code(uint32_t a, std::initializer_list<uint16_t> insns) {
        for (uint16_t i : insns) { put16(a, i); a += 2; }
    }
    // Starts execution at pc in the given mode (ARM state unless thumb).
    void start(uint32_t pc, uint32_t cpsr = 0xd3) {
        cpu->set_cpsr(cpsr);
        cpu->set_reg(15, pc);
    }
    sim::StopReason step(uint64_t n = 1) { return cpu->run(cpu->cycles() + n); }
};

// Encoders for the few instructions tests build often.
namespace enc {
constexpr uint32_t AL = 0xe0000000;
constexpr uint32_t mov_imm(unsigned rd, uint32_t imm8) { return AL | 0x03a00000 | (rd << 12) | imm8; }
constexpr uint32_t ldr_imm(unsigned rd, unsigned rn, uint32_t off) {
    return AL | 0x05900000 | (rn << 16) | (rd << 12) | off;
}
constexpr uint32_t str_imm(unsigned rd, unsigned rn, uint32_t off) {
    return AL | 0x05800000 | (rn << 16) | (rd << 12) | off;
}
constexpr uint32_t mcr15(unsigned opc1, unsigned rd, unsigned crn, unsigned crm, unsigned opc2) {
    return AL | 0x0e000f10 | (opc1 << 21) | (crn << 16) | (rd << 12) | (opc2 << 5) | crm;
}
constexpr uint32_t mrc15(unsigned opc1, unsigned rd, unsigned crn, unsigned crm, unsigned opc2) {
    return mcr15(opc1, rd, crn, crm, opc2) | (1u << 20);
}
constexpr uint32_t NOP = 0xe1a00000;          // mov r0, r0
constexpr uint32_t B_SELF = 0xeafffffe;       // b .
constexpr uint32_t SWI0 = 0xef000000;
constexpr uint32_t MOVS_PC_LR = 0xe1b0f00e;
constexpr uint32_t SUBS_PC_LR_4 = 0xe25ef004;
constexpr uint32_t SUBS_PC_LR_8 = 0xe25ef008;
} // namespace enc

} // namespace simtest
