// The delivered kernel image (<target build>/vmovrin) holds no instruction
// whose result the architecture leaves unpredictable (tools/build/code_scan.h).
#include "code_scan.h"

#include <gtest/gtest.h>

#include <cstdio>

TEST(ImageCode, NoTransferWritesBackIntoItsOwnRegister)
{
    std::string err;
    auto elf = ovrin::Elf32::load(OVRIN_TARGET_DIR "/vmovrin", err);
    ASSERT_TRUE(elf) << err;
    for (const auto &f : ovrin::find_writeback_overlaps(*elf)) {
        char insn[16];
        std::snprintf(insn, sizeof insn, "%08x", f.insn);
        ADD_FAILURE() << std::hex << f.addr << " (" << f.function << "): " << insn
                      << " writes back into the register it transfers";
    }
}
