// The simulated board: RAM, internal registers, device wiring and the main loop.
#include "machine.h"

#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace sim {

namespace {

// The measurement scratch register: a write-only mark, reads 0.
class ScratchDevice final : public RegisterDevice {
public:
    explicit ScratchDevice(std::function<void(uint32_t)> fn, const char *name = "scratch")
        : fn_(std::move(fn)), name_(name)
    {
    }
    const char *name() const override
    {
        return name_;
    }

protected:
    uint32_t read_reg(uint32_t) override
    {
        return 0;
    }
    void write_reg(uint32_t off, uint32_t value, uint32_t) override
    {
        if (off == 0)
            fn_(value);
    }

private:
    std::function<void(uint32_t)> fn_;
    const char *name_;
};

// A read-only register whose value comes from outside the board.
class ReadingDevice final : public RegisterDevice {
public:
    ReadingDevice(std::function<uint32_t()> fn, const char *name) : fn_(std::move(fn)), name_(name)
    {
    }
    const char *name() const override
    {
        return name_;
    }

protected:
    uint32_t read_reg(uint32_t off) override
    {
        return off == 0 ? fn_() : 0;
    }
    void write_reg(uint32_t, uint32_t, uint32_t) override
    {
    }

private:
    std::function<uint32_t()> fn_;
    const char *name_;
};

// Splits RAM into DRAM chip selects: power-of-two pieces of at most 512 MiB,
// largest first, at most four.  Empty when that is impossible.
std::vector<std::pair<uint32_t, uint64_t>> chip_selects(uint32_t base, uint64_t size)
{
    std::vector<std::pair<uint32_t, uint64_t>> cs;
    uint64_t left = size;
    uint64_t at = base;
    while (left) {
        uint64_t piece = 512ull << 20;
        while (piece > left)
            piece >>= 1;
        if (piece < (16u << 20) || cs.size() == 4)
            return {};
        cs.push_back({static_cast<uint32_t>(at), piece});
        at += piece;
        left -= piece;
    }
    return cs;
}

} // namespace

std::unique_ptr<Machine> Machine::create(const MachineConfig &cfg, std::string &err)
{
    // Real DRAM windows start on 16 MiB; a start on any MiB is allowed so
    // that a kernel's refusal of such a start can be seen.
    if (cfg.ram_base & 0x000fffff) {
        err = "the RAM start must be a multiple of 1 MiB";
        return nullptr;
    }
    if (cfg.ram_size < (16u << 20) || (cfg.ram_size & 0x00ffffff)) {
        err = "the RAM size must be a non-zero multiple of 16 MiB";
        return nullptr;
    }
    if (uint64_t(cfg.ram_base) + cfg.ram_size > 0xe0000000ull) {
        err = "RAM must end at or below 0xe0000000 (the PCIe apertures and internal registers follow)";
        return nullptr;
    }
    if (chip_selects(cfg.ram_base, cfg.ram_size).empty()) {
        err = "the RAM size cannot be described by four DRAM chip selects of at most 512 MiB";
        return nullptr;
    }
    void *p = mmap(nullptr, cfg.ram_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) {
        err = "cannot reserve host memory for the simulated RAM";
        return nullptr;
    }
    std::unique_ptr<Machine> m(new Machine(cfg, static_cast<uint8_t *>(p)));
    m->build();
    return m;
}

Machine::Machine(const MachineConfig &cfg, uint8_t *ram) : cfg_(cfg), spec_(board_spec(cfg.board)), ram_(ram)
{
}

Machine::~Machine()
{
    munmap(ram_, cfg_.ram_size);
}

template <class D>
D &Machine::own(std::unique_ptr<D> d)
{
    D &ref = *d;
    devices_.push_back(std::move(d));
    return ref;
}

void Machine::add(uint32_t off, uint32_t size, Device &dev)
{
    bool ok = map_.add(off, size, dev);
    if (!ok)
        halt(StopKind::error, std::string("internal: device block overlap at ") + dev.name());
}

bool Machine::attach(uint32_t phys, uint32_t size, Device &dev)
{
    if (phys - regs_base >= regs_size || size > regs_size - (phys - regs_base))
        return false;
    return map_.add(phys - regs_base, size, dev);
}

void Machine::build()
{
    auto now = [this] { return this->now(); };

    intc_ = &own(std::make_unique<MainIntc>(spec_.intc_banks, trace_));
    intc_->on_output([this](bool level) {
        if (cpu_)
            cpu_->set_irq(level);
    });
    add(0x20200, 0x10 * spec_.intc_banks, *intc_);

    bridge_ = &own(std::make_unique<BridgeIntc>(IrqLine{intc_, spec_.bridge_main_input}, trace_));
    add(0x20110, 0x8, *bridge_);

    timers_ = &own(std::make_unique<Timers>(events_, ClockRatio(spec_.cpu_hz, spec_.tclk_hz), now, IrqLine{bridge_, 1},
                                            IrqLine{bridge_, 2}, trace_));
    add(0x20300, 0x30, *timers_);

    // A test interrupt source (not on the real board): lines the guest
    // raises and lowers itself, for the paths no modelled device reaches
    // at will.  +0x0 bit 0: the level of main input 63 (level-triggered,
    // unused by the devices); +0x4 bit 0: bridge input 5 (latched on a
    // rising edge); +0x8 bit 0: the processor's FIQ line.
    if (cfg_.board == BoardKind::kirkwood) {
        test_irq_ = &own(std::make_unique<RegisterFile>(
            "test-irq",
            std::vector<RegisterFile::Reg>{
                {0x0, 0, 1, "main input 63 level"}, {0x4, 0, 1, "bridge input 5 level"}, {0x8, 0, 1, "FIQ level"}},
            trace_));
        test_irq_->on_write([this](uint32_t off, uint32_t value) {
            bool level = value & 1;
            if (off == 0x0)
                intc_->set_input(63, level);
            else if (off == 0x4)
                bridge_->set_input(5, level);
            else if (off == 0x8 && cpu_)
                cpu_->set_fiq(level);
        });
        add(0x20f10, 0x10, *test_irq_);
    }

    // Divisor the boot loader leaves for 115200 baud at TCLK.
    uint32_t divisor = static_cast<uint32_t>((spec_.tclk_hz + 8 * 115200) / (16 * 115200));
    static const char *const uart_names[2] = {"uart0", "uart1"};
    for (unsigned i = 0; i < 2; i++) {
        uart_[i] = &own(std::make_unique<Uart>(uart_names[i], events_, now, spec_.cpu_hz, divisor,
                                               IrqLine{intc_, spec_.uart_irq[i]}, trace_));
        add(0x12000 + 0x100 * i, 0x100, *uart_[i]);
    }

    // CPU configuration and control, RSTOUTn mask, system soft reset.
    sysctl_ = &own(std::make_unique<RegisterFile>(
        "cpu-sysctl",
        std::vector<RegisterFile::Reg>{{0x0, 0x00000004, 0xffffffff, "CPU configuration"},
                                       {0x4, 0x00000000, 0xffffffff, "CPU control"},
                                       {0x8, 0x00000000, 0xffffffff, "RSTOUTn mask"},
                                       {0xc, 0x00000000, 0x00000001, "system soft reset"}},
        trace_));
    sysctl_->on_write([this](uint32_t off, uint32_t value) {
        if (off == 0xc && (value & 1) && (sysctl_->get(0x8) & 0x4))
            halt(StopKind::reset, "the board was reset (system soft reset with RSTOUTn enabled)");
    });
    add(0x20100, 0x10, *sysctl_);

    // GbE port 0's unicast MAC address registers, as the boot loader
    // programmed them (00:50:43:01:02:03).
    if (cfg_.board == BoardKind::kirkwood)
        add(0x72414, 8,
            own(std::make_unique<RegisterFile>(
                "gbe0-mac",
                std::vector<RegisterFile::Reg>{{0x0, 0x00000203, 0x0000ffff, "MAC address low"},
                                               {0x4, 0x00504301, 0xffffffff, "MAC address high"}},
                trace_)));

    // GbE port 0's SMI register and the PHY on its bus; SMI transfers
    // take about 2 µs, negotiation 10 ms.
    phy_ = std::make_unique<Clause22Phy>(now, spec_.cpu_hz / 100, cfg_.phy_link);
    add(0x72004, 4, own(std::make_unique<SmiUnit>(now, spec_.cpu_hz / 500000, *phy_, trace_)));

    std::vector<RegisterFile::Reg> wins;
    for (uint32_t w = 0; w < 8; w++) {
        wins.push_back({w * 16 + 0x0, 0, 0xffffffff, "window control"});
        wins.push_back({w * 16 + 0x4, 0, 0xffffffff, "window base"});
        if (w < 4) {
            wins.push_back({w * 16 + 0x8, 0, 0xffffffff, "window remap low"});
            wins.push_back({w * 16 + 0xc, 0, 0xffffffff, "window remap high"});
        }
    }
    wins.push_back({0x84, 0, 0xffffffff, "unit sync barrier"});
    mbus_windows_ = &own(std::make_unique<RegisterFile>("mbus-windows", std::move(wins), trace_));
    add(0x20000, 0x100, *mbus_windows_);

    // The DRAM chip selects describe RAM as the boot loader set it up;
    // read-only.  Their base field has no bits below 16 MiB: a RAM start
    // between two such boundaries shows as the lower one.
    std::vector<RegisterFile::Reg> cs;
    auto pieces = chip_selects(cfg_.ram_base, cfg_.ram_size);
    for (uint32_t i = 0; i < 4; i++) {
        uint32_t base = 0, size = 0;
        if (i < pieces.size()) {
            base = pieces[i].first & 0xff000000;
            size = static_cast<uint32_t>((pieces[i].second - 1) & 0xff000000) | (i << 2) | 1;
        }
        cs.push_back({i * 8, base, 0, "chip-select base"});
        cs.push_back({i * 8 + 4, size, 0, "chip-select size"});
    }
    add(0x1500, 0x20, own(std::make_unique<RegisterFile>("dram-windows", std::move(cs), trace_)));

    add(0x1400, 0x100,
        own(std::make_unique<RegisterFile>(
            "sdram-ctrl", std::vector<RegisterFile::Reg>{{0x18, 0, 0xffffffff, "SDRAM operation"}}, trace_)));

    add(spec_.sar_offset, 4,
        own(std::make_unique<RegisterFile>(
            "sample-at-reset",
            std::vector<RegisterFile::Reg>{{0x0, cfg_.sar ? *cfg_.sar : spec_.sar_value, 0, "sample at reset"}},
            trace_)));

    if (spec_.gating)
        add(0x2011c, 4,
            own(std::make_unique<RegisterFile>(
                "clock-gating", std::vector<RegisterFile::Reg>{{0x0, 0xffffffff, 0xffffffff, "clock gating"}},
                trace_)));
    if (spec_.l2_config) {
        // Bit 4 forces the L2 to write through; the processor's cache model
        // follows it.
        l2_config_ = &own(std::make_unique<RegisterFile>(
            "l2-config", std::vector<RegisterFile::Reg>{{0x0, 0x00000010, 0xffffffff, "L2 configuration"}}, trace_));
        l2_config_->on_write([this](uint32_t, uint32_t value) {
            if (cpu_)
                cpu_->set_l2_write_through(value & 0x10);
        });
        add(0x20128, 4, *l2_config_);
    }

    uint16_t pcie_id = cfg_.pcie_device_id ? *cfg_.pcie_device_id : spec_.pcie_device_id;
    if (pcie_id) {
        PcieConfig pc{.device_id = pcie_id,
                      .revision = cfg_.pcie_revision ? *cfg_.pcie_revision : spec_.pcie_revision,
                      .link_up = cfg_.pcie_link_up};
        if (cfg_.pcie_endpoint) {
            pc.endpoint_vendor = cfg_.pcie_endpoint->first;
            pc.endpoint_device = cfg_.pcie_endpoint->second;
        }
        pc.crs_cycles = static_cast<uint64_t>(cfg_.pcie_crs_ms * double(spec_.cpu_hz) / 1000.0);
        pc.no_soft_reset = cfg_.pcie_no_soft_reset;
        pc.rom = cfg_.pcie_rom;
        pc.vpd = cfg_.pcie_vpd;
        pc.pme = cfg_.pcie_pme;
        pc.flr_busy_cycles = static_cast<uint64_t>(cfg_.pcie_flr_busy_ms * double(spec_.cpu_hz) / 1000.0);
        pcie_ = &own(std::make_unique<PciePort>(pc, IrqLine{intc_, spec_.pcie_irq}, now, trace_));
        add(0x40000, 0x2000, *pcie_);
    }

    if (spec_.kind == BoardKind::mv2120) {
        pci_bridge_ = &own(std::make_unique<OrionPciBridge>(pcie_id));
        add(0x30000, 0x2000, *pci_bridge_);
        fpga_id_ = cfg_.fpga_id;
    }

    std::vector<RegisterFile::Reg> mpp;
    for (uint32_t i = 0; i < spec_.mpp_regs; i++)
        mpp.push_back({4 * i, 0, 0xffffffff, "MPP control"});
    add(0x10000, 4 * spec_.mpp_regs, own(std::make_unique<RegisterFile>("mpp", std::move(mpp), trace_)));

    // Chip select 0's device-bus timing registers (read and write
    // parameters), and the SATA port's PHY, which the boot loader leaves
    // powered: its transmitter, receiver, PLL and reference forced on and
    // the shutdown bit clear.
    add(0x10400, 8,
        own(std::make_unique<RegisterFile>(
            "devbus-cs0",
            std::vector<RegisterFile::Reg>{{0x0, 0, 0xffffffff, "device-bus read parameters"},
                                           {0x4, 0, 0xffffffff, "device-bus write parameters"}},
            trace_)));
    add(0x82000, 0x334,
        own(std::make_unique<RegisterFile>(
            "sata-phy0",
            std::vector<RegisterFile::Reg>{{0x050, 0, 0xffffffff, "SATA interface control"},
                                           {0x330, 0xf, 0xffffffff, "SATA PHY mode 2"}},
            trace_)));

    static const char *const gpio_names[2] = {"gpio0", "gpio1"};
    for (unsigned b = 0; b < spec_.gpio_banks; b++) {
        std::vector<IrqLine> groups;
        for (unsigned g = 0; g * 8 < spec_.gpio_lines[b]; g++)
            groups.push_back(IrqLine{intc_, spec_.gpio_irq[b] + g});
        gpio_[b] = &own(std::make_unique<Gpio>(gpio_names[b], spec_.gpio_lines[b], std::move(groups), trace_));
        add(0x10100 + 0x40 * b, 0x40, *gpio_[b]);
    }
    Gpio &off = *gpio_[spec_.poweroff_bank];
    off.on_pin_change([this, &off](unsigned line, bool level) {
        if (line == spec_.poweroff_line && level == spec_.poweroff_active_high && off.is_output(line))
            halt(StopKind::power_off, "the board was powered off (GPIO power-off line)");
    });

    if (spec_.thermal) {
        thermal_ = &own(std::make_unique<RegisterFile>(
            "thermal", std::vector<RegisterFile::Reg>{{0x0, cfg_.thermal_status, 0, "thermal status"}}, trace_));
        add(0x10078, 4, *thermal_);
    }

    i2c_ = &own(std::make_unique<I2cController>("i2c0", IrqLine{intc_, spec_.i2c_irq}, trace_));
    i2c_->attach(0x50, eeprom_);
    i2c_->attach(0x30, refusing_);
    i2c_->attach_ten_bit(0x1a0, ten_bit_eeprom_);
    i2c_->set_stuck(cfg_.i2c_stuck);
    add(0x11000, 0x20, *i2c_);

    static const char *const xor_names[2] = {"xor0", "xor1"};
    for (unsigned i = 0; i < spec_.xor_engines; i++) {
        const XorSpec &x = spec_.xors[i];
        xor_.push_back(std::make_unique<XorEngine>(xor_names[i], *this, IrqLine{intc_, x.irq[0]},
                                                   IrqLine{intc_, x.irq[1]}, trace_));
        add(x.low, 0x100, xor_.back()->low());
        add(x.high, 0x100, xor_.back()->high());
    }

    if (spec_.test_rtc_irq) {
        test_rtc_ = &own(std::make_unique<TestRtc>(events_, spec_.cpu_hz, now, IrqLine{intc_, spec_.test_rtc_irq},
                                                   cfg_.rtc_time, trace_));
        add(test_rtc_offset, test_rtc_size, *test_rtc_);
    }

    add(scratch_offset, 4, own(std::make_unique<ScratchDevice>([this](uint32_t v) { scratch_write(v); })));
    add(test_control_offset, 4,
        own(std::make_unique<ScratchDevice>([this](uint32_t v) { test_control_write(v); }, "test-control")));
    uint32_t config = (cfg_.cache_model ? SIM_CONFIG_CACHE_MODEL : 0) |
                      (cfg_.cache_model && cfg_.write_allocate ? SIM_CONFIG_WRITE_ALLOCATE : 0) |
                      (cfg_.check_memory ? SIM_CONFIG_CHECK_MEMORY : 0) |
                      (cfg_.check_locks ? SIM_CONFIG_CHECK_LOCKS : 0) | (cfg_.check_sleep ? SIM_CONFIG_CHECK_SLEEP : 0);
    add(sim_config_offset, 4,
        own(std::make_unique<RegisterFile>(
            "sim-config", std::vector<RegisterFile::Reg>{{0x0, config, 0, "simulator configuration"}}, trace_)));
    add(sim_held_offset, 4,
        own(std::make_unique<ReadingDevice>([this]() -> uint32_t { return held_objects_ ? held_objects_() : 0; },
                                            "sim-held")));
}

uint64_t Machine::now() const
{
    return cpu_ ? cpu_->cycles() : manual_now_;
}

bool Machine::has_gpio_line(unsigned line) const
{
    unsigned bank = line / 32;
    return bank < spec_.gpio_banks && line % 32 < spec_.gpio_lines[bank];
}

bool Machine::set_gpio_input(unsigned line, bool level)
{
    if (!has_gpio_line(line))
        return false;
    gpio_[line / 32]->set_input(line % 32, level);
    return true;
}

bool Machine::set_gpio_input_at(unsigned line, bool level, uint64_t cycle)
{
    if (!has_gpio_line(line))
        return false;
    // One slot each: a run sets a handful of levels.
    EventQueue::Slot s = events_.add_slot([this, line, level](uint64_t) { set_gpio_input(line, level); });
    events_.arm(s, cycle);
    return true;
}

void Machine::set_fpga_id_at(uint32_t value, uint64_t cycle)
{
    EventQueue::Slot s = events_.add_slot([this, value](uint64_t) { fpga_id_ = value; });
    events_.arm(s, cycle);
}

void Machine::on_gpio_change(std::function<void(unsigned, bool, uint64_t)> fn)
{
    auto shared = std::make_shared<std::function<void(unsigned, bool, uint64_t)>>(std::move(fn));
    for (unsigned b = 0; b < spec_.gpio_banks; b++)
        gpio_[b]->on_pin_change(
            [this, b, shared](unsigned line, bool level) { (*shared)(32 * b + line, level, now()); });
}

void Machine::advance_to(uint64_t cycle)
{
    // Step from event to event so that handlers see their own time as now().
    for (uint64_t n; (n = events_.next()) <= cycle;) {
        manual_now_ = std::max(manual_now_, n);
        events_.run_due(n);
    }
    manual_now_ = cycle;
}

void Machine::scratch_write(uint32_t value)
{
    uint64_t n = instructions();
    ScratchMark m{value, now(), n - last_scratch_, idle_cycles_ - last_scratch_idle_};
    last_scratch_ = n;
    last_scratch_idle_ = idle_cycles_;
    marks_.push_back(m);
    if (profile_) {
        // The slice ends here, so that counting starts or stops at the mark.
        profile_->scratch(value);
        if (cpu_)
            cpu_->request_stop();
    }
    if (on_scratch_)
        on_scratch_(m);
}

void Machine::test_control_write(uint32_t value)
{
    uint32_t v = value & 0xffffff;
    switch (value >> 24) {
    case test_target_gpio: {
        unsigned line = (v >> 8) & 0xff;
        if (!set_gpio_input(line, v & 1))
            trace_.log("test-control: no GPIO line %u", line);
        break;
    }
    case test_target_fpga_id:
        fpga_id_ = v;
        break;
    case test_target_thermal:
        if (thermal_)
            thermal_->set(0, v);
        else
            trace_.log("test-control: no thermal sensor");
        break;
    case test_target_phy_link:
        phy_->set_cable(v & 1);
        break;
    default:
        trace_.log("test-control: unknown target %u", value >> 24);
        break;
    }
}

void Machine::halt(StopKind kind, std::string why)
{
    if (stop_)
        return;
    stop_ = Stop{kind, std::move(why)};
    if (cpu_)
        cpu_->request_stop();
}

BusStatus Machine::read(uint32_t addr, unsigned size, uint32_t &value)
{
    if (uint64_t(addr - cfg_.ram_base) < cfg_.ram_size && addr >= cfg_.ram_base) {
        uint32_t v = 0;
        std::memcpy(&v, ram_ + (addr - cfg_.ram_base), size);
        value = v;
        return BusStatus::ok;
    }
    if (addr - regs_base < regs_size) {
        uint32_t off = addr - regs_base;
        if (const AddressMap::Block *b = map_.find(off)) {
            value = b->dev->read(off - b->start, size);
        } else {
            trace_.log("read%u of undecoded register 0x%08x", size * 8, addr);
            value = 0;
        }
        return BusStatus::ok;
    }
    if (mbus_access(false, addr, size, value) || fixed_access(false, addr, size, value))
        return BusStatus::ok;
    trace_.log("read%u of 0x%08x: nothing there, external abort", size * 8, addr);
    return BusStatus::abort;
}

BusStatus Machine::write(uint32_t addr, unsigned size, uint32_t value)
{
    if (addr >= cfg_.ram_base && uint64_t(addr - cfg_.ram_base) < cfg_.ram_size) {
        std::memcpy(ram_ + (addr - cfg_.ram_base), &value, size);
        if (cpu_)
            cpu_->ram_written(addr, size);
        return BusStatus::ok;
    }
    if (addr - regs_base < regs_size) {
        uint32_t off = addr - regs_base;
        if (const AddressMap::Block *b = map_.find(off))
            b->dev->write(off - b->start, size, value);
        else
            trace_.log("write%u of 0x%08x to undecoded register 0x%08x ignored", size * 8, value, addr);
        return BusStatus::ok;
    }
    if (mbus_access(true, addr, size, value) || fixed_access(true, addr, size, value))
        return BusStatus::ok;
    trace_.log("write%u of 0x%08x to 0x%08x: nothing there, external abort", size * 8, value, addr);
    return BusStatus::abort;
}

bool Machine::mbus_access(bool write, uint32_t addr, unsigned size, uint32_t &value)
{
    for (uint32_t w = 0; w < 8; w++) {
        uint32_t ctrl = mbus_windows_->get(w * 16);
        if (!(ctrl & 1))
            continue;
        // Sizes and bases count in 64 KiB.
        uint64_t base = mbus_windows_->get(w * 16 + 4) & 0xffff0000;
        uint64_t wsize = (uint64_t(ctrl >> 16) + 1) << 16;
        if (addr < base || addr - base >= wsize)
            continue;
        uint32_t target = (ctrl >> 4) & 0xf, attr = (ctrl >> 8) & 0xff;
        uint32_t off = uint32_t(addr - base);
        if (target == 1 && spec_.kind == BoardKind::mv2120) {
            // The device bus: flash reads its image (or nothing: all
            // ones), writes are dropped.
            if (!write) {
                uint32_t v = 0;
                for (unsigned i = 0; i < size; i++) {
                    uint64_t at = uint64_t(off) + i - cfg_.flash_offset;
                    uint8_t b = off + i >= cfg_.flash_offset && at < cfg_.flash.size() ? cfg_.flash[at] : 0xff;
                    v |= uint32_t(b) << (8 * i);
                }
                value = v;
            }
            return true;
        }
        if (target == 4 && attr == 0x79 && spec_.kind == BoardKind::mv2120 && pcie_) {
            // The PCIe configuration window of the 88F5181/5182: type-0
            // reads of the local bus's device 0 see the root complex's
            // own header; everything else reads all ones.
            if (!write) {
                unsigned bus = (off >> 16) & 0xff, devfn = (off >> 8) & 0xff;
                bool own = bus == ((pcie_->read(0x1a04, 4) >> 8) & 0xff) && devfn == 0;
                value = own ? pcie_->read(off & 0xff, size) : size_mask(size);
            }
            return true;
        }
        uint32_t at = addr;
        if (w < spec_.mbus_remap_windows)
            at = (mbus_windows_->get(w * 16 + 8) & 0xffff0000) + uint32_t(addr - base);
        if (target != 4 || !pcie_ || (attr != spec_.pcie_mem_attr && attr != spec_.pcie_io_attr)) {
            trace_.log("%s%u of 0x%08x: MBus target %u attribute 0x%02x not modelled", write ? "write" : "read",
                       size * 8, addr, target, attr);
            return false;
        }
        if (!pcie_->transaction(attr == spec_.pcie_io_attr, write, at, size, value) && !write)
            value = size_mask(size);
        return true;
    }
    return false;
}

bool Machine::fixed_access(bool write, uint32_t addr, unsigned size, uint32_t &value)
{
    // The TS-78xx FPGA: its identification word at +0; other registers
    // read 0 and ignore writes.
    if (spec_.kind != BoardKind::mv2120 || addr - 0xe8000000u >= 0x1000)
        return false;
    if (!write)
        value = (addr & ~3u) == 0xe8000000u ? (fpga_id_ >> (8 * (addr & 3))) & size_mask(size) : 0;
    return true;
}

uint8_t *Machine::ram_page(uint32_t addr)
{
    if (addr < cfg_.ram_base || uint64_t(addr - cfg_.ram_base) >= cfg_.ram_size)
        return nullptr;
    return ram_ + ((addr - cfg_.ram_base) & ~0xfffu);
}

bool Machine::load(uint32_t addr, const void *data, size_t len)
{
    if (addr < cfg_.ram_base || uint64_t(addr - cfg_.ram_base) + len > cfg_.ram_size)
        return false;
    std::memcpy(ram_ + (addr - cfg_.ram_base), data, len);
    if (cpu_)
        cpu_->ram_written(addr, static_cast<uint32_t>(len));
    return true;
}

bool Machine::peek(uint32_t addr, void *out, size_t len) const
{
    if (addr < cfg_.ram_base || uint64_t(addr - cfg_.ram_base) + len > cfg_.ram_size)
        return false;
    std::memcpy(out, ram_ + (addr - cfg_.ram_base), len);
    return true;
}

bool Machine::dma_read(uint32_t addr, void *out, size_t len, const char *device)
{
    if (on_dma_)
        on_dma_(addr, len, false, device);
    return peek(addr, out, len);
}

bool Machine::dma_write(uint32_t addr, const void *data, size_t len, const char *device)
{
    if (on_dma_)
        on_dma_(addr, len, true, device);
    return load(addr, data, len);
}

Stop Machine::run(Cpu &cpu, const RunLimits &limits)
{
    cpu_ = &cpu;
    profile_ = limits.profile;
    cpu.set_irq(intc_->output());
    if (l2_config_)
        cpu.set_l2_write_through(l2_config_->get(0) & 0x10);
    events_.on_earlier([this](uint64_t) {
        if (cpu_)
            cpu_->request_stop();
    });
    using clock = std::chrono::steady_clock;
    auto wall_start = clock::now();
    uint64_t start_cycle = cpu.cycles();
    last_scratch_ = instructions();
    last_scratch_idle_ = idle_cycles_;
    auto wall_elapsed = [&] { return std::chrono::duration<double>(clock::now() - wall_start).count(); };

    while (!stop_) {
        uint64_t now = cpu.cycles();
        events_.run_due(now);
        if (stop_)
            break;
        if (now >= limits.max_cycles) {
            halt(StopKind::time_limit, "virtual time limit reached");
            break;
        }
        bool profiling = limits.profile && limits.profile->active();
        uint64_t limit = std::min({events_.next(), now + (profiling ? 1 : limits.slice), limits.max_cycles});
        if (profiling)
            limits.profile->count(cpu.reg(15));
        GdbStub *dbg = limits.debugger;
        if (dbg && dbg->stepping())
            limit = std::min(limit, now + 1);
        events_.set_horizon(limit);
        StopReason r = cpu.run(limit);
        events_.set_horizon(0);
        uint32_t sync_pc, sync_pa;
        if (cpu.code_sync_fault(sync_pc, sync_pa)) {
            char why[200];
            std::snprintf(why, sizeof why,
                          "an instruction at 0x%08x was fetched from the line at physical 0x%08x, which the data "
                          "cache wrote and no clean has reached since: a missing cache sync",
                          sync_pc, sync_pa);
            halt(StopKind::fault, why);
            break;
        }

        if (limits.host_poll)
            limits.host_poll();
        if (limits.wall_seconds > 0 && wall_elapsed() >= limits.wall_seconds)
            halt(StopKind::wall_limit, "wall-clock time limit reached");
        if (stop_)
            break;

        if (dbg) {
            bool stepped = dbg->stepping() && cpu.cycles() > now && r != StopReason::wait;
            bool interrupted = dbg->interrupted();
            if (r == StopReason::debug || stepped || interrupted) {
                StopReason why = r == StopReason::debug ? r : stepped ? StopReason::limit : StopReason::halted;
                if (dbg->stopped(cpu, why) == GdbStub::Resume::kill) {
                    halt(StopKind::signal, "killed by the debugger");
                    break;
                }
                continue;
            }
        }

        if (r == StopReason::fault) {
            halt(StopKind::fault, "the processor cannot go on");
        } else if (r == StopReason::wait) {
            // cpufreq switches the CPU clock with a WFI while CPU control
            // bit 28 is set: the switch completes and the WFI returns by
            // itself, interrupts masked or not.
            if (spec_.kind == BoardKind::kirkwood && (sysctl_->get(0x4) & (1u << 28))) {
                clock_switches_++;
                trace_.log("cpu: wait for interrupt with CPU control bit 28 set: the clock switch ends it");
                cpu.wake();
                continue;
            }
            // Timers keep running with their interrupts masked: only an
            // event that could raise the processor's input is worth
            // waiting for.
            uint64_t next = events_.next();
            if (next == never || !events_.may_wake_cpu()) {
                halt(StopKind::idle, "the processor waits for an interrupt and nothing is left to raise one "
                                     "(every source is stopped or masked)");
                break;
            }
            next = std::min(next, limits.max_cycles);
            if (limits.host_wait) {
                double ahead = double(next - start_cycle) / double(spec_.cpu_hz) - wall_elapsed();
                if (ahead > 0.001)
                    limits.host_wait(std::min(ahead, 0.05));
            }
            if (next > cpu.cycles()) {
                idle_cycles_ += next - cpu.cycles();
                cpu.skip_to(next);
            }
        }
    }
    events_.on_earlier(nullptr);
    Stop s = *stop_;
    manual_now_ = cpu.cycles();
    cpu_ = nullptr;
    profile_ = nullptr;
    return s;
}

} // namespace sim
