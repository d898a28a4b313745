// Decoding of the SoC's internal-register window into device blocks.
#include "address_map.h"

#include <algorithm>

namespace sim {

bool AddressMap::add(uint32_t start, uint32_t size, Device &dev)
{
    if (size == 0 || uint64_t(start) + size > 0x100000000ull)
        return false;
    auto pos =
        std::lower_bound(blocks_.begin(), blocks_.end(), start, [](const Block &b, uint32_t s) { return b.start < s; });
    if (pos != blocks_.end() && pos->start < start + size)
        return false;
    if (pos != blocks_.begin()) {
        const Block &prev = *(pos - 1);
        if (uint64_t(prev.start) + prev.size > start)
            return false;
    }
    blocks_.insert(pos, Block{start, size, &dev});
    // Indices moved: fill the slot table again.
    std::fill(slot_.begin(), slot_.end(), 0);
    for (size_t i = 0; i < blocks_.size(); i++) {
        const Block &b = blocks_[i];
        uint64_t end = std::min<uint64_t>(uint64_t(b.start) + b.size, 0x100000);
        for (uint64_t s = b.start >> slot_shift; s < ((end + 0xff) >> slot_shift); s++)
            slot_[s] = slot_[s] ? shared : uint16_t(i + 1);
    }
    return true;
}

const AddressMap::Block *AddressMap::find(uint32_t off) const
{
    if (off < 0x100000) {
        uint16_t s = slot_[off >> slot_shift];
        if (s == 0)
            return nullptr;
        if (s != shared) {
            const Block &b = blocks_[s - 1];
            return off - b.start < b.size ? &b : nullptr;
        }
    }
    return search(off);
}

const AddressMap::Block *AddressMap::search(uint32_t off) const
{
    auto pos =
        std::upper_bound(blocks_.begin(), blocks_.end(), off, [](uint32_t o, const Block &b) { return o < b.start; });
    if (pos == blocks_.begin())
        return nullptr;
    const Block &b = *(pos - 1);
    return off - b.start < b.size ? &b : nullptr;
}

} // namespace sim
