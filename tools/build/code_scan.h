// Instructions of a linked ARM image whose result the architecture leaves
// unpredictable, which no compiler or hand-written routine should emit.
//
// A load or store of a word or byte that writes its address back (post-
// indexed, the user-permission forms among them, or pre-indexed with "!")
// into the register it also loads or stores is one: an inline assembly
// operand without an early clobber lets the compiler pick the address
// register for the result.  Only code is looked at: the words between an
// "$a" mapping symbol and the next "$d" (or "$t").
#pragma once

#include "elf32.h"

#include <string>
#include <vector>

namespace ovrin {

struct CodeFinding {
    uint32_t addr = 0;
    uint32_t insn = 0;
    std::string function; // the function holding it, if any
};

// True for an ARM word or byte load or store that writes back into the
// register it transfers.
bool writes_back_into_its_transfer_register(uint32_t insn);

// Every such instruction in the image's executable sections.
std::vector<CodeFinding> find_writeback_overlaps(const Elf32 &elf);

} // namespace ovrin
