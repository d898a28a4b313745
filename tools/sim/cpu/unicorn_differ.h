// What the comparisons with Unicorn (ARM926 model) share: the memory they
// run in, a case a generator hands back, and the Differ, which runs one
// case in the core and in Unicorn and describes the first difference of
// the registers, the flags or the data area.
#pragma once

#include "test_harness.h"

#include <unicorn/unicorn.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace sim::cpu {
std::string disassemble_arm(uint32_t pc, uint32_t insn);
std::string disassemble_thumb(uint32_t pc, uint32_t insn);
} // namespace sim::cpu

namespace simtest {

inline constexpr uint32_t CODE = 0x1000;  // one page; each step rewrites the next slot
inline constexpr uint32_t DATA = 0x10000; // 8 KiB compared after every step
inline constexpr uint32_t DATA_SIZE = 0x2000;
inline constexpr uint32_t MID = DATA + 0x1000; // base registers point here
inline constexpr uint32_t MEM_SIZE = 0x20000;

inline const int uc_regs[16] = {UC_ARM_REG_R0,  UC_ARM_REG_R1,  UC_ARM_REG_R2,  UC_ARM_REG_R3,
                                UC_ARM_REG_R4,  UC_ARM_REG_R5,  UC_ARM_REG_R6,  UC_ARM_REG_R7,
                                UC_ARM_REG_R8,  UC_ARM_REG_R9,  UC_ARM_REG_R10, UC_ARM_REG_R11,
                                UC_ARM_REG_R12, UC_ARM_REG_R13, UC_ARM_REG_R14, UC_ARM_REG_R15};

// What a generator hands back: the instruction and register values to plant
// before it runs (base registers and offsets that keep accesses in DATA).
struct Case {
    uint32_t insn = 0;
    std::vector<std::pair<unsigned, uint32_t>> regs;
    std::vector<std::pair<uint32_t, uint32_t>> words; // memory words to plant
    std::vector<uint8_t> code;                        // several instructions instead of insn
    std::vector<uint8_t> uc_code;                     // what Unicorn runs there instead, where it differs from ARMv5
    unsigned steps = 1;                               // instructions the core runs
    unsigned uc_steps = 0;                            // and Unicorn (0: the same), which runs a BL pair as one
    // Where Unicorn must stop besides its count (0: nowhere): the target of
    // a load of pc, since Unicorn's count can let the loaded target's
    // instruction run too.
    uint32_t uc_until = 0;
    bool irq = false; // an interrupt comes before the first instruction
};

inline constexpr uint32_t IRQ_VECTOR = 0x18;

class Differ {
public:
    TestBus bus{MEM_SIZE};
    std::unique_ptr<sim::Cpu> cpu;
    uc_engine *uc = nullptr;
    std::mt19937 rng;
    bool thumb;
    uint32_t slot = 0;

    Differ(uint32_t seed, bool thumb_mode, bool vfp = false) : rng(seed), thumb(thumb_mode)
    {
        sim::CpuConfig cfg;
        cfg.vfp = vfp;
        cpu = sim::Cpu::create(bus, cfg);
        EXPECT_EQ(uc_open(UC_ARCH_ARM, thumb ? UC_MODE_THUMB : UC_MODE_ARM, &uc), UC_ERR_OK);
        EXPECT_EQ(uc_ctl_set_cpu_model(uc, UC_CPU_ARM_926), UC_ERR_OK);
        EXPECT_EQ(uc_mem_map(uc, 0, MEM_SIZE, UC_PROT_ALL), UC_ERR_OK);
        for (uint32_t a = DATA; a < DATA + DATA_SIZE; a++)
            bus.ram[a] = uint8_t(rng());
        uc_mem_write(uc, DATA, &bus.ram[DATA], DATA_SIZE);
        uint32_t cpsr = 0x10 | (thumb ? 0x20 : 0) | (rng() & 0xf0000000);
        uc_reg_write(uc, UC_ARM_REG_CPSR, &cpsr);
        cpu->set_cpsr(cpsr);
        for (unsigned i = 0; i < 15; i++)
            set_reg(i, rng());
    }
    ~Differ()
    {
        uc_close(uc);
    }

    void set_reg(unsigned n, uint32_t v)
    {
        cpu->set_reg(n, v);
        uc_reg_write(uc, uc_regs[n], &v);
    }

    // Runs one instruction in both; returns a description of the first
    // difference, or an empty string.
    std::string step(const Case &c)
    {
        for (auto [n, v] : c.regs)
            set_reg(n, v);
        for (auto [a, v] : c.words) {
            std::memcpy(&bus.ram[a], &v, 4);
            uc_mem_write(uc, a, &v, 4);
        }
        std::vector<uint8_t> bytes = c.code;
        if (bytes.empty()) {
            bytes.resize(thumb ? 2 : 4);
            std::memcpy(bytes.data(), &c.insn, bytes.size());
        }
        uint32_t pc = next_pc(uint32_t(bytes.size()));
        slot = (pc - CODE + uint32_t(bytes.size()) + 3) & 0xffc;
        std::memcpy(&bus.ram[pc], bytes.data(), bytes.size());
        uc_mem_write(uc, pc, bytes.data(), bytes.size());
        if (!c.uc_code.empty())
            uc_mem_write(uc, pc, c.uc_code.data(), c.uc_code.size());
        // Unicorn keeps translated code across writes to guest memory.
        uc_ctl_remove_cache(uc, CODE, CODE + 0x1000);
        cpu->set_reg(15, pc);
        uint32_t upc = pc;
        uc_reg_write(uc, UC_ARM_REG_R15, &upc);
        uint32_t start = pc | (thumb ? 1 : 0);
        if (c.irq) {
            // Unicorn has no interrupt input: enter IRQ mode as the
            // architecture says (SPSR, LR = next instruction + 4, I set,
            // ARM state, vector 0x18).
            uint32_t old, irq_cpsr, lr = pc + 4;
            uc_reg_read(uc, UC_ARM_REG_CPSR, &old);
            irq_cpsr = (old & ~0x3fu) | 0x92;
            uc_reg_write(uc, UC_ARM_REG_CPSR, &irq_cpsr);
            uc_reg_write(uc, UC_ARM_REG_SPSR, &old);
            uc_reg_write(uc, UC_ARM_REG_LR, &lr);
            start = IRQ_VECTOR;
            uc_reg_write(uc, UC_ARM_REG_R15, &start);
            cpu->set_irq(true);
        }
        uint32_t until = c.uc_until && c.uc_until != pc ? c.uc_until : 0xfffffff0u;
        uc_err err = uc_emu_start(uc, start, until, 0, c.uc_steps ? c.uc_steps : c.steps);
        if (c.irq) {
            // The line drops once the handler runs, as a device's would.
            cpu->run(cpu->cycles() + 1);
            cpu->set_irq(false);
            cpu->run(cpu->cycles() + c.steps - 1);
        } else {
            cpu->run(cpu->cycles() + c.steps);
        }

        char buf[256];
        auto text = [&] {
            uint32_t w = 0;
            std::memcpy(&w, bytes.data(), std::min<size_t>(4, bytes.size()));
            std::string t = thumb ? sim::cpu::disassemble_thumb(pc, w & 0xffff) : sim::cpu::disassemble_arm(pc, w);
            if (bytes.size() > 4 || c.irq)
                t += " (and what follows)";
            return t;
        };
        if (err != UC_ERR_OK) {
            std::snprintf(buf, sizeof buf, "unicorn error %d on %s", err, text().c_str());
            std::string words;
            for (size_t i = 0; i < bytes.size(); i++) {
                char h[4];
                std::snprintf(h, 4, "%02x", bytes[i]);
                words += h;
            }
            return buf + std::string(" code ") + words;
        }
        std::string diff;
        for (unsigned i = 0; i < 16; i++) {
            uint32_t u;
            uc_reg_read(uc, uc_regs[i], &u);
            if (i == 15)
                u &= ~1u;
            if (u != cpu->reg(i)) {
                std::snprintf(buf, sizeof buf, " r%u: unicorn %08x core %08x;", i, u, cpu->reg(i));
                diff += buf;
            }
        }
        uint32_t ucpsr;
        uc_reg_read(uc, UC_ARM_REG_CPSR, &ucpsr);
        const uint32_t mask = 0xf80000ff;
        if ((ucpsr & mask) != (cpu->cpsr() & mask)) {
            std::snprintf(buf, sizeof buf, " cpsr: unicorn %08x core %08x;", ucpsr, cpu->cpsr());
            diff += buf;
        }
        std::vector<uint8_t> mem(DATA_SIZE);
        uc_mem_read(uc, DATA, mem.data(), DATA_SIZE);
        for (uint32_t i = 0; i < DATA_SIZE; i++) {
            if (mem[i] != bus.ram[DATA + i]) {
                std::snprintf(buf, sizeof buf, " mem %08x: unicorn %02x core %02x;", DATA + i, mem[i],
                              bus.ram[DATA + i]);
                diff += buf;
                break;
            }
        }
        // Thumb state may have been left by BX/BLX/POP: carry on in the
        // state both agree on, as a stream would.
        thumb = cpu->cpsr() & 0x20;
        if (!diff.empty())
            diff = text() + ":" + diff;
        return diff;
    }

    // Where the next case's code goes.
    uint32_t next_pc(uint32_t size) const
    {
        return CODE + (slot + size > 0x1000 ? 0 : slot);
    }

    // ---- random helpers ----
    uint32_t bits(unsigned n)
    {
        return rng() & ((1u << n) - 1);
    }
    unsigned reg_except(std::initializer_list<unsigned> no, unsigned limit = 15)
    {
        for (;;) {
            unsigned r = rng() % limit;
            bool bad = false;
            for (unsigned x : no)
                bad |= r == x;
            if (!bad)
                return r;
        }
    }
    uint32_t cond()
    {
        return (rng() % 4 == 0) ? (rng() % 15) << 28 : 0xe0000000u;
    }
    // An interesting 32-bit value: edges of the number line often.
    uint32_t value()
    {
        static const uint32_t edges[] = {0,      1,          2,       0x7fffffff, 0x80000000, 0xffffffff, 0x8000,
                                         0x7fff, 0xffff8000, 0x10000, 31,         32,         33};
        return rng() % 3 == 0 ? edges[rng() % std::size(edges)] : uint32_t(rng());
    }
};

} // namespace simtest
