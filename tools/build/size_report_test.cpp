// The size report: reading the linker's map and attributing its bytes.
#include "size_report.h"

#include <gtest/gtest.h>

using namespace ovrin;

namespace {

// A map in the linker's own layout, cut down: the parts before the memory
// map list input sections too (discarded ones), which must not count;
// long section names push address and size to the next line; a merged
// string section keeps its size from before the merge.
const char *const MAP = R"(Archive member included to satisfy reference by file (symbol)

/usr/lib/x/libz.a(inflate.o)
                              CMakeFiles/klib.dir/lib/decompress/inflate.cpp.obj (inflate)

Discarded input sections

 .text._ZN3foo3barEv
                0x00000000       0x40 CMakeFiles/klib.dir/net/ipv4/tcp.cpp.obj
 .text          0x00000000      0x100 CMakeFiles/klib.dir/net/ipv4/udp.cpp.obj

Memory Configuration

Name             Origin             Length             Attributes
*default*        0x00000000         0xffffffff

Linker script and memory map

                0xc0000000                        PAGE_OFFSET = 0xc0000000
.head.text      0xc0008000        0x8
                0xc0008000                        _text = .
 *(.head.text)
 .head.text     0xc0008000        0x8 CMakeFiles/kcore.dir/arch/arm/kernel/head.S.obj
                0xc0008000                stext

.text           0xc0008008       0x90
 *(.text .text.*)
 .text          0xc0008008       0x20 CMakeFiles/klib.dir/net/ipv4/tcp.cpp.obj
                0xc0008008                tcp_sendmsg
 .text._ZN12_GLOBAL__N_117a_long_function_nameEv
                0xc0008028       0x18 CMakeFiles/klib.dir/net/ipv4/tcp_input.cpp.obj
 *fill*         0xc0008040        0x8 
 .text          0xc0008048       0x30 /usr/lib/x/libz.a(inflate.o)
                0xc0008048                inflate
 .text          0xc0008078       0x20 CMakeFiles/klib.dir/kernel/fork.cpp.obj

.rodata         0xc0009000       0x30
 .rodata.str1.4
                0xc0009000       0x10 CMakeFiles/klib.dir/kernel/sched/core.cpp.obj
                                 0x14 (size before relaxing)
 .rodata.str1.4
                0xc0009010       0x0c CMakeFiles/klib.dir/kernel/sched/fair.cpp.obj
 .rodata.str1.4
                0xc0009010       0x18 CMakeFiles/klib.dir/kernel/fork.cpp.obj
 .rodata.kallsyms
                0xc0009028        0x8 CMakeFiles/vmovrin.dir/generated/vmovrin.stage3-kallsyms.S.obj
                0xc0009028                kallsyms_offsets

.a.very.long.output.section.name
                0xc000a000        0x0

.init.text      0xc000b000       0x10
 .init.text     0xc000b000       0x10 CMakeFiles/kcore.dir/init/main.cpp.obj

.data           0xc000c000       0x14
                0xc000c000                        _sdata = .
 .data          0xc000c000        0x4 CMakeFiles/klib.dir/kernel/fork.cpp.obj
 __jump_table   0xc000c004        0x8 CMakeFiles/klib.dir/net/ipv4/tcp.cpp.obj
 *fill*         0xc000c00c        0x4 
 .data          0xc000c010        0x4 CMakeFiles/kcore.dir/arch/arm/mach-orion5x/common.cpp.obj

.bss            0xc000d000      0x100
 .bss           0xc000d000      0x100 CMakeFiles/klib.dir/kernel/fork.cpp.obj

.debug_info     0x00000000      0x500
 .debug_info    0x00000000      0x500 CMakeFiles/klib.dir/kernel/fork.cpp.obj
LOAD CMakeFiles/klib.dir/kernel/fork.cpp.obj
OUTPUT(vmovrin elf32-littlearm)
)";

LinkMap read(const std::string &text)
{
    LinkMap map;
    std::string err;
    EXPECT_TRUE(read_link_map(text, map, err)) << err;
    return map;
}

const SizeRow *row(const SizeTable &t, const std::string &group)
{
    for (const auto &r : t.rows)
        if (r.group == group)
            return &r;
    return nullptr;
}

} // namespace

TEST(SizeReport, EveryLoadedByteGoesToItsSubsystem)
{
    SizeTable t = size_table(read(MAP), 2);
    struct Want {
        const char *group;
        uint64_t text, rodata, data, init;
    } const want[] = {
        {"net/ipv4", 0x20 + 0x18, 0, 0x8, 0}, // the discarded sections do not count
        {"kernel", 0x20, 0x18, 0x4, 0},
        {"kernel/sched", 0, 0x10, 0, 0}, // fair.cpp's strings merged into core.cpp's: none left
        {"libz.a", 0x30, 0, 0, 0},
        {"generated/kallsyms", 0, 0x8, 0, 0},
        {"arch/arm/kernel", 0x8, 0, 0, 0},
        {"arch/arm/mach-orion5x", 0, 0, 0x4, 0},
        {"init", 0, 0, 0, 0x10},
        {"(padding)", 0x8, 0, 0x4, 0},
    };
    for (const auto &w : want) {
        const SizeRow *r = row(t, w.group);
        ASSERT_NE(r, nullptr) << w.group;
        EXPECT_EQ(r->bytes[0], w.text) << w.group;
        EXPECT_EQ(r->bytes[1], w.rodata) << w.group;
        EXPECT_EQ(r->bytes[2], w.data) << w.group;
        EXPECT_EQ(r->bytes[3], w.init) << w.group;
    }
    EXPECT_EQ(t.rows.size(), std::size(want));
    // The sum is the loaded sections' sizes: no bss, no debug information.
    EXPECT_EQ(t.sum.bytes[0], 0x8u + 0x90u);
    EXPECT_EQ(t.sum.bytes[1], 0x30u);
    EXPECT_EQ(t.sum.bytes[2], 0x14u);
    EXPECT_EQ(t.sum.bytes[3], 0x10u);
    // Largest first.
    for (size_t i = 1; i < t.rows.size(); i++)
        EXPECT_GE(t.rows[i - 1].total(), t.rows[i].total());
}

TEST(SizeReport, AMisreadLineIsAnErrorNotAShortTable)
{
    struct Case {
        const char *what, *from, *to;
    } const cases[] = {
        // An input line in a shape the reader does not know drops bytes.
        {"a lost input", " .text          0xc0008078       0x20 CMakeFiles/klib.dir/kernel/fork.cpp.obj",
         " .text          0xc0008078       0x20zz CMakeFiles/klib.dir/kernel/fork.cpp.obj"},
        // A section bigger than its inputs.
        {"a short section", ".data           0xc000c000       0x14", ".data           0xc000c000       0x18"},
        {"no memory map", "Linker script and memory map", "Linker script"},
    };
    for (const auto &c : cases) {
        std::string text = MAP;
        size_t at = text.find(c.from);
        ASSERT_NE(at, std::string::npos) << c.what;
        text.replace(at, std::string(c.from).size(), c.to);
        LinkMap map;
        std::string err;
        EXPECT_FALSE(read_link_map(text, map, err)) << c.what;
        EXPECT_FALSE(err.empty()) << c.what;
    }
}

TEST(SizeReport, GroupsAreFoldersCutToTheirDepth)
{
    struct Case {
        const char *file;
        int depth;
        const char *group;
    } const cases[] = {
        {"CMakeFiles/klib.dir/net/ipv4/tcp.cpp.obj", 2, "net/ipv4"},
        {"CMakeFiles/klib.dir/drivers/tty/serial/8250/8250_core.cpp.obj", 2, "drivers/tty"},
        {"CMakeFiles/klib.dir/drivers/tty/serial/8250/8250_core.cpp.obj", 3, "drivers/tty/serial"},
        {"CMakeFiles/klib.dir/kernel/fork.cpp.obj", 2, "kernel"},
        {"CMakeFiles/klib.dir/kernel/fork.cpp.obj", 1, "kernel"},
        {"CMakeFiles/klib.dir/net/ipv4/tcp.cpp.obj", 1, "net"},
        {"CMakeFiles/kcore.dir/arch/arm/mm/proc-feroceon.S.obj", 2, "arch/arm/mm"},
        {"CMakeFiles/kcore.dir/arch/arm/mm/proc-feroceon.S.obj", 1, "arch/arm"},
        {"CMakeFiles/kstubs.dir/stubs/trace_kmem.cpp.obj", 2, "stubs"},
        {"CMakeFiles/vmovrin.dir/generated/vmovrin.stage3-mcount.S.obj", 2, "generated/mcount"},
        {"/var/cache/ovrin/lzma-armel/usr/lib/armel/liblzma.a(liblzma_la-lzma_decoder.o)", 2, "liblzma.a"},
        {"", 2, "(padding)"},
        {"linker stubs", 2, "(linker)"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(size_group(c.file, c.depth), c.group) << c.file << " at depth " << c.depth;
}

TEST(SizeReport, GrowthOverABaseIncludesWhatWentAway)
{
    SizeTable now = size_table(read(MAP), 2);
    // The base: fork.cpp's text 16 bytes longer, and a subsystem the image
    // no longer has.
    std::string text = MAP;
    auto replace = [&](const std::string &from, const std::string &to) {
        size_t at = text.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        text.replace(at, from.size(), to);
    };
    replace(".text           0xc0008008       0x90", ".text           0xc0008008       0xb0");
    replace(" .text          0xc0008078       0x20 CMakeFiles/klib.dir/kernel/fork.cpp.obj",
            " .text          0xc0008078       0x30 CMakeFiles/klib.dir/kernel/fork.cpp.obj\n"
            " .text          0xc00080a8       0x10 CMakeFiles/klib.dir/drivers/md/md.cpp.obj");
    SizeTable base = size_table(read(text), 2);
    std::string out = format_size_table(now, &base);
    // The growth is each row's last column.
    auto growth = [&](const std::string &group) {
        size_t at = out.find("\n" + group + " ");
        EXPECT_NE(at, std::string::npos) << group << " in\n" << out;
        if (at == std::string::npos)
            return std::string();
        std::string line = out.substr(at + 1, out.find('\n', at + 1) - at - 1);
        return line.substr(line.rfind(' ') + 1);
    };
    EXPECT_EQ(growth("kernel"), "-16");
    EXPECT_EQ(growth("drivers/md"), "-16");
    EXPECT_EQ(growth("net/ipv4"), "0");
    EXPECT_EQ(growth("total"), "-32");
    // And the other way round: a new subsystem grows by all it has.
    out = format_size_table(base, &now);
    EXPECT_EQ(growth("drivers/md"), "+16");
}

TEST(SizeReport, FiguresNameEverySubsystem)
{
    SizeTable t = size_table(read(MAP), 2);
    std::string out = format_size_figures(t);
    EXPECT_NE(out.find("BENCH size.net/ipv4 "), std::string::npos) << out;
    EXPECT_NE(out.find(" 64 bytes (text 56, rodata 0, data 8, init 0)"), std::string::npos) << out;
    size_t lines = 0;
    for (char c : out)
        lines += c == '\n';
    EXPECT_EQ(lines, t.rows.size());
}

TEST(SizeReport, DigitsAreGroupedInThousands)
{
    struct Case {
        int64_t v;
        const char *s;
    } const cases[] = {{0, "0"}, {999, "999"}, {1000, "1,000"}, {1595216, "1,595,216"}, {-4096, "-4,096"}};
    for (const auto &c : cases)
        EXPECT_EQ(group_digits(c.v), c.s);
}
