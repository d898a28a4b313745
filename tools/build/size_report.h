// What each subsystem puts into the kernel image, read from the linker's
// map of the final link: every input section the link placed in a loaded
// output section, attributed to the folder of the object it came from.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ovrin {

// The image's loaded bytes fall in four kinds, by output section: code
// (.head.text, .text), read-only data (.rodata, the unwind tables, the
// build note), initialised data (.data) and what start-up frees
// (.init.text, .init.data).  The bss takes no room in the image.
enum class SizeKind { text, rodata, data, init };
constexpr int SIZE_KINDS = 4;

struct MapInput {
    std::string output; // output section, ".text"
    std::string name;   // input section, ".text.foo" or "*fill*"
    uint64_t addr = 0;
    uint64_t size = 0;
    std::string file; // object, "archive.a(member.o)", "" for padding
};

struct MapOutput {
    std::string name;
    uint64_t size = 0;
};

struct LinkMap {
    std::vector<MapOutput> outputs;
    std::vector<MapInput> inputs;
};

// Reads a GNU ld map (-Map): the output sections of "Linker script and
// memory map" and the input sections placed in them, padding included.
// False (with err) when the text has no memory map, or when the sizes of
// a loaded output section's inputs do not add up to its own (a line the
// reader misunderstood).
bool read_link_map(const std::string &text, LinkMap &out, std::string &err);

// The kind an output section's bytes count as; false for sections the
// image does not carry (bss, debug information, records read at build
// time).
bool size_kind(const std::string &output, SizeKind &kind);

// The subsystem an object belongs to: its source folder, cut to `depth`
// components (one more under arch/, whose second component is the
// processor), as the build's object path shows it
// ("CMakeFiles/klib.dir/net/ipv4/tcp.cpp.obj" is net/ipv4 at depth 2, a
// file at the top of a folder counts to the folder); a library archive's
// member counts to the archive ("libz.a"), the build's generated tables to
// "generated/<table>", padding to "(padding)" and what the linker made
// itself to "(linker)".
std::string size_group(const std::string &file, int depth);

struct SizeRow {
    std::string group;
    uint64_t bytes[SIZE_KINDS] = {};
    uint64_t total() const;
};

// One row per subsystem, largest first (then by name), and their sum.
struct SizeTable {
    std::vector<SizeRow> rows;
    SizeRow sum;
};

SizeTable size_table(const LinkMap &map, int depth);

// The table as `make size` prints it.  With a base (another build's
// table), a last column gives each row's growth over it.
std::string format_size_table(const SizeTable &t, const SizeTable *base);

// The same rows as benchmark figures: "BENCH size.<group> N bytes (...)".
std::string format_size_figures(const SizeTable &t);

// A number with thousands separators: 1,595,216.
std::string group_digits(int64_t v);

} // namespace ovrin
