// The kernel's symbol table, made from a linked image.
//
// The table covers every symbol in the kernel text and the start-up text,
// sorted by address.  Addresses are 32-bit offsets from _stext; each name
// (its type letter first) is a length byte and that many one-byte token
// numbers, and the 256 tokens are the single characters the names use,
// each its own number (the uImage's compression does better on the plain
// names than on pair tokens), which kernel/kallsyms.cpp relies on: it
// reads the numbers as the characters.  Every 256th
// name's offset is kept as a marker so that the kernel skips at most 255
// names to reach one by position.
#pragma once

#include "elf32.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ovrin {

constexpr size_t KSYM_NAME_MAX = 127; // characters, without the terminator

struct Ksym {
    uint32_t addr = 0;
    char type = 0; // 'T' global, 'W' weak, 't' local
    std::string name;
    bool operator==(const Ksym &o) const
    {
        return addr == o.addr && type == o.type && name == o.name;
    }
};

struct KallsymsTable {
    uint32_t base = 0; // _stext
    std::vector<uint32_t> offsets;
    std::vector<uint8_t> names;
    std::vector<uint32_t> markers;
    std::vector<std::string> tokens; // 256
    // Zero bytes after the arrays: a pass of the link pads its table to
    // the size of the pass before, so that the sizes only grow and the
    // passes settle instead of swinging between two layouts.
    uint32_t pad = 0;
};

// The name a symbol shows in the table: a C++ name demangled, without its
// parameters, return type, template arguments and anonymous namespace
// ("do_wait" for "_ZN12_GLOBAL__N_17do_waitEPNS_9wait_optsE", a clone's
// suffix kept); any other name, or one that does not demangle, as it is.
std::string readable_name(const std::string &name);

// The symbols of [_stext, _etext] and [_sinittext, _einittext] in table
// order: by address, and among symbols at one address functions before
// other symbols, global before weak before local, then by name.  Mapping
// symbols ($a, $d, $t) and local labels (.L) are left out; C++ names are
// made readable and names longer than KSYM_NAME_MAX cut to it.  False
// (with err) when a bound is missing.
bool select_kallsyms(const Elf32 &elf, std::vector<Ksym> &out, std::string &err);

KallsymsTable build_kallsyms_table(const std::vector<Ksym> &syms, uint32_t base);

// Expands a table as the kernel does; false (with err) when it is malformed.
bool expand_kallsyms_table(const KallsymsTable &t, std::vector<Ksym> &out, std::string &err);

// Reads the table an image carries (the kallsyms_* arrays).
bool read_kallsyms_table(const Elf32 &elf, KallsymsTable &t, std::string &err);

// Bytes the arrays take in the image, padding included.
uint32_t kallsyms_table_bytes(const KallsymsTable &t);

// Assembly source defining the kallsyms_* arrays; the base is _stext itself.
// Its second line gives the table's size, which kallsyms_source_bytes reads
// back (0 for a source without it).
std::string kallsyms_table_source(const KallsymsTable &t);
uint32_t kallsyms_source_bytes(const std::string &source);

} // namespace ovrin
