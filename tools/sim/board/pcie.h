// A PCI Express port of the SoC (its register block at +0x40000) and what
// is behind it: the link, down unless the board is told otherwise, and a
// test endpoint at device 0 of the port's own bus.
//
// Layers: Machine (bus decode) -> PciePort::read/write for the port's
// registers, where the configuration address and data registers
// (+0x18f8/+0x18fc) reach the endpoint's configuration space; Machine's
// decode of CPU addresses through the MBus windows of target 4 ->
// PciePort::transaction for memory and I/O transactions, which the
// endpoint's BARs claim.
//
// The endpoint (type 0 header, class 0xff0000, interrupt pin INTA; a PCI
// Express capability at 0x40 that offers Function Level Reset, power
// management at 0x50 with D0 and D3hot, MSI of 4 vectors with 64-bit
// addresses at 0x60):
//   BAR0  32-bit memory, 4 KiB: +0x0 its identification word (read-only),
//         +0x4 a scratch register, +0x8 INTA (writing 1 asserts it, 0
//         releases it; reads the state)
//   BAR2  64-bit prefetchable memory, 2 MiB of plain storage
//   BAR4  I/O, 256 bytes: +0x0 the identification word (read-only), the
//         rest plain storage
//   ROM   (when asked for) 64 KiB at 0x30, decoding while its enable bit
//         and memory decoding are on: one image of 32 KiB marked last
//         (0xaa55, its data structure "PCIR" at 0x1c), every other byte
//         rom_byte(offset)
// With a VPD capability (at 0x70, after MSI): a 256-byte store whose
// first 20 bytes are an identifier string "Ovrin", read-only data with
// the field SN "12345" and the end tag; the rest zeros.  Reads and writes
// complete at once.
// With PME: the power management capability offers PME from D0 and
// D3hot, PME_En is writable and PME_Status write-1-to-clear; a write of 1
// to configuration register 0xf0 (or raise_pme) sets PME_Status.
// Command bits 0-2 (I/O, memory, bus master) and 0x400 (INTx disable) are
// writable; a BAR answers only while its kind of decoding is on and the
// endpoint is in D0.  Leaving D3hot for D0 loses the BARs unless
// No_Soft_Reset is set; Initiate FLR in Device Control resets the function
// (Command, the BARs, MSI, the scratch register and INTA cleared) and, for
// a configured time, the function answers configuration reads with all
// ones.  INTA
// reaches the port's main interrupt input while it is asserted, not
// disabled by 0x400, and unmasked by the port's interrupt mask (+0x1910
// bit 24).
//
// The port's control register (+0x1a00) bit 24 sends a hot reset down the
// link: setting it resets the endpoint to its power-on configuration, and
// while it stays set the endpoint answers neither configuration cycles
// (all ones) nor transactions.
#pragma once

#include "device.h"
#include "regfile.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace sim {

struct PcieConfig {
    uint16_t device_id; // the SoC's own (+0x0 bits 31:16)
    uint8_t revision;
    bool link_up = false;
    uint16_t endpoint_vendor = 0xc0de;
    uint16_t endpoint_device = 0x0066;
    uint64_t crs_cycles = 0;      // answer retry status this long (in cycles) from the first read
    bool no_soft_reset = false;   // keep the configuration across D3hot
    uint64_t flr_busy_cycles = 0; // all ones this long after a Function Level Reset
    bool rom = false;             // an expansion ROM BAR with one image
    bool vpd = false;             // a VPD capability
    bool pme = false;             // PME from D0 and D3hot
};

class PcieEndpoint {
public:
    static constexpr uint32_t id_word = 0x50434965;
    static constexpr uint32_t bar0_size = 0x1000, bar2_size = 0x200000, bar4_size = 0x100;
    static constexpr uint32_t rom_size = 0x10000, rom_image_size = 0x8000;
    static constexpr uint8_t rom_byte(uint32_t off)
    {
        return uint8_t(off * 13 + 7);
    }

    static constexpr uint32_t pm_cap = 0x50, msi_cap = 0x60, vpd_cap = 0x70, vpd_size = 0x100;

    PcieEndpoint(uint16_t vendor, uint16_t device, bool no_soft_reset = false, bool rom = false, bool vpd = false,
                 bool pme = false);
    // Sets PME_Status (a function that can signal PME only).
    void raise_pme();
    const std::vector<uint8_t> &vpd() const
    {
        return vpd_;
    }

    uint32_t config_read(uint32_t reg) const;
    // The bytes of mask are written.
    void config_write(uint32_t reg, uint32_t value, uint32_t mask);
    // A memory or I/O transaction: false when no BAR claims the address.
    bool access(bool io, bool write, uint32_t addr, unsigned size, uint32_t &value);
    // Whether INTA reaches the link (asserted and not disabled).
    bool intx() const;
    void on_intx_change(std::function<void()> fn)
    {
        intx_hook_ = std::move(fn);
    }
    // Told of each Function Level Reset the endpoint starts.
    void on_flr(std::function<void()> fn)
    {
        flr_hook_ = std::move(fn);
    }
    unsigned power_state() const
    {
        return cfg(pm_cap + 4) & 3;
    }
    // A conventional reset from the link: the whole configuration back to
    // its power-on values, the scratch register and INTA cleared.
    void bus_reset();
    uint32_t scratch() const
    {
        return scratch_;
    }

private:
    uint32_t &cfg(uint32_t reg)
    {
        return cfg_[reg / 4];
    }
    uint32_t cfg(uint32_t reg) const
    {
        return cfg_[reg / 4];
    }
    bool claims(uint32_t bar_base, uint32_t size, uint32_t addr, unsigned len) const;
    uint32_t bar_register(uint32_t off, bool write, uint32_t value, uint32_t mask, uint8_t *store);
    // What a reset of the function clears: Command, the BARs, the
    // scratch register, INTA, the power state and MSI.
    void reset_function();

    std::vector<uint32_t> cfg_ = std::vector<uint32_t>(1024);
    std::vector<uint32_t> writable_ = std::vector<uint32_t>(1024);
    std::vector<uint32_t> initial_; // the configuration at power-on
    uint32_t scratch_ = 0;
    bool inta_ = false;
    std::vector<uint8_t> bar2_; // made on first use
    std::vector<uint8_t> bar4_ = std::vector<uint8_t>(bar4_size);
    std::vector<uint8_t> rom_; // empty without a ROM
    std::vector<uint8_t> vpd_; // empty without VPD
    bool pme_ = false;
    std::function<void()> intx_hook_;
    std::function<void()> flr_hook_;
};

class PciePort final : public Device {
public:
    PciePort(const PcieConfig &cfg, IrqLine irq, std::function<uint64_t()> now, Trace &trace);
    const char *name() const override
    {
        return "pcie";
    }
    uint32_t read(uint32_t off, unsigned size) override;
    void write(uint32_t off, unsigned size, uint32_t value) override;

    // A memory or I/O transaction sent down the link: false when nothing
    // claims it (reads then see all ones).
    bool transaction(bool io, bool write, uint32_t addr, unsigned size, uint32_t &value);
    bool link_up() const
    {
        return cfg_.link_up;
    }
    PcieEndpoint &endpoint()
    {
        return endpoint_;
    }

private:
    // Whether the address register selects the endpoint (and which of its
    // registers).
    bool config_target(uint32_t &reg) const;
    // The port holds the link in hot reset.
    bool in_hot_reset() const;
    void update_irq();

    PcieConfig cfg_;
    IrqLine irq_;
    std::function<uint64_t()> now_;
    uint64_t crs_until_ = 0;
    bool crs_started_ = false;
    uint64_t flr_until_ = 0;
    std::unique_ptr<RegisterFile> regs_;
    PcieEndpoint endpoint_;
};

} // namespace sim
