// The ELF reader against built images and malformed input.
#include "elf32.h"
#include "elf_builder.h"

#include <gtest/gtest.h>

using namespace ovrin;
using ovrin::test::ElfBuilder;

TEST(Elf32, ReadsSectionsSymbolsAndWords)
{
    ElfBuilder b;
    uint16_t text = b.section(".text", Elf32::SHF_ALLOC | Elf32::SHF_EXECINSTR, 0xc0008000, {0xe3a00001, 0xe12fff1e});
    b.symbol("stext", 0xc0008000, text);
    std::string err;
    auto e = Elf32::parse(b.build(), err);
    ASSERT_TRUE(e) << err;
    EXPECT_EQ(e->machine(), Elf32::EM_ARM);
    ASSERT_NE(e->section(".text"), nullptr);
    EXPECT_EQ(e->section(".text")->addr, 0xc0008000u);
    EXPECT_EQ(e->symbol("stext"), 0xc0008000u);
    EXPECT_FALSE(e->symbol("missing"));
    EXPECT_EQ(e->word_at(0xc0008004), 0xe12fff1eu);
    EXPECT_FALSE(e->word_at(0xc0008006)); // runs past the section end
}

TEST(Elf32, RefusesMalformedFiles)
{
    struct Case {
        const char *what;
        std::vector<uint8_t> bytes;
    };
    ElfBuilder b;
    b.section(".text", Elf32::SHF_ALLOC, 0x1000, {1, 2, 3});
    auto good = b.build();
    auto truncated = good;
    truncated.resize(good.size() - 20);
    auto big_endian = good;
    big_endian[5] = 2;
    const Case cases[] = {
        {"empty", {}},
        {"bad magic", std::vector<uint8_t>(64, 0)},
        {"big-endian", big_endian},
        {"truncated section headers", truncated},
    };
    for (const auto &c : cases) {
        std::string err;
        EXPECT_FALSE(Elf32::parse(c.bytes, err)) << c.what;
        EXPECT_FALSE(err.empty()) << c.what;
    }
}
