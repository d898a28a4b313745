// Decoding of the SoC's internal-register window into device blocks.
#include "address_map.h"

#include <algorithm>

namespace sim {

bool AddressMap::add(uint32_t start, uint32_t size, Device &dev)
{
    if (size == 0 || uint64_t(start) + size > 0x100000000ull)
        return false;
    auto pos = std::lower_bound(blocks_.begin(), blocks_.end(), start,
                                [](const Block &b, uint32_t s) { return b.start < s; });
    if (pos != blocks_.end() && pos->start < start + size)
        return false;
    if (pos != blocks_.begin()) {
        const Block &prev = *(pos - 1);
        if (uint64_t(prev.start) + prev.size > start)
            return false;
    }
    blocks_.insert(pos, Block{start, size, &dev});
    return true;
}

const AddressMap::Block *AddressMap::find(uint32_t off) const
{
    auto pos = std::upper_bound(blocks_.begin(), blocks_.end(), off,
                                [](uint32_t o, const Block &b) { return o < b.start; });
    if (pos == blocks_.begin())
        return nullptr;
    const Block &b = *(pos - 1);
    return off - b.start < b.size ? &b : nullptr;
}

} // namespace sim
