// The PCI Express port, its link and the test endpoint behind it.
#include "pcie.h"

#include <cstring>

namespace sim {

namespace {

// The endpoint's configuration registers (dword offsets).
constexpr uint32_t cfg_id = 0x00, cfg_command = 0x04, cfg_class = 0x08, cfg_header = 0x0c, cfg_bar0 = 0x10,
                   cfg_bar2 = 0x18, cfg_bar3 = 0x1c, cfg_bar4 = 0x20, cfg_subsystem = 0x2c, cfg_cap_ptr = 0x34,
                   cfg_rom = 0x30, cfg_interrupt = 0x3c, cfg_pcie = 0x40, cfg_pme_test = 0xf0;
constexpr uint32_t cmd_io = 0x1, cmd_memory = 0x2, cmd_intx_disable = 0x400;
constexpr uint32_t status_interrupt = 0x8, status_cap_list = 0x10;
constexpr uint32_t devcap_flr = 0x10000000, devctl_flr = 0x8000, pmcsr_no_soft_reset = 0x8;
constexpr uint32_t pmcsr_pme_enable = 0x100, pmcsr_pme_status = 0x8000;

// Port registers.
constexpr uint32_t port_conf_addr = 0x18f8, port_conf_data = 0x18fc, port_mask = 0x1910, port_status = 0x1a04;
constexpr uint32_t mask_inta = 1u << 24;
constexpr uint32_t port_control = 0x1a00, control_hot_reset = 1u << 24;

std::unique_ptr<RegisterFile> make_port_registers(uint16_t device, uint8_t revision, Trace &trace)
{
    std::vector<RegisterFile::Reg> r = {
        {0x0000, uint32_t(device) << 16 | 0x11ab, 0, "device/vendor"},
        {0x0004, 0x00100000, 0x00000007, "command/status"},
        {0x0008, 0x05800000u | revision, 0, "class/revision"},
        {0x0060, 0x00420010, 0, "PCIe capability"},
        {0x0064, 0x00008000, 0, "device capabilities"},
        {0x0068, 0x00002010, 0x0000ffff, "device control"},
        {0x006c, 0x0003fc11, 0, "link capabilities"},
        {0x0070, 0x00000000, 0x0000ffff, "link control/status"},
        {0x0128, 0x00000000, 0, "header log 4"},
        {0x1804, 0, 0xffffffff, "BAR 1 control"},
        {0x1808, 0, 0xffffffff, "BAR 2 control"},
        {port_conf_addr, 0, 0x8fffffff, "configuration address"},
        {port_mask, 0, 0xffffffff, "interrupt mask"},
        {port_control, 0, 0xffffffff, "control"},
        {port_status, 0x00000001, 0x001fff00, "status"},
        {0x1a14, 0, 0, "root status"},
        {0x1a60, 0, 0xffffffff, "debug control"},
    };
    for (uint32_t bar = 0x10; bar <= 0x24; bar += 4)
        r.push_back({bar, 0, 0xffffffff, "BAR"});
    for (uint32_t w = 0; w < 5; w++) {
        r.push_back({0x1820 + 16 * w, 0, 0xffffffff, "inbound window control"});
        r.push_back({0x1824 + 16 * w, 0, 0xffffffff, "inbound window base"});
        r.push_back({0x182c + 16 * w, 0, 0xffffffff, "inbound window remap"});
    }
    r.push_back({0x1880, 0, 0xffffffff, "inbound window 5 control"});
    r.push_back({0x1884, 0, 0xffffffff, "inbound window 5 base"});
    r.push_back({0x188c, 0, 0xffffffff, "inbound window 5 remap"});
    return std::make_unique<RegisterFile>("pcie", std::move(r), trace);
}

uint32_t lane_read(const uint8_t *p, uint32_t off, unsigned size)
{
    uint32_t v = 0;
    std::memcpy(&v, p + off, size);
    return v;
}

void lane_write(uint8_t *p, uint32_t off, unsigned size, uint32_t value)
{
    std::memcpy(p + off, &value, size);
}

} // namespace

PcieEndpoint::PcieEndpoint(uint16_t vendor, uint16_t device, bool no_soft_reset, bool rom, bool vpd, bool pme)
    : pme_(pme)
{
    cfg(cfg_id) = uint32_t(device) << 16 | vendor;
    cfg(cfg_command) = status_cap_list << 16;
    writable_[cfg_command / 4] = 0x0007 | cmd_intx_disable;
    cfg(cfg_class) = 0xff000001;            // class 0xff0000, revision 1
    writable_[cfg_header / 4] = 0x000000ff; // cache line size
    writable_[cfg_bar0 / 4] = ~(bar0_size - 1);
    cfg(cfg_bar2) = 0x0000000c; // 64-bit prefetchable memory
    writable_[cfg_bar2 / 4] = ~(bar2_size - 1);
    writable_[cfg_bar3 / 4] = 0xffffffff;
    cfg(cfg_bar4) = 0x00000001; // I/O
    writable_[cfg_bar4 / 4] = ~(bar4_size - 1);
    cfg(cfg_subsystem) = cfg(cfg_id);
    cfg(cfg_cap_ptr) = cfg_pcie;
    cfg(cfg_interrupt) = 0x00000100; // INTA
    writable_[cfg_interrupt / 4] = 0x000000ff;
    // PCI Express capability, version 2, an endpoint, Function Level Reset
    // capable; link x1 at 2.5 GT/s.
    cfg(cfg_pcie) = 0x00020010 | pm_cap << 8;
    cfg(cfg_pcie + 0x04) = devcap_flr;
    writable_[(cfg_pcie + 0x08) / 4] = 0x00007fff; // device control
    cfg(cfg_pcie + 0x0c) = 0x00000011;
    cfg(cfg_pcie + 0x10) = 0x00110000;
    writable_[(cfg_pcie + 0x10) / 4] = 0x0000ffff; // link control
    // Power management, version 3: D0 and D3hot.
    cfg(pm_cap) = 0x00030001 | msi_cap << 8;
    cfg(pm_cap + 4) = no_soft_reset ? pmcsr_no_soft_reset : 0;
    writable_[(pm_cap + 4) / 4] = 0x00000003;
    // MSI: 4 vectors, 64-bit addresses.
    cfg(msi_cap) = uint32_t(0x0084) << 16 | 0x0005;
    writable_[msi_cap / 4] = 0x00710000; // enable, multiple message enable
    writable_[(msi_cap + 4) / 4] = 0xfffffffc;
    writable_[(msi_cap + 8) / 4] = 0xffffffff;
    writable_[(msi_cap + 12) / 4] = 0x0000ffff;
    if (rom) {
        writable_[cfg_rom / 4] = ~(rom_size - 1) | 1;
        rom_.resize(rom_size);
        for (uint32_t i = 0; i < rom_size; i++)
            rom_[i] = rom_byte(i);
        const uint8_t header[] = {0x55, 0xaa};
        std::memcpy(rom_.data(), header, 2);
        rom_[0x18] = 0x1c;
        rom_[0x19] = 0;
        std::memcpy(rom_.data() + 0x1c, "PCIR", 4);
        rom_[0x1c + 0x10] = uint8_t(rom_image_size / 512);
        rom_[0x1c + 0x11] = uint8_t(rom_image_size / 512 >> 8);
        rom_[0x1c + 0x15] = 0x80; // the last image
    }
    if (pme) {
        cfg(pm_cap) |= 0x48000000; // PME from D3hot and D0
        writable_[(pm_cap + 4) / 4] |= pmcsr_pme_enable;
    }
    if (vpd) {
        cfg(msi_cap) |= vpd_cap << 8;
        cfg(vpd_cap) = 0x00000003;
        writable_[(vpd_cap + 4) / 4] = 0xffffffff;
        const uint8_t image[] = {0x82, 0x05, 0x00, 'O',  'v', 'r', 'i', 'n', 0x90, 0x08,
                                 0x00, 'S',  'N',  0x05, '1', '2', '3', '4', '5',  0x78};
        vpd_.assign(vpd_size, 0);
        std::memcpy(vpd_.data(), image, sizeof image);
    }
    initial_ = cfg_;
}

void PcieEndpoint::reset_function()
{
    for (uint32_t reg : {cfg_command, cfg_bar0, cfg_bar2, cfg_bar3, cfg_bar4, cfg_rom, msi_cap, msi_cap + 4,
                         msi_cap + 8, msi_cap + 12, cfg_pcie + 0x08})
        cfg(reg) = initial_[reg / 4];
    cfg(pm_cap + 4) = (cfg(pm_cap + 4) & ~3u);
    scratch_ = 0;
    bool before = intx();
    inta_ = false;
    if (intx() != before && intx_hook_)
        intx_hook_();
}

void PcieEndpoint::bus_reset()
{
    cfg_ = initial_;
    scratch_ = 0;
    bool before = intx();
    inta_ = false;
    if (intx() != before && intx_hook_)
        intx_hook_();
}

uint32_t PcieEndpoint::config_read(uint32_t reg) const
{
    uint32_t v = cfg(reg & 0xffc);
    if ((reg & 0xffc) == cfg_command && inta_)
        v |= status_interrupt << 16;
    return v;
}

void PcieEndpoint::config_write(uint32_t reg, uint32_t value, uint32_t mask)
{
    reg &= 0xffc;
    if (reg == cfg_pcie + 0x08 && (mask & value & devctl_flr)) {
        reset_function();
        if (flr_hook_)
            flr_hook_();
        return;
    }
    if (reg == cfg_pme_test) {
        if (mask & value & 1)
            raise_pme();
        return;
    }
    if (!vpd_.empty() && reg == vpd_cap && (mask & 0xffff0000)) {
        // An address with the flag clear reads a dword into the data
        // register and sets the flag; with it set, the data register is
        // stored and the flag cleared.
        uint32_t addr = (value >> 16) & 0x7ffc;
        bool store = value & 0x80000000;
        for (unsigned i = 0; i < 4; i++) {
            uint32_t at = (addr + i) % vpd_size;
            if (store)
                vpd_[at] = uint8_t(cfg(vpd_cap + 4) >> (8 * i));
            else
                cfg(vpd_cap + 4) = (cfg(vpd_cap + 4) & ~(0xffu << (8 * i))) | uint32_t(vpd_[at]) << (8 * i);
        }
        cfg(vpd_cap) = (addr | (store ? 0 : 0x8000)) << 16 | 0x0003;
        return;
    }
    unsigned state_before = power_state();
    bool before = intx();
    uint32_t w = writable_[reg / 4] & mask;
    cfg(reg) = (cfg(reg) & ~w) | (value & w);
    if (pme_ && reg == pm_cap + 4 && (mask & value & pmcsr_pme_status))
        cfg(reg) &= ~pmcsr_pme_status;
    // Back from D3hot without No_Soft_Reset: the BARs are lost.
    if (reg == pm_cap + 4 && state_before == 3 && power_state() == 0 && !(cfg(pm_cap + 4) & pmcsr_no_soft_reset))
        for (uint32_t bar : {cfg_bar0, cfg_bar2, cfg_bar3, cfg_bar4, cfg_rom})
            cfg(bar) = initial_[bar / 4];
    if (intx() != before && intx_hook_)
        intx_hook_();
}

void PcieEndpoint::raise_pme()
{
    if (pme_)
        cfg(pm_cap + 4) |= pmcsr_pme_status;
}

bool PcieEndpoint::intx() const
{
    return inta_ && !(cfg(cfg_command) & cmd_intx_disable);
}

bool PcieEndpoint::claims(uint32_t bar_base, uint32_t size, uint32_t addr, unsigned len) const
{
    return addr >= bar_base && uint64_t(addr) + len <= uint64_t(bar_base) + size;
}

bool PcieEndpoint::access(bool io, bool write, uint32_t addr, unsigned size, uint32_t &value)
{
    if (power_state() != 0)
        return false;
    uint32_t command = cfg(cfg_command);
    if (io) {
        uint32_t base = cfg(cfg_bar4) & ~(bar4_size - 1);
        if (!(command & cmd_io) || !claims(base, bar4_size, addr, size))
            return false;
        uint32_t off = addr - base;
        if (off < 4) {
            // The identification word, read-only.
            if (!write)
                value = (id_word >> (8 * off)) & size_mask(size);
        } else if (write) {
            lane_write(bar4_.data(), off, size, value);
        } else {
            value = lane_read(bar4_.data(), off, size);
        }
        return true;
    }
    if (!(command & cmd_memory))
        return false;
    uint32_t base0 = cfg(cfg_bar0) & ~(bar0_size - 1);
    if (claims(base0, bar0_size, addr, size)) {
        uint32_t off = addr - base0, reg = off & ~3u, shift = 8 * (off & 3);
        uint32_t mask = size_mask(size) << shift;
        if (reg == 0x0) {
            if (!write)
                value = (id_word & mask) >> shift;
        } else if (reg == 0x4) {
            if (write)
                scratch_ = (scratch_ & ~mask) | ((value << shift) & mask);
            else
                value = (scratch_ & mask) >> shift;
        } else if (reg == 0x8) {
            if (write) {
                if (mask & 1) {
                    bool before = intx();
                    inta_ = value & 1;
                    if (intx() != before && intx_hook_)
                        intx_hook_();
                }
            } else {
                value = (uint32_t(inta_) & mask) >> shift;
            }
        } else if (!write) {
            value = 0;
        }
        return true;
    }
    uint32_t rom_bar = cfg(cfg_rom);
    if (!rom_.empty() && (rom_bar & 1) && claims(rom_bar & ~(rom_size - 1), rom_size, addr, size)) {
        if (!write)
            value = lane_read(rom_.data(), addr - (rom_bar & ~(rom_size - 1)), size);
        return true;
    }
    // A 64-bit BAR above 4 GiB answers nothing here.
    uint32_t base2 = cfg(cfg_bar2) & ~(bar2_size - 1);
    if (cfg(cfg_bar3) == 0 && claims(base2, bar2_size, addr, size)) {
        if (bar2_.empty())
            bar2_.resize(bar2_size);
        if (write)
            lane_write(bar2_.data(), addr - base2, size, value);
        else
            value = lane_read(bar2_.data(), addr - base2, size);
        return true;
    }
    return false;
}

PciePort::PciePort(const PcieConfig &cfg, IrqLine irq, std::function<uint64_t()> now, Trace &trace)
    : cfg_(cfg), irq_(irq), now_(std::move(now)), regs_(make_port_registers(cfg.device_id, cfg.revision, trace)),
      endpoint_(cfg.endpoint_vendor, cfg.endpoint_device, cfg.no_soft_reset, cfg.rom, cfg.vpd, cfg.pme)
{
    endpoint_.on_intx_change([this] { update_irq(); });
    endpoint_.on_flr([this] { flr_until_ = now_() + cfg_.flr_busy_cycles; });
}

bool PciePort::config_target(uint32_t &reg) const
{
    uint32_t addr = regs_->get(port_conf_addr);
    if (!(addr & 0x80000000) || !cfg_.link_up || in_hot_reset())
        return false;
    unsigned bus = (addr >> 16) & 0xff, devfn = (addr >> 8) & 0xff;
    unsigned own_bus = (regs_->get(port_status) >> 8) & 0xff;
    // Only device 0, function 0 of the port's own bus is behind the link.
    if (bus != own_bus || devfn != 0)
        return false;
    reg = ((addr >> 16) & 0xf00) | (addr & 0xfc);
    return true;
}

uint32_t PciePort::read(uint32_t off, unsigned size)
{
    uint32_t word;
    if ((off & ~3u) == port_conf_data) {
        uint32_t reg;
        if (!config_target(reg)) {
            word = 0xffffffff;
        } else {
            // A function still initialising answers with the retry
            // vendor id, for a while from the first read.
            if (!crs_started_) {
                crs_started_ = true;
                crs_until_ = now_() + cfg_.crs_cycles;
            }
            if (now_() < crs_until_)
                word = reg == 0 ? 0xffff0001 : 0xffffffff;
            else if (now_() < flr_until_)
                word = 0xffffffff; // still resetting
            else
                word = endpoint_.config_read(reg);
        }
    } else if ((off & ~3u) == port_status) {
        word = (regs_->get(port_status) & ~1u) | (cfg_.link_up ? 0 : 1);
    } else {
        return regs_->read(off, size);
    }
    return (word >> ((off & 3) * 8)) & size_mask(size);
}

void PciePort::write(uint32_t off, unsigned size, uint32_t value)
{
    if ((off & ~3u) == port_conf_data) {
        uint32_t reg;
        unsigned shift = (off & 3) * 8;
        if (config_target(reg) && now_() >= crs_until_ && now_() >= flr_until_)
            endpoint_.config_write(reg, value << shift, size_mask(size) << shift);
        return;
    }
    bool reset_before = in_hot_reset();
    regs_->write(off, size, value);
    if ((off & ~3u) == port_mask)
        update_irq();
    if (!reset_before && in_hot_reset()) {
        endpoint_.bus_reset();
        flr_until_ = 0;
    }
}

bool PciePort::in_hot_reset() const
{
    return regs_->get(port_control) & control_hot_reset;
}

bool PciePort::transaction(bool io, bool write, uint32_t addr, unsigned size, uint32_t &value)
{
    if (!cfg_.link_up || in_hot_reset())
        return false;
    return endpoint_.access(io, write, addr, size, value);
}

void PciePort::update_irq()
{
    irq_.set(cfg_.link_up && endpoint_.intx() && (regs_->get(port_mask) & mask_inta));
}

} // namespace sim
