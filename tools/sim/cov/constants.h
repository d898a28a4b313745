// The values kernel code compares against, read from the code a fuzzed
// call reached first: a guided campaign puts them in the arguments and
// fields of later calls, so that a branch behind a magic number, which a
// random draw would never hit, is one mutation away once the compare that
// guards it has run.
//
// What counts is what an ARM compare takes as its operand (CMP, CMN and
// TEQ with an immediate; CMN's as the value it stands for) and every word
// a literal-pool load (LDR Rd, [PC, #offset]) brings in: the compiler puts
// a 32-bit constant there when no immediate can hold it, to compare with a
// register after.  Small numbers (which every mutator tries anyway) and
// addresses in the kernel's half of the address space (the pool is full of
// pointers to its data) are left out.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace sim::cov {

// Reads the word at a kernel virtual address; false when it is not mapped.
using CodeReader = std::function<bool(uint32_t addr, uint32_t &word)>;

// Whether a value is worth handing on (not small, not a kernel address).
bool worth_comparing(uint32_t v);

// Adds to out the value the instruction insn at addr compares with or
// loads, when it is one worth handing on and out does not hold it yet.
void comparison_values(uint32_t insn, uint32_t addr, const CodeReader &read, std::vector<uint32_t> &out);

} // namespace sim::cov
