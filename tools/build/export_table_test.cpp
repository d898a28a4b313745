// Export records, their CRCs, the image's tables and the symbol-versions
// file.
#include "export_table.h"
#include "elf_builder.h"

#include <gtest/gtest.h>

#include <functional>

using namespace ovrin;
using ovrin::test::ElfBuilder;

namespace {

std::vector<uint8_t> records(const std::vector<std::string> &fields)
{
    std::vector<uint8_t> out;
    for (const auto &f : fields) {
        out.insert(out.end(), f.begin(), f.end());
        out.push_back(0);
    }
    return out;
}

const std::string MEMCPY =
    "constexpr const char* f() [with T = void*(void*, const void*, unsigned int); auto ...Extra = {}]";

} // namespace

TEST(ExportRecords, SortedByTableThenNameAcrossPadding)
{
    auto bytes = records({"zeta", "", "[with T = int()]", "alpha", "_gpl", "[with T = int()]"});
    // Records of separate objects sit apart, padded to their alignment.
    bytes.insert(bytes.end(), {0, 0, 0});
    auto more = records({"beta", "", "[with T = void()]", "Upper", "", "[with T = void()]"});
    bytes.insert(bytes.end(), more.begin(), more.end());
    std::vector<Export> out;
    std::string err;
    ASSERT_TRUE(parse_export_records(bytes, out, err)) << err;
    std::vector<std::string> names;
    for (const auto &e : out)
        names.push_back(e.table + ":" + e.name);
    // Byte order: upper case before lower case.
    EXPECT_EQ(names, (std::vector<std::string>{":Upper", ":beta", ":zeta", "_gpl:alpha"}));
}

TEST(ExportRecords, MalformedOnesAreRefused)
{
    const struct {
        const char *row;
        std::vector<uint8_t> bytes;
        const char *err;
    } rows[] = {
        {"cut short", {'a', 0, 0}, "unterminated"},
        {"no declaration", records({"a", "", ""}), "unterminated"},
        {"unknown table", records({"a", "_unused", "[with T = int]"}), "unknown export table"},
        {"twice", records({"a", "", "[with T = int]", "a", "_gpl", "[with T = int]"}), "exported twice"},
    };
    for (const auto &row : rows) {
        std::vector<Export> out;
        std::string err;
        EXPECT_FALSE(parse_export_records(row.bytes, out, err)) << row.row;
        EXPECT_NE(err.find(row.err), std::string::npos) << row.row << ": " << err;
    }
}

TEST(ExportCrc, FollowsTheDeclarationsTypesOnly)
{
    uint32_t base = export_crc("memcpy", MEMCPY);
    // The compiler's wording around the types is not part of it.
    EXPECT_EQ(export_crc("memcpy", "constexpr const char* g() [with T = void*(void*, const void*, unsigned int); auto "
                                   "...Extra = {}]"),
              base);
    EXPECT_NE(export_crc("memcpy", "constexpr const char* f() [with T = void*(void*, void*, unsigned int); auto "
                                   "...Extra = {}]"),
              base);
    EXPECT_NE(export_crc("memmove", MEMCPY), base);
    // A covered value (a record's size) changes it too.
    EXPECT_NE(export_crc("module_layout", "f() [with T = void(); auto ...Extra = {512, 12}]"),
              export_crc("module_layout", "f() [with T = void(); auto ...Extra = {516, 12}]"));
}

namespace {

constexpr uint32_t RODATA = 0xc0400000, TEXT = 0xc0008000;

// An image whose tables hold two plain exports and one GPL one; mutate
// changes its words before it is built.
std::optional<Elf32> image(const std::vector<Export> &ex, const std::function<void(std::vector<uint32_t> &)> &mutate)
{
    // Words: ksymtab (2 x 3), kcrctab (2), ksymtab_gpl (1 x 3), kcrctab_gpl (1), then the strings.
    std::vector<uint32_t> w(6 + 2 + 3 + 1, 0);
    uint32_t strings = RODATA + uint32_t(w.size() * 4);
    std::vector<uint8_t> str;
    std::vector<uint32_t> name_at;
    for (const auto &e : ex) {
        name_at.push_back(strings + uint32_t(str.size()));
        str.insert(str.end(), e.name.begin(), e.name.end());
        str.push_back(0);
    }
    uint32_t empty = strings + uint32_t(str.size());
    str.push_back(0);
    for (size_t i = 0; i < 2; i++)
        w[3 * i] = TEXT + uint32_t(16 * i), w[3 * i + 1] = name_at[i], w[3 * i + 2] = empty, w[6 + i] = ex[i].crc;
    w[8] = TEXT + 32, w[9] = name_at[2], w[10] = empty, w[11] = ex[2].crc;
    mutate(w);
    std::vector<uint8_t> bytes;
    for (uint32_t v : w)
        for (int i = 0; i < 4; i++)
            bytes.push_back(uint8_t(v >> (8 * i)));
    bytes.insert(bytes.end(), str.begin(), str.end());
    ElfBuilder b;
    uint16_t text = b.section(".text", Elf32::SHF_ALLOC | Elf32::SHF_EXECINSTR, TEXT, std::vector<uint32_t>(16, 0));
    uint16_t ro = b.bytes_section(".rodata", Elf32::SHF_ALLOC, RODATA, bytes);
    for (size_t i = 0; i < 3; i++)
        b.symbol(ex[i].name, TEXT + uint32_t(16 * i), text);
    b.symbol("__start___ksymtab", RODATA, ro);
    b.symbol("__stop___ksymtab", RODATA + 24, ro);
    b.symbol("__start___kcrctab", RODATA + 24, ro);
    b.symbol("__start___ksymtab_gpl", RODATA + 32, ro);
    b.symbol("__stop___ksymtab_gpl", RODATA + 44, ro);
    b.symbol("__start___kcrctab_gpl", RODATA + 44, ro);
    b.symbol("__start___ksymtab_gpl_future", RODATA + 48, ro);
    b.symbol("__stop___ksymtab_gpl_future", RODATA + 48, ro);
    b.symbol("__start___kcrctab_gpl_future", RODATA + 48, ro);
    std::string err;
    return Elf32::parse(b.build(), err);
}

} // namespace

TEST(ExportTables, VerifyFindsEveryMismatch)
{
    std::vector<Export> ex;
    std::string err;
    ASSERT_TRUE(parse_export_records(
        records({"kfree", "", "[with T = void(const void*)]", "kmalloc", "",
                 "[with T = void*(unsigned int, unsigned int)]", "strong", "_gpl", "[with T = int()]"}),
        ex, err))
        << err;
    const struct {
        const char *row;
        std::function<void(std::vector<uint32_t> &)> mutate;
        const char *err;
    } rows[] = {
        {"as emitted", [](std::vector<uint32_t> &) {}, nullptr},
        {"names swapped", [](std::vector<uint32_t> &w) { std::swap(w[1], w[4]); }, "entry 0 is kmalloc"},
        {"an address", [](std::vector<uint32_t> &w) { w[3] += 4; }, "address"},
        {"a CRC", [](std::vector<uint32_t> &w) { w[11] ^= 1; }, "CRC"},
    };
    for (const auto &row : rows) {
        auto elf = image(ex, row.mutate);
        ASSERT_TRUE(elf) << row.row;
        bool ok = verify_export_tables(*elf, ex, err);
        EXPECT_EQ(ok, row.err == nullptr) << row.row << ": " << err;
        if (row.err) {
            EXPECT_NE(err.find(row.err), std::string::npos) << row.row << ": " << err;
        }
    }
    // One export more than the image's table holds.
    auto more = ex;
    more.push_back({"zz", "", "[with T = int]", 1});
    auto elf = image(ex, [](std::vector<uint32_t> &) {});
    EXPECT_FALSE(verify_export_tables(*elf, more, err));
    EXPECT_NE(err.find("__ksymtab has 2 entries, the image exports 3"), std::string::npos) << err;
}

TEST(ExportTables, SourceListsEachTableInOrder)
{
    std::vector<Export> ex;
    std::string err;
    ASSERT_TRUE(parse_export_records(
        records({"b", "", "[with T = int]", "a", "", "[with T = int]", "g", "_gpl", "[with T = int]"}), ex, err));
    std::string s = export_tables_source(ex);
    size_t a = s.find(".word a,"), b = s.find(".word b,"), gpl = s.find("__ksymtab_gpl,"), g = s.find(".word g,");
    ASSERT_NE(a, std::string::npos);
    EXPECT_LT(a, b);
    EXPECT_LT(b, gpl);
    EXPECT_LT(gpl, g);
    // Nothing at all for the first link.
    EXPECT_EQ(export_tables_source({}).find(".section"), std::string::npos);
}

TEST(SymbolVersions, RoundTripAndRefusals)
{
    std::vector<Export> ex;
    std::string err;
    ASSERT_TRUE(parse_export_records(records({"b", "_gpl", "[with T = int]", "a", "", "[with T = long]"}), ex, err));
    std::string text = symbol_versions_text(ex, "vmovrin");
    EXPECT_EQ(text.substr(0, 2), "a ");
    std::map<std::string, SymbolVersion> v;
    ASSERT_TRUE(parse_symbol_versions(text, v, err)) << err;
    EXPECT_EQ(v.at("a").crc, export_crc("a", "[with T = long]"));
    EXPECT_EQ(v.at("b").table, "_gpl");
    EXPECT_EQ(v.at("b").owner, "vmovrin");

    for (const char *bad : {"a 0x1234 - vmovrin\n", "a 12345678 - vmovrin\n", "a 0x00000001 -\n",
                            "a 0x00000001 - x\na 0x00000002 - y\n"}) {
        std::map<std::string, SymbolVersion> w;
        EXPECT_FALSE(parse_symbol_versions(bad, w, err)) << bad;
    }
}
