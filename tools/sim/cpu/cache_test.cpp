// The cache model: what the L1 data and instruction caches, the L2 and the
// write buffer hold, and that every maintenance operation makes memory (and
// so devices and the table walker) see what the core wrote.  Each test maps
// one physical page several ways (write-back, a write-back alias,
// write-through, uncached) and looks at it through each.
#include "test_harness.h"

#include <functional>
#include <vector>

namespace simtest {
namespace {

using namespace enc;

constexpr uint32_t TTBR = 0x4000;
constexpr uint32_t CODE = 0x1000;
constexpr uint32_t PA = 0x200000;      // the physical MiB every view maps
constexpr uint32_t WB = 0x10000000;    // write-back
constexpr uint32_t ALIAS = 0x10100000; // write-back, same memory
constexpr uint32_t WT = 0x20000000;    // write-through
constexpr uint32_t NC = 0x30000000;    // uncached, unbuffered
constexpr uint32_t TEXT = 0x40000000;  // write-back code, at PA + 0x100000
constexpr uint32_t CR_C = 1u << 2, CR_I = 1u << 12;

class Cache : public CpuTest {
public:
    void SetUp() override
    {
        cfg.cache_model = true;
        CpuTest::SetUp();
        for (uint32_t v = 0; v < 0x20; v += 4)
            put32(v, B_SELF);
        section(0, 0, 0x12); // code, vectors, scratch: uncached
        section(WB, PA, 0x1e);
        section(ALIAS, PA, 0x1e);
        section(WT, PA, 0x1a);
        section(NC, PA, 0x12);
        section(TEXT, PA + 0x100000, 0x1e);
    }
    void section(uint32_t va, uint32_t pa, uint32_t type)
    {
        put32(TTBR + (va >> 20) * 4, pa | 0xc00 | type);
    }
    void on(uint32_t extra = CR_C | CR_I)
    {
        mmu_on(TTBR, 0x55555555, extra);
    }
    void recreate_with(bool l2)
    {
        cfg.l2 = l2;
        recreate();
    }

    uint32_t load(uint32_t va)
    {
        code(CODE, {ldr_imm(0, 1, 0)});
        start(CODE);
        cpu->set_reg(1, va);
        step();
        EXPECT_EQ(cpu->cpsr() & 0x1f, 0x13u) << "load aborted";
        return cpu->reg(0);
    }
    void store(uint32_t va, uint32_t v)
    {
        code(CODE, {str_imm(0, 1, 0)});
        start(CODE);
        cpu->set_reg(0, v);
        cpu->set_reg(1, va);
        step();
        EXPECT_EQ(cpu->cpsr() & 0x1f, 0x13u) << "store aborted";
    }
    // A store that leaves its line dirty in the data cache.
    void dirty(uint32_t va, uint32_t v)
    {
        load(va);
        store(va, v);
    }
    void op(unsigned opc1, unsigned crn, unsigned crm, unsigned opc2, uint32_t v)
    {
        cp15_write(opc1, crn, crm, opc2, v);
    }
    sim::CacheStats stats(const char *name)
    {
        for (const auto &s : cpu->cache_stats())
            if (std::string(s.name) == name)
                return s;
        ADD_FAILURE() << "no cache " << name;
        return {};
    }
};

TEST_F(Cache, AStoreStaysInItsLineUntilCleaned)
{
    put32(PA, 0x1111);
    on();
    EXPECT_EQ(load(WB), 0x1111u);
    store(WB, 0x2222);
    EXPECT_EQ(load(WB), 0x2222u) << "the line holds the store";
    EXPECT_EQ(get32(PA), 0x1111u) << "memory does not, yet";
    EXPECT_EQ(load(NC), 0x1111u) << "an uncached view reads memory";
    EXPECT_EQ(load(ALIAS), 0x1111u) << "a second virtual address misses the line: stale";
    op(0, 7, 10, 1, WB); // clean the line
    EXPECT_EQ(get32(PA), 0x2222u);
    EXPECT_EQ(load(ALIAS), 0x1111u) << "the alias's own line is still the old copy";
    op(0, 7, 6, 1, ALIAS); // invalidate it
    EXPECT_EQ(load(ALIAS), 0x2222u);
}

TEST_F(Cache, WritesThatMissOrWriteThroughReachMemory)
{
    on();
    store(WB + 0x40, 0x3333);
    EXPECT_EQ(get32(PA + 0x40), 0x3333u) << "no allocation on a write miss";
    EXPECT_EQ(load(WT + 0x80), 0u);
    store(WT + 0x80, 0x4444);
    EXPECT_EQ(get32(PA + 0x80), 0x4444u) << "write-through hit";
    EXPECT_EQ(load(WT + 0x80), 0x4444u);
    store(NC + 0xc0, 0x5555);
    EXPECT_EQ(get32(PA + 0xc0), 0x5555u);
}

// With write allocation a store that misses in write-back memory fills its
// line (the rest of it from memory) and changes only the cache; in
// write-through and uncached memory it reaches memory as before.  Code so
// written runs only once cleaned: an I-cache invalidate is not enough.
TEST_F(Cache, WriteAllocationKeepsAMissingStoreInTheCache)
{
    for (bool wa : {false, true}) {
        SCOPED_TRACE(wa ? "write allocation" : "read allocation only");
        cfg.write_allocate = wa;
        recreate();
        std::memset(&bus.ram[PA], 0, 0x200000);
        code(PA + 0x100000, {mov_imm(0, 1), B_SELF});
        put32(PA + 0x44, 0x7777);
        on();
        store(WB + 0x40, 0x3333);
        EXPECT_EQ(get32(PA + 0x40), wa ? 0u : 0x3333u);
        EXPECT_EQ(load(NC + 0x40), wa ? 0u : 0x3333u) << "memory";
        EXPECT_EQ(load(WB + 0x40), 0x3333u);
        EXPECT_EQ(load(WB + 0x44), 0x7777u) << "the rest of the line from memory";
        EXPECT_EQ(stats("L1D").refilled, 1u);
        op(0, 7, 10, 1, WB + 0x40);
        EXPECT_EQ(get32(PA + 0x40), 0x3333u) << "cleaned";

        store(WT + 0x80, 0x4444);
        EXPECT_EQ(get32(PA + 0x80), 0x4444u) << "write-through";
        put32(PA + 0x80, 0x5555);
        EXPECT_EQ(load(WT + 0x80), 0x5555u) << "nothing allocated for write-through";
        store(NC + 0xc0, 0x6666);
        EXPECT_EQ(get32(PA + 0xc0), 0x6666u);

        store(TEXT, mov_imm(0, 2)); // new code, never read as data
        op(0, 7, 5, 0, 0);
        start(TEXT);
        step();
        EXPECT_EQ(cpu->reg(0), wa ? 1u : 2u) << "the I-cache refilled from memory";
        op(0, 7, 10, 1, TEXT);
        op(0, 7, 5, 0, 0);
        start(TEXT);
        step();
        EXPECT_EQ(cpu->reg(0), 2u) << "cleaned and invalidated";
    }
}

// The code sync check: code fetched from a line the data cache wrote is a
// fault until a clean reaches the line (by address, even after the line
// was evicted, or a whole pass by set and way); an eviction alone does
// not do, though it makes memory right.
TEST_F(Cache, CodeFetchedFromUncleanedLinesIsAFault)
{
    // Four lines of TEXT's set evict its line (one way is 4 KiB).
    auto evict = [](Cache &t) {
        for (uint32_t i = 1; i <= 4; i++)
            t.load(WB + i * 0x1000);
    };
    auto clean_line = [](Cache &t) { t.op(0, 7, 10, 1, TEXT); };
    auto clean_all_by_set_way = [](Cache &t) {
        for (uint32_t set = 0; set < 128; set++)
            for (uint32_t way = 0; way < 4; way++)
                t.op(0, 7, 14, 2, way << 30 | set << 5);
    };
    const struct Row {
        const char *what;
        std::vector<std::function<void(Cache &)>> after_store;
        bool fault;
    } rows[] = {
        {"the line still dirty", {}, true},
        {"cleaned", {clean_line}, false},
        {"evicted", {evict}, true},
        {"evicted, then cleaned by address", {evict, clean_line}, false},
        {"evicted, then a whole pass by set and way", {evict, clean_all_by_set_way}, false},
        {"evicted, then half a pass by set and way",
         {evict,
          [](Cache &t) {
              for (uint32_t set = 0; set < 64; set++)
                  t.op(0, 7, 14, 2, set << 5);
          }},
         true},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        cfg.write_allocate = true;
        cfg.check_code_sync = true;
        recreate();
        code(PA + 0x100000, {mov_imm(0, 1), B_SELF});
        on();
        store(TEXT, mov_imm(0, 2));
        for (const auto &f : r.after_store)
            f(*this);
        op(0, 7, 5, 0, 0);
        start(TEXT);
        step();
        uint32_t pc = 0, pa = 0;
        EXPECT_EQ(cpu->code_sync_fault(pc, pa), r.fault);
        if (r.fault) {
            EXPECT_EQ(pa, PA + 0x100000);
            EXPECT_EQ(pc, TEXT);
        }
    }
}

TEST_F(Cache, InvalidatingADirtyLineLosesTheStore)
{
    put32(PA, 0x1111);
    on();
    dirty(WB, 0x2222);
    op(0, 7, 6, 1, WB);
    EXPECT_EQ(load(WB), 0x1111u);
    EXPECT_EQ(get32(PA), 0x1111u);
}

TEST_F(Cache, AnEvictedDirtyLineIsWrittenBack)
{
    on();
    dirty(WB, 0x2222);
    // Four more lines of the same set (one way is 4 KiB): round robin
    // replaces the dirty line.
    for (uint32_t i = 1; i <= 4; i++)
        load(WB + i * 0x1000);
    EXPECT_EQ(get32(PA), 0x2222u);
    EXPECT_EQ(stats("L1D").written_back, 1u);
    EXPECT_EQ(stats("L1D").cleaned, 0u);
}

TEST_F(Cache, TheDataCacheOffBypassesTheLines)
{
    on();
    dirty(WB, 0x2222);
    cp15_write(0, 1, 0, 0, cp15_read(0, 1, 0, 0) & ~CR_C);
    EXPECT_EQ(load(WB), 0u) << "memory, the line is not looked at";
    cp15_write(0, 1, 0, 0, cp15_read(0, 1, 0, 0) | CR_C);
    EXPECT_EQ(load(WB), 0x2222u) << "and still holds the store";
}

TEST_F(Cache, OldCodeRunsUntilCleanedAndInvalidated)
{
    code(PA + 0x100000, {mov_imm(0, 1), B_SELF});
    on();
    auto run = [&] {
        start(TEXT);
        cpu->set_reg(0, 0);
        step();
        return cpu->reg(0);
    };
    EXPECT_EQ(run(), 1u);
    dirty(TEXT, mov_imm(0, 2)); // new code, in the data cache only
    EXPECT_EQ(run(), 1u) << "the I-cache line";
    op(0, 7, 5, 1, TEXT);
    EXPECT_EQ(run(), 1u) << "refilled from memory, which is still old";
    op(0, 7, 10, 1, TEXT);
    EXPECT_EQ(run(), 1u) << "clean alone: the I-cache still holds the line";
    op(0, 7, 5, 0, 0);
    EXPECT_EQ(run(), 2u);
    EXPECT_GE(stats("L1I").refilled, 3u);
}

TEST_F(Cache, CodeRunsFromMemoryWithTheInstructionCacheOff)
{
    code(PA + 0x100000, {mov_imm(0, 1), B_SELF});
    on(CR_C);
    start(TEXT);
    step();
    put32(PA + 0x100000, mov_imm(0, 3));
    start(TEXT);
    step();
    EXPECT_EQ(cpu->reg(0), 3u);
}

struct RangeCase {
    const char *name;
    unsigned crm;       // 13 clean, 14 invalidate, 15 clean and invalidate
    bool written, kept; // lines inside: reach memory, stay in the cache
};
void PrintTo(const RangeCase &c, std::ostream *os)
{
    *os << c.name;
}

const RangeCase range_cases[] = {
    {"clean", 13, true, true},
    {"invalidate", 14, false, false},
    {"flush", 15, true, false},
};

class CacheRange : public Cache, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(CacheRange, CoversTheLinesFromStartToTheInclusiveEnd)
{
    const RangeCase &c = GetParam();
    on();
    // Lines across a page boundary; the range is given as the first and
    // the last line's addresses.
    const uint32_t lines[] = {0x0fa0, 0x0fc0, 0x0fe0, 0x1000, 0x1020, 0x1040};
    for (uint32_t off : lines)
        dirty(WB + off, 0xd00d0000 | off);
    op(5, 15, c.crm, 0, WB + 0x0fc4);
    op(5, 15, c.crm, 1, WB + 0x1020);
    for (uint32_t off : lines) {
        bool inside = off >= 0x0fc0 && off <= 0x1020;
        bool in_memory = inside ? c.written : false;
        EXPECT_EQ(get32(PA + off), in_memory ? (0xd00d0000 | off) : 0u) << std::hex << off;
        uint32_t seen = load(WB + off);
        bool cached = !inside || c.kept;
        EXPECT_EQ(seen, cached || in_memory ? (0xd00d0000 | off) : 0u) << std::hex << off;
    }
}

INSTANTIATE_TEST_SUITE_P(Ops, CacheRange, ::testing::ValuesIn(range_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(Cache, SetWayAndTestAndCleanReachEveryLine)
{
    on();
    dirty(WB + 0x20, 0xaaaa);
    // Clean by set and way: set 1 (address bits 11:5), way 0 (first fill).
    op(0, 7, 10, 2, (0u << 30) | (1u << 5));
    EXPECT_EQ(get32(PA + 0x20), 0xaaaau);
    dirty(WB + 0x40, 0xbbbb);
    dirty(WB + 0x3040, 0xcccc);
    // 1: mrc p15, 0, r15, c7, c14, 3 ; bne 1b  (test, clean and invalidate)
    code(CODE, {0xee17ff7e, 0x1afffffd, B_SELF});
    start(CODE);
    step(6);
    EXPECT_EQ(cpu->reg(15), CODE + 8) << "the loop ends once nothing is dirty";
    EXPECT_EQ(get32(PA + 0x40), 0xbbbbu);
    EXPECT_EQ(get32(PA + 0x3040), 0xccccu);
    put32(PA + 0x40, 0);
    EXPECT_EQ(load(WB + 0x40), 0u) << "and the cache was emptied";
}

TEST_F(Cache, L2WriteBackHoldsWhatTheL1Cleaned)
{
    recreate_with(true);
    put32(PA, 0x1111);
    on();
    op(1, 15, 1, 0, 1u << 22); // L2 on
    cpu->set_l2_write_through(false);
    dirty(WB, 0x2222);
    op(0, 7, 14, 1, WB); // clean and invalidate the L1 line
    EXPECT_EQ(get32(PA), 0x1111u) << "the L2 has it";
    EXPECT_EQ(load(NC), 0x1111u) << "uncached reads go past the L2";
    EXPECT_EQ(load(ALIAS), 0x2222u) << "a cached alias misses L1 and hits the L2";
    op(1, 15, 9, 3, PA); // clean the L2 line by physical address
    EXPECT_EQ(get32(PA), 0x2222u);
    EXPECT_EQ(stats("L2").cleaned, 1u);

    // Write-through: the L1 clean reaches memory at once.
    cpu->set_l2_write_through(true);
    dirty(WB + 0x20, 0x3333);
    op(0, 7, 10, 1, WB + 0x20);
    EXPECT_EQ(get32(PA + 0x20), 0x3333u);
}

TEST_F(Cache, AnL2LeftOnByTheBootLoaderIsOnAndReadBackSo)
{
    recreate_with(true);
    cpu->set_l2_enabled(true);
    code(CODE, {mrc15(1, 0, 15, 1, 0)}); // the extra-features register
    start(CODE);
    step();
    EXPECT_EQ(cpu->reg(0), 1u << 22);
    put32(PA, 0x1111);
    on();
    cpu->set_l2_write_through(false);
    dirty(WB, 0x2222);
    op(0, 7, 14, 1, WB);
    EXPECT_EQ(get32(PA), 0x1111u) << "held by the L2";
    cpu->set_l2_enabled(false);
    EXPECT_EQ(load(NC), 0x1111u);
}

TEST_F(Cache, L2RangeAndWholeCacheOperations)
{
    recreate_with(true);
    on();
    op(1, 15, 1, 0, 1u << 22);
    cpu->set_l2_write_through(false);
    for (uint32_t off = 0; off < 0x100; off += 0x20) {
        dirty(WB + off, 0xe0000000 | off);
        op(0, 7, 14, 1, WB + off);
    }
    // Clean the range 0x40..0x80 by virtual address (start, inclusive end).
    op(1, 15, 9, 4, WB + 0x40);
    op(1, 15, 9, 5, WB + 0x80);
    for (uint32_t off = 0; off < 0x100; off += 0x20)
        EXPECT_EQ(get32(PA + off), off >= 0x40 && off <= 0x80 ? (0xe0000000 | off) : 0u) << std::hex << off;
    // Invalidating the whole L2 drops what was not cleaned.
    op(1, 15, 11, 0, 0);
    EXPECT_EQ(load(WB + 0xa0), 0u);
    EXPECT_EQ(load(WB + 0x60), 0xe0000060u);
    // Disabled, the L2 is out of the way.
    op(1, 15, 1, 0, 0);
    dirty(WB + 0x200, 0x7777);
    op(0, 7, 10, 1, WB + 0x200);
    EXPECT_EQ(get32(PA + 0x200), 0x7777u);
}

TEST_F(Cache, TheWalkerReadsMemoryAfterADrain)
{
    // The first-level table is reachable through a write-back mapping; an
    // entry written there is not seen by the walker until it is cleaned to
    // memory and the write buffer drained.
    section(0x50000000, 0, 0x1e); // table memory, cached
    section(0x60000000, PA, 0x12);
    put32(PA, 0x1111);
    put32(PA + 0x100000, 0x2222);
    on();
    EXPECT_EQ(load(0x60000000), 0x1111u);
    uint32_t entry = 0x50000000 + TTBR + (0x60000000 >> 20) * 4;
    dirty(entry, (PA + 0x100000) | 0xc12);
    op(0, 8, 7, 0, 0);
    EXPECT_EQ(load(0x60000000), 0x1111u) << "the new entry sits in the data cache";
    op(0, 7, 10, 1, entry);
    op(0, 8, 7, 0, 0);
    EXPECT_EQ(load(0x60000000), 0x1111u) << "cleaned into the write buffer";
    op(0, 7, 10, 4, 0);
    op(0, 8, 7, 0, 0);
    EXPECT_EQ(load(0x60000000), 0x2222u);
}

TEST_F(Cache, CountersAndTheDebuggersView)
{
    put32(PA, 0x1111);
    on();
    dirty(WB, 0x2222);
    uint32_t v = 0;
    ASSERT_TRUE(cpu->debug_read(WB, &v, 4));
    EXPECT_EQ(v, 0x2222u) << "the debugger sees the line";
    v = 0x3333;
    ASSERT_TRUE(cpu->debug_write(WB, &v, 4));
    EXPECT_EQ(load(WB), 0x3333u);
    EXPECT_EQ(get32(PA), 0x3333u);
    op(0, 7, 14, 1, WB);
    auto d = stats("L1D");
    EXPECT_EQ(d.refilled, 1u);
    EXPECT_EQ(d.cleaned, 1u);
    EXPECT_EQ(d.written_back, 1u);
    EXPECT_EQ(d.invalidated, 1u);
}

TEST_F(Cache, WithoutTheModelMemoryIsAlwaysCurrent)
{
    cfg.cache_model = false;
    recreate();
    on();
    load(WB);
    store(WB, 0x2222);
    EXPECT_EQ(get32(PA), 0x2222u);
    EXPECT_EQ(load(ALIAS), 0x2222u);
    op(0, 7, 14, 1, WB);
    op(1, 15, 9, 4, WB);
    op(1, 15, 9, 5, WB + 0x20);
    EXPECT_TRUE(cpu->cache_stats().empty());
}

} // namespace
} // namespace simtest
