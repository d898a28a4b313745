// Calls stored with absolute targets, for a smaller compressed image.
//
// A call (BL, condition "always": top byte 0xeb) holds its target as a
// word count relative to itself, so the same callee gives different words
// at every call site and compresses badly.  The stored Image turns each
// such word from a given offset onwards into the target's word number in
// the image (offset / 4 + 2 + field, modulo 2^24): calls to one function
// then read alike.  Other words, and words that only look like calls,
// keep their top byte, so the kernel's entry finds exactly the same words
// and turns them back before it runs any of them (arch/arm/kernel/head.S).
// The entry learns where the stretch ends from a word of its own, which
// is 0 in the Image as linked.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ovrin {

// Turns the calls of image[from, to) (offsets, multiples of 4) absolute.
void bl_make_absolute(std::vector<uint8_t> &image, uint32_t from, uint32_t to);
// The inverse, as the kernel's entry does it.
void bl_make_relative(std::vector<uint8_t> &image, uint32_t from, uint32_t to);

// The offsets the stored image needs from the linked one's System.map
// ("ADDR T NAME" lines): the first word after the entry code, and the
// entry's word that receives the stretch's end.  False (with err) when a
// symbol is missing or out of order.
bool bl_offsets_from_map(const std::string &map_text, uint32_t &from, uint32_t &end_word, std::string &err);

} // namespace ovrin
