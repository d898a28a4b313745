// Sorting a linked image's exception table, so that the kernel searches it
// from the start without sorting it first.
#pragma once

#include "elf32.h"

#include <string>
#include <vector>

namespace ovrin {

// Sorts the 8-byte {insn, fixup} records between __start___ex_table and
// __stop___ex_table of the image in bytes (as elf parsed it) by insn, and
// clears the kernel's main_extable_sort_needed flag when the image has one.
// False (with err) when the bounds are missing or lie outside the file.
bool sort_image_extable(const Elf32 &elf, std::vector<uint8_t> &bytes, std::string &err);

} // namespace ovrin
