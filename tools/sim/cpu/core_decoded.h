// ARM instructions decoded once: the slots the executors run from and the
// blocks of them kept per code granule.
#pragma once

#include <cstdint>

namespace sim::cpu {

class Core;

// An ARM instruction decoded once: the handler specialised for its form and
// the fields it needs.  Slots are kept per code granule (1 KiB of RAM) for
// code fetched from memory, and per line of the model's I-cache for code
// fetched through it.  A slot not decoded yet (fn and exec are
// Core::decode_here) decodes the word the core fetches there when it runs.
// A line's slots are undecoded when the line is filled; a granule's slot
// when its word is written (the pages that hold decoded code get no fast
// write tags, so that every write to them is seen).
//
// A handler runs the instruction of its slot and, when execution simply
// goes on with the next word, the handler of the next slot (a tail call),
// up to Core::run_stop_: it returns the slot where the run ended, run_stop_
// itself or the slot of an instruction after which execution does not go
// on in sequence (a branch, an exception, a change the run loop must see),
// with next_pc_ saying where it goes.  The run loop keeps neither r[15] nor
// the cycle count up to date per instruction: a handler that needs either,
// or leaves the fast paths, asks Core::sync for them (from its slot's place
// in the window).  A conditional instruction's fn checks the condition and
// calls exec; an unconditional one's fn is the handler itself.
struct Decoded;
using DecodedFn = const Decoded *(*)(Core &, const Decoded &);
struct Decoded {
    DecodedFn fn;
    DecodedFn exec;
    uint32_t insn;
    uint32_t imm; // operand, offset or register list
    uint8_t rd, rn, rm;
    uint8_t cond; // 14 always; 15 the unconditional space
    uint32_t pad;
};
struct DecodedBlock {
    Decoded slot[256];
    uint32_t pa; // the granule's physical address
};
static_assert(sizeof(Decoded) == 32, "a slot's address gives its instruction's (pc_of)");

} // namespace sim::cpu
