// The MMU: every descriptor kind, every fault status with its FAR, domains,
// access permissions with the S and R bits, user-permission transfers from
// privileged modes, prefetch aborts, and TLB entries that stay stale until
// the kernel invalidates them.
#include "test_harness.h"

#include <functional>

namespace simtest {
namespace {

using namespace enc;

constexpr uint32_t TTBR = 0x3fc000; // L1 entries for VA >= 0xc0000000 fall in the bus hole
constexpr uint32_t L2 = 0x300000;   // second-level tables live here
constexpr uint32_t CODE = 0x1000;
constexpr uint32_t PA = 0x200000; // physical test memory

class Mmu : public CpuTest {
public:
    void SetUp() override
    {
        CpuTest::SetUp();
        for (uint32_t v = 0; v < 0x20; v += 4)
            put32(v, B_SELF);
        section(0, 0, 3, 0); // code, vectors and scratch: flat, full access
    }
    void l1(uint32_t va, uint32_t desc)
    {
        put32(TTBR + (va >> 20) * 4, desc);
    }
    void section(uint32_t va, uint32_t pa, unsigned ap, unsigned dom)
    {
        l1(va, (pa & 0xfff00000) | (ap << 10) | (dom << 5) | 0x12);
    }
    void coarse(uint32_t va, unsigned dom)
    {
        l1(va, L2 | (dom << 5) | 0x11);
    }
    void fine(uint32_t va, unsigned dom)
    {
        l1(va, L2 | (dom << 5) | 0x13);
    }
    static uint32_t aps(unsigned ap)
    {
        return ap * 0x55u << 4;
    } // all subpages alike
    void coarse_small(uint32_t va, uint32_t pa, uint32_t apbits)
    {
        put32(L2 + ((va >> 12) & 0xff) * 4, (pa & ~0xfffu) | apbits | 2);
    }
    void coarse_large(uint32_t va, uint32_t pa, uint32_t apbits)
    {
        for (uint32_t i = 0; i < 16; i++)
            put32(L2 + (((va >> 12) & 0xf0) + i) * 4, (pa & 0xffff0000u) | apbits | 1);
    }
    void fine_entries(uint32_t va, uint32_t desc, unsigned count)
    {
        uint32_t first = ((va >> 10) & 0x3ff) & ~(count - 1);
        for (uint32_t i = 0; i < count; i++)
            put32(L2 + (first + i) * 4, desc);
    }

    struct Result {
        bool aborted;
        uint32_t fsr, far, value;
    };
    // One LDR (or STR of 0x5a5a5a5a) at va from user or SVC mode.
    Result access(uint32_t va, bool user, bool write, uint32_t insn = 0)
    {
        cp15_write(0, 5, 0, 0, 0xee);
        cp15_write(0, 6, 0, 0, 0xdeadbeef);
        code(CODE, {insn ? insn : write ? str_imm(0, 1, 0) : ldr_imm(0, 1, 0)});
        start(CODE, user ? 0x10 : 0x13);
        cpu->set_reg(0, 0x5a5a5a5a);
        cpu->set_reg(1, va);
        step();
        Result r{};
        r.aborted = (cpu->cpsr() & 0x1f) == 0x17;
        r.value = cpu->reg(0);
        r.fsr = cp15_read(0, 5, 0, 0);
        r.far = cp15_read(0, 6, 0, 0);
        if (r.aborted) {
            EXPECT_EQ(cpu->reg(15), 0x10u);
        }
        return r;
    }
    void on(uint32_t dacr = 0x55555555, uint32_t extra_cr = 0)
    {
        mmu_on(TTBR, dacr, extra_cr);
    }
};

// ---------------------------------------------------------------------------

struct MapCase {
    const char *name;
    void (*map)(Mmu &, uint32_t va, uint32_t pa);
    uint32_t va, pa;
};
void PrintTo(const MapCase &c, std::ostream *os)
{
    *os << c.name;
}

const MapCase map_cases[] = {
    {"section", [](Mmu &m, uint32_t va, uint32_t pa) { m.section(va, pa, 3, 0); }, 0x10012344, 0x200000 + 0x12344},
    {"coarse_small",
     [](Mmu &m, uint32_t va, uint32_t pa) {
         m.coarse(va, 0);
         m.coarse_small(va, pa, Mmu::aps(3));
     },
     0x10035678, 0x281678},
    {"coarse_large",
     [](Mmu &m, uint32_t va, uint32_t pa) {
         m.coarse(va, 0);
         m.coarse_large(va, pa, Mmu::aps(3));
     },
     0x1004abc0, 0x290000 + 0xabc0},
    {"fine_tiny",
     [](Mmu &m, uint32_t va, uint32_t pa) {
         m.fine(va, 0);
         m.fine_entries(va, (pa & ~0x3ffu) | 0x30 | 3, 1);
     },
     0x10077f00, 0x2a0b00},
    {"fine_small",
     [](Mmu &m, uint32_t va, uint32_t pa) {
         m.fine(va, 0);
         m.fine_entries(va, (pa & ~0xfffu) | Mmu::aps(3) | 2, 4);
     },
     0x10088ff0, 0x2b1ff0},
    {"fine_large",
     [](Mmu &m, uint32_t va, uint32_t pa) {
         m.fine(va, 0);
         m.fine_entries(va, (pa & 0xffff0000u) | Mmu::aps(3) | 1, 64);
     },
     0x1009f004, 0x2c0000 + 0xf004},
};

class Descriptors : public Mmu, public ::testing::WithParamInterface<MapCase> {};

TEST_P(Descriptors, TranslateToThePhysicalAddress)
{
    const MapCase &c = GetParam();
    c.map(*this, c.va, c.pa);
    put32(c.pa & ~3u, 0x600d0000 | (c.pa & 0xffff));
    on();
    Result r = access(c.va & ~3u, false, false);
    EXPECT_FALSE(r.aborted);
    EXPECT_EQ(r.value, 0x600d0000 | (c.pa & 0xffff));
    uint32_t pa = 0;
    EXPECT_TRUE(cpu->translate(c.va, pa));
    EXPECT_EQ(pa, c.pa);
    // Stores land at the same physical address.
    EXPECT_FALSE(access(c.va & ~3u, true, true).aborted);
    EXPECT_EQ(get32(c.pa & ~3u), 0x5a5a5a5au);
}

INSTANTIATE_TEST_SUITE_P(Kinds, Descriptors, ::testing::ValuesIn(map_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------

struct FaultCase {
    const char *name;
    std::function<void(Mmu &)> map;
    uint32_t va;
    bool user, write;
    uint32_t fsr;
    uint32_t extra_cr = 0;
};
void PrintTo(const FaultCase &c, std::ostream *os)
{
    *os << c.name;
}

const FaultCase fault_cases[] = {
    {"translation_section", [](Mmu &) {}, 0x20000000, false, false, 0x5},
    {"translation_page", [](Mmu &m) { m.coarse(0x20000000, 3); }, 0x20001000, false, false, 0x37},
    {"tiny_in_coarse_is_translation",
     [](Mmu &m) {
         auto &s = m;
         s.coarse(0x20000000, 3);
         s.put32(L2 + 4, PA | 0x33);
     },
     0x20001000, false, false, 0x37},
    {"domain_section", [](Mmu &m) { m.section(0x20000000, PA, 3, 1); }, 0x20000000, false, false, 0x19},
    {"domain_page",
     [](Mmu &m) {
         auto &s = m;
         s.coarse(0x20000000, 2);
         s.coarse_small(0x20000000, PA, Mmu::aps(3));
     },
     0x20000010, false, true, 0x2b},
    {"permission_section", [](Mmu &m) { m.section(0x20000000, PA, 1, 4); }, 0x20000040, true, false, 0x4d},
    {"permission_page",
     [](Mmu &m) {
         auto &s = m;
         s.coarse(0x20000000, 5);
         s.coarse_small(0x20000000, PA, Mmu::aps(2));
     },
     0x20000ffc, true, true, 0x5f},
    {"external_abort_l1", [](Mmu &) {}, 0xc0000000, false, false, 0xc},
    {"external_abort_l2", [](Mmu &m) { m.l1(0x20000000, 0x3ff000 | (6 << 5) | 0x11); }, 0x20000000, false, false, 0x6e},
    {"external_abort_section", [](Mmu &m) { m.section(0x20000000, 0x80000000, 3, 7); }, 0x20000100, false, false, 0x78},
    {"external_abort_page",
     [](Mmu &m) {
         auto &s = m;
         s.coarse(0x20000000, 8);
         s.coarse_small(0x20000000, 0x80000000, Mmu::aps(3));
     },
     0x20000100, false, true, 0x8a},
    {"alignment_before_translation", [](Mmu &) {}, 0x20000002, false, false, 0x1, 2},
};

class Faults : public Mmu, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(Faults, ReportStatusDomainAndAddress)
{
    const FaultCase &c = GetParam();
    c.map(*this);
    // Domains 1 and 2 no access (2 as the reserved value), others client.
    on(0x55555561, c.extra_cr);
    Result r = access(c.va, c.user, c.write);
    ASSERT_TRUE(r.aborted);
    EXPECT_EQ(r.fsr, c.fsr) << std::hex << r.fsr;
    EXPECT_EQ(r.far, c.va);
}

INSTANTIATE_TEST_SUITE_P(Kinds, Faults, ::testing::ValuesIn(fault_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------

struct PermCase {
    unsigned ap;
    bool s, r;
    const char *allowed; // priv read, priv write, user read, user write as '1'/'0'
};
void PrintTo(const PermCase &c, std::ostream *os)
{
    *os << "AP " << c.ap << (c.s ? " S" : "") << (c.r ? " R" : "");
}

const PermCase perm_cases[] = {
    {0, false, false, "0000"}, {0, true, false, "1000"},  {0, false, true, "1010"},  {1, false, false, "1100"},
    {1, true, false, "1100"},  {1, false, true, "1100"},  {2, false, false, "1110"}, {2, true, false, "1110"},
    {2, false, true, "1110"},  {3, false, false, "1111"}, {3, true, false, "1111"},  {3, false, true, "1111"},
};

class Permissions : public Mmu, public ::testing::WithParamInterface<PermCase> {};

TEST_P(Permissions, FollowApWithSAndR)
{
    const PermCase &c = GetParam();
    section(0x20000000, PA, c.ap, 0);
    on(0x55555555, (c.s ? 1u << 8 : 0) | (c.r ? 1u << 9 : 0));
    for (unsigned i = 0; i < 4; i++) {
        bool user = i >= 2, write = i & 1;
        Result r = access(0x20000000, user, write);
        EXPECT_EQ(!r.aborted, c.allowed[i] == '1') << "user " << user << " write " << write;
        if (r.aborted) {
            EXPECT_EQ(r.fsr, 0xdu);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Permissions, ::testing::ValuesIn(perm_cases));

TEST_F(Mmu, SubpagesCarryTheirOwnPermissions)
{
    coarse(0x20000000, 0);
    coarse_small(0x20000000, PA, (3u << 4) | (2u << 6) | (1u << 8) | (0u << 10));
    on();
    const char *user_read = "1100", *user_write = "1000";
    for (unsigned sp = 0; sp < 4; sp++) {
        uint32_t va = 0x20000000 + sp * 0x400;
        EXPECT_EQ(!access(va, true, false).aborted, user_read[sp] == '1') << sp;
        EXPECT_EQ(!access(va, true, true).aborted, user_write[sp] == '1') << sp;
    }
}

TEST_F(Mmu, ManagerDomainIgnoresPermissions)
{
    section(0x20000000, PA, 0, 4);
    on(0x55555555 | (3u << 8)); // domain 4 manager
    EXPECT_FALSE(access(0x20000000, true, true).aborted);
    cp15_write(0, 3, 0, 0, 0x55555555); // domain 4 back to client: AP 00 forbids
    Result r = access(0x20000000, true, false);
    EXPECT_TRUE(r.aborted);
    EXPECT_EQ(r.fsr, 0x4du);
}

TEST_F(Mmu, UserPermissionTransfersFromSvc)
{
    section(0x20000000, PA, 1, 0); // kernel read/write only
    on();
    EXPECT_FALSE(access(0x20000000, false, false).aborted);
    // ldrt r0, [r1] / strt r0, [r1] / ldrbt r0, [r1]
    for (uint32_t insn : {0xe4b10000u, 0xe4a10000u, 0xe4f10000u}) {
        Result r = access(0x20000000, false, false, insn);
        EXPECT_TRUE(r.aborted) << std::hex << insn;
        EXPECT_EQ(r.fsr, 0xdu);
    }
}

TEST_F(Mmu, PrefetchAbortLeavesFaultRegisters)
{
    on();
    cp15_write(0, 5, 0, 0, 0x42);
    cp15_write(0, 6, 0, 0, 0x1234);
    code(CODE, {0xe12fff11}); // bx r1
    start(CODE, 0x10);
    cpu->set_reg(1, 0x20000000);
    step(2);
    EXPECT_EQ(cpu->cpsr() & 0x1f, 0x17u);
    EXPECT_EQ(cpu->reg(15), 0x0cu);
    EXPECT_EQ(cpu->reg(14), 0x20000004u);
    EXPECT_EQ(cp15_read(0, 5, 0, 0), 0x42u);
    EXPECT_EQ(cp15_read(0, 6, 0, 0), 0x1234u);
}

TEST_F(Mmu, StaleTranslationsUntilInvalidated)
{
    coarse(0x20000000, 0);
    coarse_small(0x20000000, PA, Mmu::aps(3));
    put32(PA, 0xaaaa);
    put32(PA + 0x1000, 0xbbbb);
    on();
    EXPECT_EQ(access(0x20000000, false, false).value, 0xaaaau);
    coarse_small(0x20000000, PA + 0x1000, Mmu::aps(3)); // remap without maintenance
    EXPECT_EQ(access(0x20000000, false, false).value, 0xaaaau) << "TLB entry still in use";
    cp15_write(0, 8, 7, 1, 0x20000abc); // invalidate the entry by address
    EXPECT_EQ(access(0x20000000, false, false).value, 0xbbbbu);
    // Removing the page: still reachable until a full invalidation.
    put32(L2, 0);
    EXPECT_FALSE(access(0x20000000, false, false).aborted);
    cp15_write(0, 8, 7, 0, 0);
    EXPECT_TRUE(access(0x20000000, false, false).aborted);
    // Permission changes are cached too, across TTBR, DACR and control
    // register writes: only a c8 operation drops them.
    section(0x30000000, PA, 3, 0);
    EXPECT_FALSE(access(0x30000000, true, true).aborted);
    section(0x30000000, PA, 1, 0);
    EXPECT_FALSE(access(0x30000000, true, true).aborted);
    cp15_write(0, 2, 0, 0, TTBR);
    EXPECT_FALSE(access(0x30000000, true, true).aborted) << "a TTBR write is no TLB maintenance";
    cp15_write(0, 3, 0, 0, 0x55555555);
    cp15_write(0, 1, 0, 0, cp15_read(0, 1, 0, 0) | (1u << 2));
    EXPECT_FALSE(access(0x30000000, true, true).aborted) << "nor are DACR and control writes";
    cp15_write(0, 8, 6, 0, 0);
    EXPECT_TRUE(access(0x30000000, true, true).aborted);
}

TEST_F(Mmu, InstructionAndDataTlbsAreSeparate)
{
    // Code at 0x20000000 runs through the instruction TLB; remapping it and
    // invalidating only the data TLB leaves the old code running.
    section(0x20000000, PA, 3, 0);
    code(PA, {mov_imm(0, 1), B_SELF});
    code(PA + 0x100000, {mov_imm(0, 2), B_SELF});
    on();
    start(0x20000000);
    step();
    EXPECT_EQ(cpu->reg(0), 1u);
    section(0x20000000, PA + 0x100000, 3, 0);
    cp15_write(0, 8, 6, 1, 0x20000000); // data TLB entry only
    start(0x20000000);
    step();
    EXPECT_EQ(cpu->reg(0), 1u) << "stale instruction TLB entry";
    EXPECT_EQ(access(0x20000000, false, false).value, mov_imm(0, 2)) << "fresh data TLB entry";
    cp15_write(0, 8, 5, 1, 0x20000000); // instruction TLB entry
    start(0x20000000);
    step();
    EXPECT_EQ(cpu->reg(0), 2u);
}

TEST_F(Mmu, TurningTheMmuOffAndOnKeepsTheEntries)
{
    section(0x20000000, PA, 3, 0);
    put32(PA, 0xaaaa);
    put32(PA + 0x100000, 0xbbbb);
    on();
    EXPECT_EQ(access(0x20000000, false, false).value, 0xaaaau);
    section(0x20000000, PA + 0x100000, 3, 0);
    cp15_write(0, 1, 0, 0, cp15_read(0, 1, 0, 0) & ~1u);
    EXPECT_EQ(access(PA, false, false).value, 0xaaaau) << "flat while off";
    cp15_write(0, 1, 0, 0, cp15_read(0, 1, 0, 0) | 1u);
    EXPECT_EQ(access(0x20000000, false, false).value, 0xaaaau) << "the entry made before survives";
    cp15_write(0, 8, 7, 0, 0);
    EXPECT_EQ(access(0x20000000, false, false).value, 0xbbbbu);
}

TEST_F(Mmu, SingleEntryInvalidationLeavesOtherPages)
{
    coarse(0x20000000, 0);
    coarse_small(0x20000000, PA, Mmu::aps(3));
    coarse_small(0x20001000, PA + 0x1000, Mmu::aps(3));
    put32(PA, 0x1111);
    put32(PA + 0x1000, 0x2222);
    put32(PA + 0x2000, 0x3333);
    on();
    EXPECT_EQ(access(0x20000000, false, false).value, 0x1111u);
    EXPECT_EQ(access(0x20001000, false, false).value, 0x2222u);
    coarse_small(0x20000000, PA + 0x2000, Mmu::aps(3));
    coarse_small(0x20001000, PA + 0x2000, Mmu::aps(3));
    cp15_write(0, 8, 7, 1, 0x20000000);
    EXPECT_EQ(access(0x20000000, false, false).value, 0x3333u);
    EXPECT_EQ(access(0x20001000, false, false).value, 0x2222u) << "the neighbour page keeps its entry";
}

TEST_F(Mmu, DomainAccessIsCheckedWithTheCurrentDacr)
{
    // DACR writes take effect at once, but (as on hardware) are not TLB
    // maintenance: a stale translation survives them.
    section(0x20000000, PA, 3, 1);
    put32(PA, 0x1111);
    put32(PA + 0x100000, 0x2222);
    on();
    EXPECT_EQ(access(0x20000000, true, false).value, 0x1111u);
    section(0x20000000, PA + 0x100000, 3, 1);
    cp15_write(0, 3, 0, 0, 0x55555551); // domain 1: no access
    Result r = access(0x20000000, false, false);
    EXPECT_TRUE(r.aborted);
    EXPECT_EQ(r.fsr, 0x19u);
    cp15_write(0, 3, 0, 0, 0x5555555d); // domain 1: manager
    EXPECT_EQ(access(0x20000000, true, true).aborted, false);
    EXPECT_EQ(get32(PA), 0x5a5a5a5au) << "still the stale translation";
    cp15_write(0, 8, 7, 0, 0);
    EXPECT_EQ(access(0x20000000, false, false).value, 0x2222u);
}

TEST_F(Mmu, SingleEntryInvalidationCoversTheWholeSection)
{
    section(0x20000000, PA, 3, 0);
    on();
    put32(PA + 0x80000, 0x1111);
    EXPECT_EQ(access(0x20080000, false, false).value, 0x1111u);
    section(0x20000000, PA + 0x100000, 3, 0);
    cp15_write(0, 8, 6, 1, 0x20000000); // D-TLB entry, another address in the section
    put32(PA + 0x180000, 0x2222);
    EXPECT_EQ(access(0x20080000, false, false).value, 0x2222u);
}

TEST_F(Mmu, FcsePidRelocatesTheLowest32MiB)
{
    section(0x06000000, 0, 3, 0); // code and scratch seen through PID 3
    section(0x06100000, PA, 3, 0);
    put32(PA + 0x40, 0xf00d);
    on();
    cp15_write(0, 13, 0, 0, 3u << 25);
    EXPECT_EQ(access(0x00100040, false, false).value, 0xf00du);
    uint32_t pa = 0;
    EXPECT_TRUE(cpu->translate(0x00100040, pa));
    EXPECT_EQ(pa, PA + 0x40);
    Result r = access(0x00200000, false, false); // relocated, unmapped
    EXPECT_TRUE(r.aborted);
    EXPECT_EQ(r.far, 0x06200000u) << "FAR holds the modified address";
    EXPECT_TRUE(access(0x06200000, false, false).aborted) << "high addresses are not relocated";
    cp15_write(0, 13, 0, 0, 0);
    EXPECT_EQ(access(0x00001000, false, false).value, get32(0x1000)) << "PID 0: flat again";
}

TEST_F(Mmu, TranslateWithoutMmuIsIdentity)
{
    uint32_t pa = 0;
    EXPECT_TRUE(cpu->translate(0x12345678, pa));
    EXPECT_EQ(pa, 0x12345678u);
    on();
    EXPECT_FALSE(cpu->translate(0x20000000, pa));
    EXPECT_TRUE(cpu->translate(0x00000abc, pa));
    EXPECT_EQ(pa, 0xabcu);
}

} // namespace
} // namespace simtest
