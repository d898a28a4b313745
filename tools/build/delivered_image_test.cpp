// The delivered kernel image of the target build (<target build>/vmovrin
// and uImage.dtb), checked for what costs room in the boards' kernel
// partition: the image fits, and no table is carried twice.
#include "elf32.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace ovrin;

const fs::path target_dir = OVRIN_TARGET_DIR;

// The anchor boards' kernel partition.
constexpr uintmax_t PARTITION_BYTES = 2097080;

// Tables smaller than this are not worth a look: short identical records
// (empty operation tables, zeroed buffers) are common and cheap.
constexpr uint32_t TABLE_MIN = 1024;

} // namespace

TEST(DeliveredImage, FitsTheKernelPartition)
{
    fs::path uimage = target_dir / "uImage.dtb";
    ASSERT_TRUE(fs::exists(uimage)) << uimage;
    EXPECT_LE(fs::file_size(uimage), PARTITION_BYTES) << "make size tells which subsystems grew";
}

// Two read-only or initialised objects of the same bytes at different
// addresses are one table carried twice (a library's copy of one the
// kernel has, say): one of them should be a name of the other.
TEST(DeliveredImage, NoTableIsCarriedTwice)
{
    std::string err;
    auto elf = Elf32::load((target_dir / "vmovrin").string(), err);
    ASSERT_TRUE(elf) << err;
    std::map<std::vector<uint8_t>, std::pair<std::string, uint32_t>> seen;
    const auto &bytes = elf->bytes();
    for (const auto &sym : elf->symbols()) {
        if ((sym.info & 0xf) != Elf32::STT_OBJECT || sym.size < TABLE_MIN)
            continue;
        auto at = elf->file_offset(sym.value, sym.size);
        if (!at)
            continue; // zero-initialised: no room in the image
        std::vector<uint8_t> content(bytes.begin() + *at, bytes.begin() + *at + sym.size);
        bool all_zero = true;
        for (uint8_t b : content)
            all_zero = all_zero && b == 0;
        if (all_zero)
            continue; // compresses to nothing
        auto [it, fresh] = seen.emplace(content, std::make_pair(sym.name, sym.value));
        if (!fresh && it->second.second != sym.value)
            ADD_FAILURE() << sym.name << " holds the same " << sym.size << " bytes as " << it->second.first;
    }
}
