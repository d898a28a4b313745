// The GbE unit's SMI register (the MDIO master) and a clause-22 PHY on
// its bus.  The register (simulator's layout): data in 15:0, PHY address
// 20:16, register 25:21, bit 26 a read (clear: a write), bit 27 read data
// valid, bit 28 busy while a transfer runs (a short while after the
// write).  An address with no PHY reads 0xffff.
//
// The PHY (address 8): control (reset 0x8000 and restart 0x0200 clear
// themselves), status 0x7949 with link 0x0004 (latched low) and
// negotiation complete 0x0020, identifier 0x0050/0x4c21 (no driver of
// the kernel's claims it), advertisement 4, partner 5, 1000BASE-T control
// 9 and status 10, extended status 15 = 0x3000.  The partner can do every
// 10/100/1000 mode: negotiation, started by a restart, a reset or the
// cable coming in, completes a short while later on the best mode both
// sides advertise.  The cable is in or out from the command line and at
// run time.
#pragma once

#include "device.h"

#include <cstdint>
#include <functional>

namespace sim {

class Clause22Phy {
public:
    static constexpr uint16_t id1 = 0x0050, id2 = 0x4c21;

    Clause22Phy(std::function<uint64_t()> now, uint64_t aneg_cycles, bool cable);
    uint16_t read(unsigned reg);
    void write(unsigned reg, uint16_t value);
    void set_cable(bool in);
    bool cable() const
    {
        return cable_;
    }
    // Whether the link is up now (as the status register's live bit).
    bool link_up();

private:
    void reset();
    void restart_aneg();
    bool aneg_enabled() const
    {
        return regs_[0] & 0x1000;
    }
    bool powered_down() const
    {
        return regs_[0] & 0x0800;
    }
    // The best mode both sides advertise: 0 none, else a rank.
    int common_mode() const;
    bool negotiated();

    std::function<uint64_t()> now_;
    uint64_t aneg_cycles_;
    bool cable_;
    uint64_t aneg_start_ = 0;
    // The link went down since the status register was last read.
    bool latched_low_ = true;
    bool was_up_ = false;
    uint16_t regs_[32] = {};
};

class SmiUnit final : public RegisterDevice {
public:
    static constexpr unsigned phy_addr = 8;

    SmiUnit(std::function<uint64_t()> now, uint64_t busy_cycles, Clause22Phy &phy, Trace &trace);
    const char *name() const override
    {
        return "ge00-smi";
    }

protected:
    uint32_t read_reg(uint32_t off) override;
    void write_reg(uint32_t off, uint32_t value, uint32_t mask) override;

private:
    std::function<uint64_t()> now_;
    uint64_t busy_cycles_;
    Clause22Phy &phy_;
    Trace &trace_;
    uint32_t smi_ = 0;
    uint64_t busy_until_ = 0;
    bool pending_read_ = false;
};

} // namespace sim
