// Interpreter speed benchmark: a bare-metal loop of ALU, load/store and
// branch instructions in RAM, run with the MMU off, with the MMU on over
// sections, with the MMU on over small pages, and as Thumb code, each
// without and with the cache model (caches on, memory write-back); prints
// MIPS for each.  Figures are printed, never judged.
// Usage: sim_cpu_bench [instructions per run] [case name...]
#include "sim/cpu.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

struct RamBus : sim::Bus {
    std::vector<uint8_t> ram = std::vector<uint8_t>(16u << 20);
    sim::BusStatus read(uint32_t a, unsigned n, uint32_t &v) override
    {
        if (uint64_t(a) + n > ram.size())
            return sim::BusStatus::abort;
        v = 0;
        std::memcpy(&v, &ram[a], n);
        return sim::BusStatus::ok;
    }
    sim::BusStatus write(uint32_t a, unsigned n, uint32_t v) override
    {
        if (uint64_t(a) + n > ram.size())
            return sim::BusStatus::abort;
        std::memcpy(&ram[a], &v, n);
        return sim::BusStatus::ok;
    }
    uint8_t *ram_page(uint32_t a) override
    {
        return a < ram.size() ? &ram[a & ~0xfffu] : nullptr;
    }
    void put(uint32_t a, uint32_t v)
    {
        std::memcpy(&ram[a], &v, 4);
    }
};

enum class Mmu { off, sections, pages, thumb };

double run(Mmu mode, bool cached, uint64_t count)
{
    RamBus bus;
    sim::CpuConfig cfg;
    cfg.cache_model = cached;
    auto cpu = sim::Cpu::create(bus, cfg);
    // Identity map of the first 16 MiB: 1 MiB write-back sections, or a
    // coarse table of write-back small pages for the first MiB (where the
    // code and data live).
    for (uint32_t i = 0; i < 16; i++)
        bus.put(0x4000 + 4 * i, (i << 20) | 0xc1e);
    if (mode == Mmu::pages) {
        bus.put(0x4000, 0x8000 | 0x11);
        for (uint32_t i = 0; i < 256; i++)
            bus.put(0x8000 + 4 * i, (i << 12) | 0xffe);
    }
    uint32_t a = 0x10000;
    const uint32_t prologue[] = {
        0xe3a00901, // mov r0, #0x4000
        0xee020f10, // mcr p15, 0, r0, c2, c0, 0  (TTBR)
        0xe3a00001, // mov r0, #1
        0xee030f10, // mcr p15, 0, r0, c3, c0, 0  (DACR: domain 0 client)
        0xee110f10, // mrc p15, 0, r0, c1, c0, 0
        0xe3800001, // orr r0, r0, #1
        0xe3800a01, // orr r0, r0, #0x1000  (I-cache)
        0xe3800004, // orr r0, r0, #4       (D-cache)
        0xee010f10, // mcr p15, 0, r0, c1, c0, 0
    };
    if (mode == Mmu::sections || mode == Mmu::pages)
        for (uint32_t w : prologue) {
            bus.put(a, w);
            a += 4;
        }
    const uint32_t loop[] = {
        0xe0811000, // add r1, r1, r0
        0xe5942000, // ldr r2, [r4]
        0xe2822001, // add r2, r2, #1
        0xe5842004, // str r2, [r4, #4]
        0xe0233181, // eor r3, r3, r1, lsl #3
        0xe2555001, // subs r5, r5, #1
        0x1afffff8, // bne loop
        0xeafffffe, // b .
    };
    if (mode == Mmu::thumb) {
        // The same loop in Thumb, entered through bx.
        const uint16_t tloop[] = {
            0x1809, // adds r1, r1, r0
            0x6822, // ldr r2, [r4]
            0x3201, // adds r2, #1
            0x6062, // str r2, [r4, #4]
            0x00cf, // lsls r7, r1, #3
            0x407b, // eors r3, r7
            0x3d01, // subs r5, #1
            0xd1f8, // bne loop
            0xe7fe, // b .
        };
        bus.put(a, 0xe28f0001);     // add r0, pc, #1  (Thumb code at a + 8)
        bus.put(a + 4, 0xe12fff10); // bx r0
        a += 8;
        for (uint16_t h : tloop) {
            std::memcpy(&bus.ram[a], &h, 2);
            a += 2;
        }
    } else {
        for (uint32_t w : loop) {
            bus.put(a, w);
            a += 4;
        }
    }
    cpu->set_reg(4, 0x20000);
    cpu->set_reg(5, 0);
    cpu->set_reg(15, 0x10000);
    auto t0 = std::chrono::steady_clock::now();
    cpu->run(count);
    auto t1 = std::chrono::steady_clock::now();
    double secs = std::chrono::duration<double>(t1 - t0).count();
    // The loop must still be running: an exception would measure something else.
    uint32_t pc = cpu->reg(15);
    if (pc < 0x10000 || pc >= a || (cpu->cpsr() & 0x1f) != 0x13)
        std::fprintf(stderr, "benchmark left its loop: pc %08x cpsr %08x\n", pc, cpu->cpsr());
    return double(cpu->cycles()) / secs / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    uint64_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 0) : 300000000ull;
    static const struct {
        const char *name;
        Mmu mode;
        bool cached;
    } cases[] = {
        {"arm-mmu-off", Mmu::off, false},
        {"arm-sections", Mmu::sections, false},
        {"arm-small-pages", Mmu::pages, false},
        {"thumb-mmu-off", Mmu::thumb, false},
        {"arm-sections-cached", Mmu::sections, true},
        {"arm-small-pages-cached", Mmu::pages, true},
    };
    for (const auto &c : cases) {
        bool wanted = argc <= 2;
        for (int i = 2; i < argc; i++)
            wanted |= std::strcmp(argv[i], c.name) == 0;
        if (wanted)
            std::printf("%-24s %8.1f MIPS\n", c.name, run(c.mode, c.cached, count));
    }
    return 0;
}
