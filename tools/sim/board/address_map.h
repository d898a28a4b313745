// Decoding of the SoC's internal-register window into device blocks.
//
// Blocks are registered once when the board is built and never overlap.  A
// lookup goes through a table of the window's 256-byte slots, which names
// the one block a slot holds (or none); slots shared by several blocks fall
// back to a binary search over the sorted blocks.  Addresses inside the
// window that no block claims are "undecoded": they read 0 and ignore
// writes, which the Machine logs under --trace.
#pragma once

#include "device.h"

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

class AddressMap {
public:
    struct Block {
        uint32_t start; // offset from the window base
        uint32_t size;
        Device *dev;
    };

    // False (and nothing added) when the block overlaps another or is empty.
    bool add(uint32_t start, uint32_t size, Device &dev);

    // The block holding off, or null.
    const Block *find(uint32_t off) const;
    const std::vector<Block> &blocks() const
    {
        return blocks_;
    }

private:
    static constexpr uint32_t slot_shift = 8, slots = 0x100000 >> slot_shift;
    static constexpr uint16_t shared = 0xffff;
    const Block *search(uint32_t off) const;

    std::vector<Block> blocks_;                                 // sorted by start
    std::vector<uint16_t> slot_ = std::vector<uint16_t>(slots); // 0 none, else index + 1, or shared
};

} // namespace sim
