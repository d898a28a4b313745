// Shadow state of RAM for the memory checks: for every 8 bytes of physical
// RAM, one byte saying how many of them the kernel may touch.
//
//   0       all eight
//   1 .. 7  the first that many (an object ends inside the eight: the
//           rest is its unused tail)
//   >= 0xf1 none, and why (Code)
//
// Memory nobody told the checks about is all accessible: the kernel's
// image, what the boot allocator hands out, anything allocated before the
// allocators' first call.  A 1 KiB granule of RAM with any byte that is not
// accessible is watched: the processor core reports every access to it
// (sim::AccessWatch), and only those are looked up here.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace sim::check {

enum class Code : uint8_t {
    tail = 0xf1,          // past an object's requested size, inside its slot or block
    slab_unused = 0xf2,   // slab memory not handed out: a free slot, padding, metadata
    freed_object = 0xf3,  // an object given back (or held back from reuse)
    freed_page = 0xf4,    // a page given back to the page allocator
    vmalloc_tail = 0xf5,  // past a vmalloc area's size, in its last page
    freed_vmalloc = 0xf6, // a vmalloc area given back, its pages not yet
};

class Shadow {
public:
    Shadow(uint32_t ram_base, uint64_t ram_size);

    bool covers(uint32_t pa, uint32_t len) const
    {
        return pa >= base_ && uint64_t(pa - base_) + len <= size_;
    }
    // [pa, pa + len) accessible, the rest of its last eight bytes not (an
    // object that ends there).  pa is 8-byte aligned.
    void allow(uint32_t pa, uint32_t len);
    // [pa, pa + len) not accessible, for why; pa is 8-byte aligned and the
    // eight bytes holding the end are all marked.
    void deny(uint32_t pa, uint32_t len, Code why);
    // An object of size bytes in a slot of room bytes at pa: the object
    // accessible, the rest of the slot its tail.
    void object(uint32_t pa, uint32_t size, uint32_t room);

    // The first byte of [pa, pa + len) the kernel may not touch, and why
    // (Code::tail for the tail of eight bytes an object ends in).
    bool check(uint32_t pa, uint32_t len, uint32_t &bad, Code &why) const;

    // The watched granules, as the core reads them (Cpu::set_access_watch).
    const uint64_t *granule_bits() const
    {
        return bits_.data();
    }
    bool watched(uint32_t pa) const
    {
        return (bits_[pa >> 16] >> ((pa >> 10) & 63)) & 1;
    }
    // The granule holding pa stays watched whatever its bytes say.
    void pin(uint32_t pa);
    // Called with a granule's first address when it becomes watched.
    void on_watched(std::function<void(uint32_t)> fn)
    {
        on_watched_ = std::move(fn);
    }

private:
    void update(uint32_t pa, uint32_t len);

    uint32_t base_;
    uint64_t size_;
    std::vector<uint8_t> shadow_;
    std::vector<uint64_t> bits_; // the whole 4 GiB space
    std::vector<uint32_t> pinned_;
    std::function<void(uint32_t)> on_watched_;
};

} // namespace sim::check
