// Finishing a module file: the version records of its imports (refused
// when nobody exports one), its module information, the CRC tables of its
// own exports and its profiling call sites, on a partial link made with
// the ELF builder.
#include "module_finish.h"
#include "elf_builder.h"
#include "elf_rel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

using namespace ovrin;
using ovrin::test::ElfBuilder;

namespace {

constexpr uint32_t SHT_PROGBITS = 1, SHT_REL = 9, SHF_ALLOC = 2, SHF_EXECINSTR = 4;

std::vector<uint8_t> bytes(const std::string &s)
{
    return std::vector<uint8_t>(s.begin(), s.end());
}

std::vector<uint8_t> words(std::initializer_list<uint32_t> w)
{
    std::vector<uint8_t> d;
    for (uint32_t v : w)
        for (int i = 0; i < 4; i++)
            d.push_back(uint8_t(v >> (8 * i)));
    return d;
}

uint32_t get32(const std::vector<uint8_t> &b, size_t off)
{
    return b[off] | b[off + 1] << 8 | b[off + 2] << 16 | uint32_t(b[off + 3]) << 24;
}

std::map<std::string, SymbolVersion> versions()
{
    std::map<std::string, SymbolVersion> v;
    std::string err;
    parse_symbol_versions("module_layout 0x11111111 - vmovrin\nprintk 0x22222222 - vmovrin\n"
                          "helper 0x33333333 gpl other_module\n__gnu_mcount_nc 0x44444444 - vmovrin\n",
                          v, err);
    return v;
}

// A partial link: code calling printk and helper (and weakly maybe_there),
// two profiling call sites, one export, the record and a tag of its own.
struct Partial {
    std::function<void(ElfBuilder &, uint16_t text)> tweak;
    bool record = true;
    unsigned ksymtab_entries = 1;

    std::vector<uint8_t> build() const
    {
        ElfBuilder b;
        b.set_type(1);
        uint16_t text = b.raw_section(".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, std::vector<uint8_t>(32, 0));
        if (record)
            b.raw_section(".gnu.linkonce.this_module", SHT_PROGBITS, SHF_ALLOC, std::vector<uint8_t>(512, 0));
        b.raw_section(".modinfo", SHT_PROGBITS, SHF_ALLOC, bytes(std::string("license=GPL") + '\0'), 0, 0, 1);
        b.raw_section("__ksymtab", SHT_PROGBITS, SHF_ALLOC, std::vector<uint8_t>(12 * ksymtab_entries, 0));
        std::string decl = std::string("my_export") + '\0' + '\0' + "f() [with T = int(int)]" + '\0';
        b.raw_section(".export_decl", SHT_PROGBITS, SHF_ALLOC, bytes(decl), 0, 0, 1);
        // Symbols: 1 the text's section symbol, 2 printk, 3 helper,
        // 4 __gnu_mcount_nc, 5 a weak reference, 6 the export.
        b.symbol("", 0, text, 0x03);
        b.symbol("printk", 0, 0);
        b.symbol("helper", 0, 0);
        b.symbol("__gnu_mcount_nc", 0, 0);
        b.symbol("maybe_there", 0, 0, 0x22);
        b.symbol("my_export", 0, text);
        // Calls: printk at 4, mcount at 12 and 24, helper at 16.
        b.raw_section(".rel.text", SHT_REL, 0,
                      words({4, 2u << 8 | 28, 12, 4u << 8 | 28, 16, 3u << 8 | 28, 24, 4u << 8 | 28}),
                      ElfBuilder::SYMTAB_LINK, text, 4, 8);
        if (tweak)
            tweak(b, text);
        return b.build();
    }
};

std::string modinfo_of(RelObject &o)
{
    const auto &d = o.sections()[o.find(".modinfo")].data;
    std::string s(d.begin(), d.end());
    for (char &c : s)
        if (!c)
            c = '|';
    return s;
}

} // namespace

TEST(ModuleFinish, VersionsInfoCrcsAndCallSites)
{
    std::vector<uint8_t> out;
    std::vector<Export> exports;
    std::string err;
    ModuleFinishOptions opt;
    opt.name = "sample";
    ASSERT_TRUE(finish_module(Partial{}.build(), versions(), opt, out, exports, err)) << err;
    auto o = RelObject::parse(out, err);
    ASSERT_TRUE(o) << err;

    // module_layout first, then the imports; the weak one is not listed.
    const auto &v = o->sections()[o->find("__versions")].data;
    ASSERT_EQ(v.size(), 4u * 64);
    EXPECT_EQ(get32(v, 0), 0x11111111u);
    EXPECT_STREQ(reinterpret_cast<const char *>(&v[4]), "module_layout");
    EXPECT_EQ(get32(v, 64), 0x22222222u);
    EXPECT_STREQ(reinterpret_cast<const char *>(&v[68]), "printk");
    EXPECT_STREQ(reinterpret_cast<const char *>(&v[132]), "helper");
    EXPECT_STREQ(reinterpret_cast<const char *>(&v[196]), "__gnu_mcount_nc");

    EXPECT_EQ(modinfo_of(*o),
              std::string("license=GPL|name=sample|vermagic=") + MODULE_VERMAGIC + "|depends=other_module|");

    ASSERT_EQ(exports.size(), 1u);
    EXPECT_EQ(get32(o->sections()[o->find("__kcrctab")].data, 0), export_crc("my_export", "[with T = int(int)]"));
    EXPECT_FALSE(o->sections()[o->find(".export_decl")].flags & SHF_ALLOC);

    // Both call sites, through the text's section symbol.
    unsigned loc = o->find("__mcount_loc");
    ASSERT_NE(loc, 0u);
    EXPECT_EQ(o->sections()[loc].data, words({12, 24}));
    unsigned rel = o->find(".rel__mcount_loc");
    ASSERT_NE(rel, 0u);
    EXPECT_EQ(o->sections()[rel].info, loc);
    auto r = o->relocations(rel);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[1].offset, 4u);
    EXPECT_EQ(r[1].sym(), 1u);
    EXPECT_EQ(r[1].type(), 2);
}

TEST(ModuleFinish, OptionsShapeTheInformation)
{
    std::vector<uint8_t> out;
    std::vector<Export> exports;
    std::string err;
    ModuleFinishOptions opt;
    opt.name = "sample";
    opt.intree = true;
    opt.vermagic = false;
    opt.versions = false;
    opt.extra_tags = {"staging=Y"};
    ASSERT_TRUE(finish_module(Partial{}.build(), versions(), opt, out, exports, err)) << err;
    auto o = RelObject::parse(out, err);
    EXPECT_EQ(o->find("__versions"), 0u);
    EXPECT_EQ(modinfo_of(*o), "license=GPL|name=sample|intree=Y|depends=other_module|staging=Y|");
}

TEST(ModuleFinish, RefusesWhatCannotLoad)
{
    const struct {
        const char *row;
        Partial partial;
        const char *err;
    } rows[] = {
        {"unknown import", Partial{[](ElfBuilder &b, uint16_t) { b.symbol("nobody_exports_this", 0, 0); }},
         "nobody_exports_this is not exported"},
        {"no record", Partial{nullptr, false}, "module record"},
        {"table and marks differ", Partial{nullptr, true, 2}, "__ksymtab holds 2 entries, the module marks 1"},
        {"constructors",
         Partial{[](ElfBuilder &b, uint16_t) { b.raw_section(".init_array", 14, SHF_ALLOC, words({0})); }},
         "static constructors"},
    };
    for (const auto &row : rows) {
        std::vector<uint8_t> out;
        std::vector<Export> exports;
        std::string err;
        ModuleFinishOptions opt;
        opt.name = "sample";
        EXPECT_FALSE(finish_module(row.partial.build(), versions(), opt, out, exports, err)) << row.row;
        EXPECT_NE(err.find(row.err), std::string::npos) << row.row << ": " << err;
    }
}

// A listed import order sets the records' order after module_layout;
// a list that misses an import, names one not imported, or names one
// twice fails the build.
TEST(ModuleFinish, ImportOrderIsTheListedOne)
{
    const struct {
        std::vector<std::string> order;
        const char *err; // null: finished, records in the listed order
    } rows[] = {
        {{"__gnu_mcount_nc", "helper", "printk"}, nullptr},
        {{"helper", "printk"}, "__gnu_mcount_nc is imported but not in the import order"},
        {{"helper", "printk", "__gnu_mcount_nc", "memcpy"}, "memcpy is in the import order but not imported"},
        {{"helper", "printk", "helper", "__gnu_mcount_nc"}, "helper is in the import order but not imported"},
    };
    for (const auto &row : rows) {
        std::vector<uint8_t> out;
        std::vector<Export> exports;
        std::string err;
        ModuleFinishOptions opt;
        opt.name = "sample";
        opt.import_order = row.order;
        bool ok = finish_module(Partial{}.build(), versions(), opt, out, exports, err);
        if (row.err) {
            EXPECT_FALSE(ok) << row.err;
            EXPECT_NE(err.find(row.err), std::string::npos) << err;
            continue;
        }
        ASSERT_TRUE(ok) << err;
        auto o = RelObject::parse(out, err);
        ASSERT_TRUE(o) << err;
        const auto &v = o->sections()[o->find("__versions")].data;
        ASSERT_EQ(v.size(), 4u * 64);
        EXPECT_STREQ(reinterpret_cast<const char *>(&v[4]), "module_layout");
        for (size_t i = 0; i < row.order.size(); i++)
            EXPECT_STREQ(reinterpret_cast<const char *>(&v[64 * (i + 1) + 4]), row.order[i].c_str());
        EXPECT_EQ(get32(v, 3 * 64), 0x22222222u) << "printk's CRC moves with it";
    }
}

TEST(RelObject, WriteKeepsIndicesAndContents)
{
    std::string err;
    auto in = Partial{}.build();
    auto o = RelObject::parse(in, err);
    ASSERT_TRUE(o) << err;
    unsigned n = unsigned(o->sections().size());
    RelSection extra;
    extra.name = ".extra";
    extra.type = SHT_PROGBITS;
    extra.data = {1, 2, 3};
    EXPECT_EQ(o->add(extra), n);
    auto again = RelObject::parse(o->write(), err);
    ASSERT_TRUE(again) << err;
    ASSERT_EQ(again->sections().size(), n + 1u);
    for (unsigned i = 0; i < n; i++) {
        if (o->sections()[i].name == ".shstrtab")
            continue; // rebuilt with the new name
        EXPECT_EQ(again->sections()[i].name, o->sections()[i].name) << i;
        EXPECT_EQ(again->sections()[i].data, o->sections()[i].data) << i;
        EXPECT_EQ(again->sections()[i].link, o->sections()[i].link) << i;
    }
    EXPECT_EQ(again->sections()[n].data, extra.data);
    EXPECT_EQ(again->symbols().size(), o->symbols().size());
}
