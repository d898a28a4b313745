// An XOR DMA engine completing descriptor chains at activation.
#include "xor.h"

#include "machine.h"

#include <vector>

namespace sim {

namespace {
constexpr uint32_t max_chain = 1u << 16; // a cyclic chain must not hang the simulator
constexpr uint32_t max_bytes = 16u << 20;
} // namespace

XorEngine::XorEngine(const char *name, Machine &m, IrqLine ch0, IrqLine ch1, Trace &trace)
    : name_(name), m_(m), irq_{ch0, ch1}, trace_(trace)
{
}

uint32_t XorEngine::read(bool high, uint32_t off)
{
    if (!high) {
        switch (off) {
        case 0x10:
        case 0x14:
            return config_[(off - 0x10) / 4];
        case 0x20:
        case 0x24:
            return 0; // state: idle (chains complete at activation)
        case 0x30:
            return cause_;
        case 0x40:
            return mask_;
        case 0x50:
            return err_cause_;
        case 0x60:
            return err_addr_;
        default:
            trace_.log("%s: read of undecoded low +0x%x", name_, off);
            return 0;
        }
    }
    switch (off) {
    case 0x00:
    case 0x04:
        return next_[off / 4];
    case 0x10:
    case 0x14:
        return current_[(off - 0x10) / 4];
    default:
        if (off >= 0x40 && off < 0x100)
            return windows_[(off - 0x40) / 4];
        trace_.log("%s: read of undecoded high +0x%x", name_, off);
        return 0;
    }
}

void XorEngine::write(bool high, uint32_t off, uint32_t value, uint32_t mask)
{
    auto merge = [&](uint32_t &reg) { reg = (reg & ~mask) | (value & mask); };
    if (!high) {
        switch (off) {
        case 0x10:
        case 0x14:
            merge(config_[(off - 0x10) / 4]);
            return;
        case 0x20:
        case 0x24:
            if (value & mask & 1)
                activate((off - 0x20) / 4);
            return;
        case 0x30:
            cause_ &= value | ~mask;
            update();
            return;
        case 0x40:
            merge(mask_);
            update();
            return;
        case 0x50:
            err_cause_ &= value | ~mask;
            return;
        case 0x60:
            return;
        default:
            trace_.log("%s: write 0x%08x to undecoded low +0x%x ignored", name_, value, off);
            return;
        }
    }
    switch (off) {
    case 0x00:
    case 0x04:
        merge(next_[off / 4]);
        return;
    case 0x10:
    case 0x14:
        return; // read-only
    default:
        if (off >= 0x40 && off < 0x100) {
            merge(windows_[(off - 0x40) / 4]);
            return;
        }
        trace_.log("%s: write 0x%08x to undecoded high +0x%x ignored", name_, value, off);
    }
}

void XorEngine::update()
{
    for (unsigned c = 0; c < 2; c++)
        irq_[c].set(((cause_ & mask_) >> (16 * c)) & 0xffff);
}

void XorEngine::error(unsigned c, uint32_t addr)
{
    cause_ |= 0x10u << (16 * c);
    err_cause_ |= 0x10u << (16 * c);
    err_addr_ = addr;
    trace_.log("%s: channel %u address 0x%08x outside RAM: address decode error", name_, c, addr);
}

bool XorEngine::run_descriptor(unsigned c, uint32_t addr, uint32_t &next)
{
    uint32_t d[16];
    if (!m_.dma_read(addr, d, sizeof d, name_)) {
        error(c, addr);
        return false;
    }
    uint32_t command = d[2], count = d[4], dest = d[5];
    next = d[3];
    unsigned sources = command & 0xff;
    if ((config_[c] & 7) == 7) {
        unsigned op = command >> 24 & 0x7f;
        if (op == 2)
            sources = 1;
        else if (op != 0)
            trace_.log("%s: descriptor operation %u not modelled, done as XOR", name_, op);
    } else if ((config_[c] & 7) != 0) {
        trace_.log("%s: channel mode %u not modelled, done as XOR", name_, config_[c] & 7);
    }
    if (count > max_bytes) {
        trace_.log("%s: byte count 0x%x too large, cut to 16 MiB", name_, count);
        count = max_bytes;
    }
    std::vector<uint8_t> acc(count, 0), src(count);
    for (unsigned i = 0; i < 8; i++) {
        if (!(sources >> i & 1))
            continue;
        if (!m_.dma_read(d[6 + i], src.data(), count, name_)) {
            error(c, d[6 + i]);
            return false;
        }
        for (uint32_t k = 0; k < count; k++)
            acc[k] ^= src[k];
    }
    if (!m_.dma_write(dest, acc.data(), count, name_)) {
        error(c, dest);
        return false;
    }
    bytes_ += count;
    uint32_t status = (d[0] & ~0x80000000u) | 0x40000000u;
    m_.dma_write(addr, &status, 4, name_);
    if (command & 0x80000000u)
        cause_ |= 0x1u << (16 * c);
    return true;
}

void XorEngine::activate(unsigned c)
{
    uint32_t addr = next_[c];
    for (uint32_t n = 0; n < max_chain; n++) {
        current_[c] = addr;
        uint32_t next = 0;
        if (!run_descriptor(c, addr, next))
            break;
        if (next == 0) {
            cause_ |= 0x2u << (16 * c);
            break;
        }
        addr = next;
    }
    update();
}

} // namespace sim
