// Address tables as the boards' uImage stores them, for a smaller
// compressed image.
//
// Two tables of the Image hold one address per entry in a form that
// differs at every entry even where the layout repeats: the symbol
// table's offsets (ascending) and the unwind index (each entry's function
// as an offset from the entry itself, and its unwind data, when not held
// in line, as an offset from the word that points at it).  The stored
// Image holds instead:
//
// - kallsyms_offsets: each offset as its distance from the one before
//   (the first as it is): a function's size, which repeats;
// - the unwind index, in blocks of UNWIND_BLOCK entries: first the
//   block's function addresses, each as its distance from the entry
//   before's (the first entry's from 0), then the block's second words,
//   a pointer to unwind data made an offset from _stext (a word with the
//   top bit set, in-line data, and 1, "cannot unwind", are kept);
// - the function tracer's call-site table (each site as its distance in
//   words from the one before, tools/build/mcount_scan.h): each site as
//   the symbol it lies in, counted from the site before's symbol, and its
//   distance in words from that symbol's start (the count shifted left by
//   8, plus the distance, under 256), which repeats where the sizes of
//   functions do not.  When a site cannot be put so, the table stays as
//   linked.
//
// A word of the Image's own data (kallsyms_offsets_stored,
// unwind_index_stored, mcount_table_stored) is 0 as linked and set to 1 in the stored Image;
// the kernel's start-up turns each table back into its linked form, and
// clears the word, before anything reads it
// (arch/arm/kernel/stored_tables.cpp).  The transforms are exact
// inverses, so the kernel finds the tables as linked.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ovrin {

constexpr uint32_t UNWIND_BLOCK = 256;

// Where the tables and their words lie in the Image (offsets from _text),
// from a System.map ("ADDR T NAME" lines).
struct StoredTables {
    uint32_t text = 0;              // _text, the Image's first byte
    uint32_t stext = 0;             // _stext, the base of unwind data pointers
    uint32_t kallsyms_offsets = 0;  // the array
    uint32_t kallsyms_num_syms = 0; // its length's word
    uint32_t kallsyms_flag = 0;     // kallsyms_offsets_stored
    uint32_t unwind_start = 0, unwind_stop = 0;
    uint32_t unwind_flag = 0;   // unwind_index_stored
    uint32_t kallsyms_base = 0; // kallsyms_relative_base's word
    uint32_t mcount_start = 0, mcount_stop = 0;
    uint32_t mcount_flag = 0; // mcount_table_stored
};

// False (with err) when a symbol is missing or out of place.
bool stored_tables_from_map(const std::string &map_text, StoredTables &t, std::string &err);

// Stores the tables of a linked Image, and the reverse, as the kernel
// does it.  False (with err) when a table lies outside the image or is
// stored so already (its word is not 0, or not 1 for the reverse).
bool store_tables(std::vector<uint8_t> &image, const StoredTables &t, std::string &err);
bool restore_tables(std::vector<uint8_t> &image, const StoredTables &t, std::string &err);

} // namespace ovrin
