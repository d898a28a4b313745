// Profiling call sites of a linked image.
//
// Every instrumented function starts with "push {lr}; bl __gnu_mcount_nc".
// The call sites (addresses of those bl instructions) form the table that
// function tracing patches at start-up.
#pragma once

#include "elf32.h"

#include <string>
#include <vector>

namespace ovrin {

constexpr uint32_t ARM_PUSH_LR = 0xe52de004; // str lr, [sp, #-4]!

// Addresses of every "bl __gnu_mcount_nc" preceded by "push {lr}" in the
// executable sections.  Empty when the image has no __gnu_mcount_nc.
std::vector<uint32_t> find_mcount_sites(const Elf32 &elf);

// The image stores each site as its distance from the one before (the
// first from address 0) in words: small numbers, which the compressed
// image keeps in a fraction of the bytes whole addresses take.  The
// tracer's start-up turns them back into addresses in place
// (ftrace_expand_mcount_table).  Sites are word-aligned and ascending.
std::vector<uint32_t> mcount_table_encode(const std::vector<uint32_t> &sites);
std::vector<uint32_t> mcount_table_decode(const std::vector<uint32_t> &words);

// The table as linked, decoded: the sites the words between
// __start_mcount_loc and __stop_mcount_loc stand for.  False (with err)
// when the bounds are missing.
bool read_mcount_table(const Elf32 &elf, std::vector<uint32_t> &table, std::string &err);

// Assembly source for the table section, encoded.
std::string mcount_table_source(const std::vector<uint32_t> &sites);

} // namespace ovrin
