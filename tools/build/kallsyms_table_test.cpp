// The kernel symbol table: which symbols go in and in what order, the
// compression round trip, reading a linked table back, and the build-time
// sort of the exception table.
#include "elf_builder.h"
#include "extable_sort.h"
#include "kallsyms_table.h"

#include <gtest/gtest.h>

using namespace ovrin;
using ovrin::test::ElfBuilder;

namespace {

constexpr uint32_t TEXT = 0xc0008000, INIT = 0xc00b9000, DATA = 0xc0100000;
constexpr uint8_t GLOBAL_FUNC = 0x12, LOCAL_FUNC = 0x02, WEAK_FUNC = 0x22, GLOBAL_NOTYPE = 0x10, LOCAL_NOTYPE = 0x00,
                  SECTION = 0x03, GLOBAL_OBJECT = 0x11;

// A few thousand names built from the pieces kernel names are made of,
// with the extremes: one character, 127 characters, every printable one.
std::vector<Ksym> many_symbols(size_t n)
{
    static const char *parts[] = {
        "do_",  "sys_", "_ZN12_GLOBAL__N_1", "page", "alloc", "free", "irq", "_", "lock", "un", "v", "2", "Ev", "P9",
        "init", "exit", ".constprop.0"};
    std::vector<Ksym> syms;
    uint32_t seed = 12345, addr = TEXT;
    for (size_t i = 0; i < n; i++) {
        std::string name;
        do {
            seed = seed * 1103515245 + 12345;
            name += parts[(seed >> 16) % (sizeof parts / sizeof parts[0])];
        } while ((seed >> 8) % 3 && name.size() < 60);
        syms.push_back({addr, i % 7 ? 'T' : 't', name});
        // Every fifth symbol an alias of the one before.
        if (i % 5)
            addr += 4 + ((seed >> 4) & 0x3c);
    }
    syms.push_back({addr + 4, 'T', "x"});
    syms.push_back({addr + 8, 'W', std::string(KSYM_NAME_MAX, 'q')});
    std::string printable;
    for (char c = '!'; c <= '~'; c++)
        printable.push_back(c);
    syms.push_back({addr + 12, 't', printable});
    return syms;
}

// The arrays as the generated source lays them out, in one section.
struct LinkedTable {
    std::vector<uint8_t> bytes;
    uint32_t num = 0, base = 0, offsets = 0, names = 0, markers = 0, table = 0, index = 0;
};

LinkedTable lay_out(const KallsymsTable &t, uint32_t at)
{
    LinkedTable l;
    auto align = [&](size_t a) {
        while (l.bytes.size() % a)
            l.bytes.push_back(0);
    };
    auto word = [&](uint32_t w) {
        for (int i = 0; i < 4; i++)
            l.bytes.push_back(uint8_t(w >> (8 * i)));
    };
    auto here = [&] { return at + uint32_t(l.bytes.size()); };
    l.num = here();
    word(uint32_t(t.offsets.size()));
    l.base = here();
    word(t.base);
    l.offsets = here();
    for (uint32_t o : t.offsets)
        word(o);
    l.names = here();
    l.bytes.insert(l.bytes.end(), t.names.begin(), t.names.end());
    align(4);
    l.markers = here();
    for (uint32_t m : t.markers)
        word(m);
    l.table = here();
    std::vector<uint16_t> index;
    for (const auto &tok : t.tokens) {
        index.push_back(uint16_t(here() - l.table));
        l.bytes.insert(l.bytes.end(), tok.begin(), tok.end());
        l.bytes.push_back(0);
    }
    align(2);
    l.index = here();
    for (uint16_t i : index) {
        l.bytes.push_back(uint8_t(i));
        l.bytes.push_back(uint8_t(i >> 8));
    }
    return l;
}

} // namespace

TEST(Kallsyms, TableRoundTripsEveryNameAndAddress)
{
    for (size_t n : {size_t(0), size_t(1), size_t(255), size_t(256), size_t(3000)}) {
        auto syms = many_symbols(n);
        KallsymsTable t = build_kallsyms_table(syms, TEXT);
        EXPECT_EQ(t.tokens.size(), 256u);
        EXPECT_EQ(t.markers.size(), (syms.size() + 255) / 256);
        std::vector<Ksym> back;
        std::string err;
        ASSERT_TRUE(expand_kallsyms_table(t, back, err)) << err;
        EXPECT_EQ(back, syms) << n << " symbols";
        size_t plain = 0;
        for (const auto &s : syms)
            plain += 2 + s.name.size();
        // Plain names: the uImage's compression packs them tighter than
        // pair tokens would.
        EXPECT_EQ(t.names.size(), plain) << "each name its length, letter and characters";
    }
}

// A link pass pads its table to the one it was linked with: the size a
// source states is read back, and padding adds to it and nothing else.
TEST(Kallsyms, SourcesStateTheirSizeAndPaddingOnlyGrowsIt)
{
    KallsymsTable big = build_kallsyms_table(many_symbols(300), TEXT);
    KallsymsTable small = build_kallsyms_table(many_symbols(299), TEXT);
    uint32_t want = kallsyms_source_bytes(kallsyms_table_source(big));
    EXPECT_EQ(want, kallsyms_table_bytes(big));
    ASSERT_GT(want, kallsyms_table_bytes(small));
    small.pad = want - kallsyms_table_bytes(small);
    std::string src = kallsyms_table_source(small);
    EXPECT_EQ(kallsyms_source_bytes(src), want);
    EXPECT_NE(src.find("\t.space " + std::to_string(small.pad) + "\n"), std::string::npos);
    std::vector<Ksym> back;
    std::string err;
    ASSERT_TRUE(expand_kallsyms_table(small, back, err)) << err;
    EXPECT_EQ(back, many_symbols(299));
    EXPECT_EQ(kallsyms_source_bytes("/* a table from before sizes were stated */\n"), 0u);
}

TEST(Kallsyms, MalformedTablesAreRefused)
{
    auto syms = many_symbols(600);
    std::vector<Ksym> back;
    std::string err;
    KallsymsTable bad_marker = build_kallsyms_table(syms, TEXT);
    bad_marker.markers[1]++;
    EXPECT_FALSE(expand_kallsyms_table(bad_marker, back, err));
    KallsymsTable unsorted = build_kallsyms_table(syms, TEXT);
    std::swap(unsorted.offsets[10], unsorted.offsets[400]);
    EXPECT_FALSE(expand_kallsyms_table(unsorted, back, err));
    KallsymsTable cut = build_kallsyms_table(syms, TEXT);
    cut.names.resize(cut.names.size() - 1);
    EXPECT_FALSE(expand_kallsyms_table(cut, back, err));
}

TEST(Kallsyms, SelectsTextAndStartUpTextInTableOrder)
{
    ElfBuilder b;
    uint16_t text = b.section(".text", Elf32::SHF_ALLOC | Elf32::SHF_EXECINSTR, TEXT, std::vector<uint32_t>(64));
    uint16_t init = b.section(".init.text", Elf32::SHF_ALLOC | Elf32::SHF_EXECINSTR, INIT, std::vector<uint32_t>(8));
    uint16_t data = b.section(".data", Elf32::SHF_ALLOC, DATA, std::vector<uint32_t>(4));
    b.symbol("_stext", TEXT, text, GLOBAL_NOTYPE);
    b.symbol("first", TEXT, text, GLOBAL_FUNC);
    b.symbol("$a", TEXT, text, LOCAL_NOTYPE);
    b.symbol("helper", TEXT + 0x10, text, LOCAL_FUNC);
    b.symbol("$d", TEXT + 0x18, text, LOCAL_NOTYPE);
    b.symbol(".L42", TEXT + 0x1c, text, LOCAL_NOTYPE);
    b.symbol("hook", TEXT + 0x20, text, WEAK_FUNC);
    // Four names for one address: functions first, global before local.
    b.symbol("marker", TEXT + 0x40, text, GLOBAL_NOTYPE);
    b.symbol("alpha", TEXT + 0x40, text, LOCAL_FUNC);
    b.symbol("zeta", TEXT + 0x40, text, GLOBAL_FUNC);
    b.symbol("beta", TEXT + 0x40, text, GLOBAL_FUNC);
    b.symbol(".text", TEXT + 0x40, text, SECTION);
    b.symbol("literal_pool", TEXT + 0x80, text, GLOBAL_OBJECT);
    b.symbol("_etext", TEXT + 0x100, text, GLOBAL_NOTYPE);
    b.symbol("after_text", TEXT + 0x104, text, GLOBAL_FUNC);
    b.symbol("_sinittext", INIT, init, GLOBAL_NOTYPE);
    b.symbol("start_kernel", INIT, init, GLOBAL_FUNC);
    b.symbol("_einittext", INIT + 0x20, init, GLOBAL_NOTYPE);
    b.symbol("jiffies", DATA, data, GLOBAL_OBJECT);
    b.symbol("printk", 0, 0, GLOBAL_FUNC); // undefined
    std::string err;
    auto elf = Elf32::parse(b.build(), err);
    ASSERT_TRUE(elf) << err;
    std::vector<Ksym> syms;
    ASSERT_TRUE(select_kallsyms(*elf, syms, err)) << err;
    std::vector<Ksym> want = {
        {TEXT, 'T', "first"},
        {TEXT, 'T', "_stext"},
        {TEXT + 0x10, 't', "helper"},
        {TEXT + 0x20, 'W', "hook"},
        {TEXT + 0x40, 'T', "beta"},
        {TEXT + 0x40, 'T', "zeta"},
        {TEXT + 0x40, 't', "alpha"},
        {TEXT + 0x40, 'T', "marker"},
        {TEXT + 0x80, 'T', "literal_pool"},
        {TEXT + 0x100, 'T', "_etext"},
        {INIT, 'T', "start_kernel"},
        {INIT, 'T', "_sinittext"},
        {INIT + 0x20, 'T', "_einittext"},
    };
    EXPECT_EQ(syms, want);

    // The table made from them reads back from a linked image.
    KallsymsTable t = build_kallsyms_table(syms, TEXT);
    LinkedTable l = lay_out(t, 0xc0090000);
    ElfBuilder img;
    uint16_t ro = img.bytes_section(".rodata", Elf32::SHF_ALLOC, 0xc0090000, l.bytes);
    img.symbol("kallsyms_num_syms", l.num, ro, GLOBAL_OBJECT);
    img.symbol("kallsyms_relative_base", l.base, ro, GLOBAL_OBJECT);
    img.symbol("kallsyms_offsets", l.offsets, ro, GLOBAL_OBJECT);
    img.symbol("kallsyms_names", l.names, ro, GLOBAL_OBJECT);
    img.symbol("kallsyms_markers", l.markers, ro, GLOBAL_OBJECT);
    img.symbol("kallsyms_token_table", l.table, ro, GLOBAL_OBJECT);
    img.symbol("kallsyms_token_index", l.index, ro, GLOBAL_OBJECT);
    auto linked = Elf32::parse(img.build(), err);
    ASSERT_TRUE(linked) << err;
    KallsymsTable read;
    ASSERT_TRUE(read_kallsyms_table(*linked, read, err)) << err;
    EXPECT_EQ(read.base, t.base);
    EXPECT_EQ(read.offsets, t.offsets);
    EXPECT_EQ(read.names, t.names);
    EXPECT_EQ(read.markers, t.markers);
    EXPECT_EQ(read.tokens, t.tokens);
}

TEST(Kallsyms, OverlongNamesAreCutAndMissingBoundsStopTheBuild)
{
    ElfBuilder b;
    uint16_t text = b.section(".text", Elf32::SHF_ALLOC | Elf32::SHF_EXECINSTR, TEXT, std::vector<uint32_t>(4));
    b.symbol("_stext", TEXT, text, GLOBAL_NOTYPE);
    b.symbol("_etext", TEXT + 16, text, GLOBAL_NOTYPE);
    b.symbol(std::string(KSYM_NAME_MAX + 1, 'n') + "tail", TEXT + 4, text, LOCAL_FUNC);
    std::string err;
    auto elf = Elf32::parse(b.build(), err);
    ASSERT_TRUE(elf);
    std::vector<Ksym> syms;
    EXPECT_FALSE(select_kallsyms(*elf, syms, err)); // no start-up text bounds
    EXPECT_NE(err.find("_sinittext"), std::string::npos);
    b.symbol("_sinittext", TEXT + 16, text, GLOBAL_NOTYPE);
    b.symbol("_einittext", TEXT + 16, text, GLOBAL_NOTYPE);
    elf = Elf32::parse(b.build(), err);
    ASSERT_TRUE(elf);
    ASSERT_TRUE(select_kallsyms(*elf, syms, err)) << err;
    ASSERT_EQ(syms.size(), 5u);
    EXPECT_EQ(syms[1], (Ksym{TEXT + 4, 't', std::string(KSYM_NAME_MAX, 'n')}));
}

TEST(Kallsyms, CppNamesShowWithoutTheirMangling)
{
    struct Case {
        const char *symbol, *shown;
    } cases[] = {
        {"_ZN12_GLOBAL__N_17do_waitEPNS_9wait_optsE", "do_wait"},
        {"_ZL11PageHighMemPK4page.isra.0", "PageHighMem.isra.0"},
        {"_ZN5armmm11early_allocEm", "armmm::early_alloc"},
        {"_ZN5ovrin23spin_lock_irqsave_guardD1Ev", "ovrin::spin_lock_irqsave_guard::~spin_lock_irqsave_guard"},
        // A template's return type and arguments, a lambda's parameters.
        {"_ZN5ovrin19sha_buffered_updateIZ13sha256_updateEUlPKhjE_EEvRyPhS2_jT_", "ovrin::sha_buffered_update"},
        {"_ZZN12_GLOBAL__N_114proc_reg_writeEP4file8user_ptrIKcEjPxENKUlPK8proc_opsE_clES8_.isra.0",
         "proc_reg_write::{lambda#1}::operator().isra.0"},
        {"_ZZ9ep_removeENUlP13callback_headE_4_FUNES0_", "ep_remove::{lambda#1}::_FUN"},
        // C names, and what does not demangle, stay as they are.
        {"do_wait", "do_wait"},
        {"_Zbogus", "_Zbogus"},
        {"__aeabi_uidiv", "__aeabi_uidiv"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(readable_name(c.symbol), c.shown) << c.symbol;

    // The table carries the readable names.
    ElfBuilder b;
    uint16_t text = b.section(".text", Elf32::SHF_ALLOC | Elf32::SHF_EXECINSTR, TEXT, std::vector<uint32_t>(4));
    b.symbol("_stext", TEXT, text, GLOBAL_NOTYPE);
    b.symbol("_ZN12_GLOBAL__N_17do_waitEPNS_9wait_optsE", TEXT + 4, text, LOCAL_FUNC);
    b.symbol("_etext", TEXT + 16, text, GLOBAL_NOTYPE);
    b.symbol("_sinittext", TEXT + 16, text, GLOBAL_NOTYPE);
    b.symbol("_einittext", TEXT + 16, text, GLOBAL_NOTYPE);
    std::string err;
    auto elf = Elf32::parse(b.build(), err);
    ASSERT_TRUE(elf) << err;
    std::vector<Ksym> syms;
    ASSERT_TRUE(select_kallsyms(*elf, syms, err)) << err;
    ASSERT_EQ(syms.size(), 5u);
    EXPECT_EQ(syms[1], (Ksym{TEXT + 4, 't', "do_wait"}));
}

TEST(ExtableSort, SortsByInstructionAndClearsTheFlag)
{
    ElfBuilder b;
    std::vector<uint32_t> table = {0xc0000300, 0xc0010000, 0xc0000100, 0xc0010001,
                                   0xc0000200, 0xc0010002, 0xc0000100, 0xc0010003};
    uint16_t ro = b.section("__ex_table", Elf32::SHF_ALLOC, 0xc0080000, table);
    uint16_t data = b.section(".data", Elf32::SHF_ALLOC, DATA, {0x11111111, 1, 0x22222222});
    b.symbol("__start___ex_table", 0xc0080000, ro, GLOBAL_NOTYPE);
    b.symbol("__stop___ex_table", 0xc0080000 + 32, ro, GLOBAL_NOTYPE);
    b.symbol("main_extable_sort_needed", DATA + 4, data, GLOBAL_OBJECT);
    std::string err;
    auto elf = Elf32::parse(b.build(), err);
    ASSERT_TRUE(elf);
    std::vector<uint8_t> bytes = elf->bytes();
    ASSERT_TRUE(sort_image_extable(*elf, bytes, err)) << err;
    auto sorted = Elf32::parse(bytes, err);
    ASSERT_TRUE(sorted);
    std::vector<uint32_t> got;
    for (uint32_t a = 0xc0080000; a < 0xc0080000 + 32; a += 4)
        got.push_back(*sorted->word_at(a));
    // Equal instructions keep their order.
    EXPECT_EQ(got, (std::vector<uint32_t>{0xc0000100, 0xc0010001, 0xc0000100, 0xc0010003, 0xc0000200, 0xc0010002,
                                          0xc0000300, 0xc0010000}));
    EXPECT_EQ(*sorted->word_at(DATA), 0x11111111u);
    EXPECT_EQ(*sorted->word_at(DATA + 4), 0u);
    EXPECT_EQ(*sorted->word_at(DATA + 8), 0x22222222u);

    ElfBuilder none;
    none.section(".text", Elf32::SHF_ALLOC, TEXT, {0});
    auto bare = Elf32::parse(none.build(), err);
    ASSERT_TRUE(bare);
    bytes = bare->bytes();
    EXPECT_FALSE(sort_image_extable(*bare, bytes, err));
}
