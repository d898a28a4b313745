// Calls stored with absolute targets, for a smaller compressed image.
//
// A call (BL, condition "always": top byte 0xeb) holds its target as a
// word count relative to itself, so the same callee gives different words
// at every call site and compresses badly.  The stored Image turns each
// such word of the code (the text after the entry code, and the start-up
// text) into the target's word number in the image (offset / 4 + 2 +
// field, modulo 2^24): calls to one function then read alike.  Other
// words, and words that only look like calls, keep their top byte, so the
// kernel's entry finds exactly the same words and turns them back before
// it runs any of them (arch/arm/kernel/head.S).  The read-only data and
// the data are left as linked: they hold next to nothing that looks like
// a call, and the entry need not look at them.  The entry learns the two
// stretches from a table of its own (four words, offsets in the image),
// which is 0 in the Image as linked.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ovrin {

// Turns the calls of image[from, to) (offsets, multiples of 4) absolute.
void bl_make_absolute(std::vector<uint8_t> &image, uint32_t from, uint32_t to);
// The inverse, as the kernel's entry does it.
void bl_make_relative(std::vector<uint8_t> &image, uint32_t from, uint32_t to);

// Where the stored calls lie, as offsets from the image's start.
struct BlStretches {
    uint32_t text_from = 0, text_to = 0; // __head_end to _etext
    uint32_t init_from = 0, init_to = 0; // _sinittext to _einittext
    uint32_t table = 0;                  // __bl_absolute_stretches
};

// The offsets the stored image needs from the linked one's System.map
// ("ADDR T NAME" lines).  False (with err) when a symbol is missing or out
// of order.
bool bl_offsets_from_map(const std::string &map_text, BlStretches &s, std::string &err);

} // namespace ovrin
