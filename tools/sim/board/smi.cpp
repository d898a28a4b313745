// The GbE unit's SMI register and the clause-22 PHY behind it.
#include "smi.h"

namespace sim {

namespace {

constexpr uint16_t BMCR_RESET = 0x8000, BMCR_ANRESTART = 0x0200;
constexpr uint16_t BMSR_BASE = 0x7949, BMSR_LINK = 0x0004, BMSR_ANDONE = 0x0020;

} // namespace

Clause22Phy::Clause22Phy(std::function<uint64_t()> now, uint64_t aneg_cycles, bool cable)
    : now_(std::move(now)), aneg_cycles_(aneg_cycles), cable_(cable)
{
    reset();
}

void Clause22Phy::reset()
{
    for (auto &r : regs_)
        r = 0;
    regs_[0] = 0x1140; // negotiation on, full duplex, 1000
    regs_[2] = id1;
    regs_[3] = id2;
    regs_[4] = 0x01e1; // every 10/100 mode
    regs_[9] = 0x0300; // 1000 half and full
    regs_[15] = 0x3000;
    restart_aneg();
}

void Clause22Phy::restart_aneg()
{
    aneg_start_ = now_();
    if (was_up_)
        latched_low_ = true;
    was_up_ = false;
}

int Clause22Phy::common_mode() const
{
    // Ranks from the best: 1000 full, 1000 half, 100 full, 100 half, 10
    // full, 10 half; the partner offers them all.
    if (regs_[9] & 0x0200)
        return 6;
    if (regs_[9] & 0x0100)
        return 5;
    if (regs_[4] & 0x0100)
        return 4;
    if (regs_[4] & 0x0080)
        return 3;
    if (regs_[4] & 0x0040)
        return 2;
    if (regs_[4] & 0x0020)
        return 1;
    return 0;
}

bool Clause22Phy::negotiated()
{
    return cable_ && !powered_down() && now_() >= aneg_start_ + aneg_cycles_ && common_mode() != 0;
}

bool Clause22Phy::link_up()
{
    bool up = cable_ && !powered_down() && (!aneg_enabled() || negotiated());
    if (was_up_ && !up)
        latched_low_ = true;
    was_up_ = up;
    return up;
}

uint16_t Clause22Phy::read(unsigned reg)
{
    switch (reg) {
    case 1: {
        bool up = link_up();
        uint16_t v = BMSR_BASE;
        if (up && !latched_low_)
            v |= BMSR_LINK;
        latched_low_ = false;
        if (aneg_enabled() && negotiated())
            v |= BMSR_ANDONE;
        return v;
    }
    case 5:
        // The partner's page, acknowledged, once negotiation is through.
        return aneg_enabled() && negotiated() ? 0x45e1 : 0;
    case 10:
        return aneg_enabled() && negotiated() ? 0x0c00 : 0;
    default:
        return reg < 32 ? regs_[reg] : 0xffff;
    }
}

void Clause22Phy::write(unsigned reg, uint16_t value)
{
    switch (reg) {
    case 0:
        if (value & BMCR_RESET) {
            reset();
            return;
        }
        regs_[0] = value & uint16_t(~BMCR_ANRESTART);
        if (value & BMCR_ANRESTART)
            restart_aneg();
        return;
    case 1:
    case 2:
    case 3:
    case 5:
    case 10:
    case 15:
        return; // read-only
    default:
        if (reg < 32)
            regs_[reg] = value;
    }
}

void Clause22Phy::set_cable(bool in)
{
    if (in == cable_)
        return;
    link_up();
    cable_ = in;
    if (in)
        restart_aneg();
    else
        link_up();
}

SmiUnit::SmiUnit(std::function<uint64_t()> now, uint64_t busy_cycles, Clause22Phy &phy, Trace &trace)
    : now_(std::move(now)), busy_cycles_(busy_cycles), phy_(phy), trace_(trace)
{
}

uint32_t SmiUnit::read_reg(uint32_t off)
{
    if (off != 0) {
        trace_.log("ge00-smi: read of +0x%x not modelled", off);
        return 0;
    }
    if (now_() < busy_until_)
        return (smi_ & 0x07ffffff) | (1u << 28);
    if (pending_read_) {
        unsigned addr = (smi_ >> 16) & 0x1f, reg = (smi_ >> 21) & 0x1f;
        uint16_t data = addr == phy_addr ? phy_.read(reg) : 0xffff;
        smi_ = (smi_ & 0x07ff0000) | data | (1u << 27);
        pending_read_ = false;
    }
    return smi_;
}

void SmiUnit::write_reg(uint32_t off, uint32_t value, uint32_t mask)
{
    if (off != 0 || mask != 0xffffffff) {
        trace_.log("ge00-smi: write of +0x%x (mask 0x%08x) not modelled", off, mask);
        return;
    }
    if (now_() < busy_until_) {
        trace_.log("ge00-smi: write while busy ignored");
        return;
    }
    unsigned addr = (value >> 16) & 0x1f, reg = (value >> 21) & 0x1f;
    smi_ = value & 0x07ffffff;
    busy_until_ = now_() + busy_cycles_;
    if (value & (1u << 26)) {
        pending_read_ = true;
    } else {
        pending_read_ = false;
        if (addr == phy_addr)
            phy_.write(reg, uint16_t(value));
    }
}

} // namespace sim
