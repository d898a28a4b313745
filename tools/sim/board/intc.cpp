// The SoC's main and bridge interrupt controllers.
#include "intc.h"

namespace sim {

void MainIntc::set_input(unsigned n, bool level)
{
    unsigned bank = n / 32;
    if (bank >= banks_)
        return;
    uint32_t bit = 1u << (n % 32);
    cause_[bank] = level ? (cause_[bank] | bit) : (cause_[bank] & ~bit);
    update();
}

void MainIntc::update()
{
    bool level = false;
    for (unsigned b = 0; b < banks_; b++)
        level |= (cause_[b] & mask_[b]) != 0;
    level_ = level;
    if (out_)
        out_(level);
}

uint32_t MainIntc::read_reg(uint32_t off)
{
    unsigned bank = off / 0x10;
    if (bank >= banks_)
        return 0;
    switch (off & 0xc) {
    case 0x0:
        return cause_[bank];
    case 0x4:
        return mask_[bank];
    case 0x8:
        return fiq_mask_[bank];
    default:
        return ep_mask_[bank];
    }
}

void MainIntc::write_reg(uint32_t off, uint32_t value, uint32_t wmask)
{
    unsigned bank = off / 0x10;
    if (bank >= banks_)
        return;
    auto merge = [&](uint32_t &reg) { reg = (reg & ~wmask) | (value & wmask); };
    switch (off & 0xc) {
    case 0x0:
        trace_.log("main-intc: write 0x%08x to read-only cause of bank %u ignored", value, bank);
        break;
    case 0x4:
        merge(mask_[bank]);
        update();
        break;
    case 0x8:
        merge(fiq_mask_[bank]);
        break;
    default:
        merge(ep_mask_[bank]);
        break;
    }
}

void BridgeIntc::set_input(unsigned n, bool level)
{
    if (n >= 32)
        return;
    uint32_t bit = 1u << n;
    bool was = inputs_ & bit;
    inputs_ = level ? (inputs_ | bit) : (inputs_ & ~bit);
    if (level && !was) {
        cause_ |= bit;
        update();
    }
}

void BridgeIntc::update()
{
    out_.set((cause_ & mask_) != 0);
}

uint32_t BridgeIntc::read_reg(uint32_t off)
{
    switch (off) {
    case 0x0:
        return cause_;
    case 0x4:
        return mask_;
    default:
        return 0;
    }
}

void BridgeIntc::write_reg(uint32_t off, uint32_t value, uint32_t wmask)
{
    switch (off) {
    case 0x0:
        // Write 0 to clear: only written lanes count, and in them only zeros.
        cause_ &= value | ~wmask;
        break;
    case 0x4:
        mask_ = (mask_ & ~wmask) | (value & wmask);
        break;
    default:
        trace_.log("bridge-intc: write 0x%08x to +0x%x ignored", value, off);
        return;
    }
    update();
}

} // namespace sim
