// Decoding of the SoC's internal-register window into device blocks.
//
// Blocks are registered once when the board is built and never overlap.  A
// lookup is a binary search over the sorted blocks; addresses inside the
// window that no block claims are "undecoded": they read 0 and ignore writes,
// which the Machine logs under --trace.
#pragma once

#include "device.h"

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

class AddressMap {
public:
    struct Block {
        uint32_t start;   // offset from the window base
        uint32_t size;
        Device *dev;
    };

    // False (and nothing added) when the block overlaps another or is empty.
    bool add(uint32_t start, uint32_t size, Device &dev);

    // The block holding off, or null.
    const Block *find(uint32_t off) const;
    const std::vector<Block> &blocks() const { return blocks_; }

private:
    std::vector<Block> blocks_;   // sorted by start
};

} // namespace sim
