// Plain register blocks of the SoC.
#include "regfile.h"

namespace sim {

RegisterFile::Reg *RegisterFile::find(uint32_t off)
{
    for (auto &r : regs_)
        if (r.off == off)
            return &r;
    return nullptr;
}

uint32_t RegisterFile::get(uint32_t off) const
{
    for (const auto &r : regs_)
        if (r.off == off)
            return r.value;
    return 0;
}

void RegisterFile::set(uint32_t off, uint32_t value)
{
    if (Reg *r = find(off))
        r->value = value;
}

uint32_t RegisterFile::read_reg(uint32_t off)
{
    if (Reg *r = find(off))
        return r->value;
    trace_.log("%s: read of undecoded +0x%x", name_.c_str(), off);
    return 0;
}

void RegisterFile::write_reg(uint32_t off, uint32_t value, uint32_t mask)
{
    Reg *r = find(off);
    if (!r) {
        trace_.log("%s: write 0x%08x to undecoded +0x%x ignored", name_.c_str(), value, off);
        return;
    }
    uint32_t ro = mask & ~r->writable;
    if (ro && ((value ^ r->value) & ro))
        trace_.log("%s: write 0x%08x to %s: read-only bits 0x%08x unchanged", name_.c_str(), value, r->what, ro);
    mask &= r->writable;
    r->value = (r->value & ~mask) | (value & mask);
    if (hook_)
        hook_(off, r->value);
}

} // namespace sim
