// The simulated board: RAM, the SoC's internal registers with their device
// models, the event queue, and the main loop that drives the processor core.
//
// Layers: Machine::run -> Cpu::run(next event) -> Bus (this class) for every
// access outside the core's cached RAM pages -> AddressMap -> Device.
// Physical map: RAM at ram_base (256 MiB by default), the internal registers
// at 0xf1000000 (1 MiB), and what the enabled MBus windows decode: those of
// the PCIe port's target send memory and I/O transactions down its link
// (unclaimed reads see all ones).  Anything else is an external abort.
// Inside the register window, offsets no device claims read 0 and ignore
// writes.
#pragma once

#include "address_map.h"
#include "board.h"
#include "device.h"
#include "events.h"
#include "gdbstub.h"
#include "gpio.h"
#include "i2c.h"
#include "intc.h"
#include "orion_pci.h"
#include "pcie.h"
#include "profile.h"
#include "regfile.h"
#include "timers.h"
#include "uart.h"
#include "xor.h"
#include "test_rtc.h"
#include "smi.h"

#include "sim/bus.h"
#include "sim/cpu.h"

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <string>
#include <vector>

namespace sim {

struct MachineConfig {
    BoardKind board = BoardKind::kirkwood;
    uint32_t ram_base = 0;
    uint64_t ram_size = 256ull << 20;
    // The board's straps and SoC identification, when not its own.
    std::optional<uint32_t> sar;
    std::optional<uint16_t> pcie_device_id;
    std::optional<uint8_t> pcie_revision;
    // The PCIe link and the endpoint behind it.
    bool pcie_link_up = false;
    bool phy_link = true;                                       // the GbE PHY's cable is in
    std::optional<std::pair<uint16_t, uint16_t>> pcie_endpoint; // vendor, device
    double pcie_crs_ms = 0;
    bool pcie_no_soft_reset = false;
    bool pcie_rom = false; // the endpoint has an expansion ROM
    bool pcie_vpd = false; // the endpoint has a VPD capability
    bool pcie_pme = false; // the endpoint signals PME from D0 and D3hot
    double pcie_flr_busy_ms = 0;
    // Orion5x: what the device-bus windows read (empty: all ones), and the
    // TS-78xx FPGA's identification word.
    std::vector<uint8_t> flash;
    uint32_t flash_offset = 0; // where in each window the image starts
    uint32_t fpga_id = 0xb48001;
    // Kirkwood: the thermal sensor's status (valid, raw code 261: 44770 m°C).
    uint32_t thermal_status = 0x00041600;
    // The TWSI bus hangs: no address byte is ever answered.
    bool i2c_stuck = false;
    // Kirkwood: the test RTC's seconds at the start of the run.
    uint64_t rtc_time = 1767225600;
    // The processor model's settings, for the configuration register.
    bool cache_model = false;
    bool write_allocate = false;
    // The checks (--check), for the configuration register too.
    bool check_memory = false, check_locks = false, check_sleep = false;
};

// Why a run ended.  The program maps these to its exit status.
enum class StopKind {
    reset,      // the kernel reset the board (system controller)
    power_off,  // a power-off device was triggered
    exit_text,  // --exit-on text seen on the console
    fail_text,  // --fail-on text seen on the console
    time_limit, // virtual time limit
    wall_limit, // wall-clock limit
    idle,       // waiting for an interrupt that nothing can raise
    fault,      // the core cannot go on
    signal,     // host signal, or the console's terminal hung up
    quit,       // the console's quit key (Ctrl-A x)
    error,      // the simulator itself failed
    check,      // a check (--check) found a fault in the kernel
};

struct Stop {
    StopKind kind;
    std::string why;
};

struct RunLimits {
    uint64_t max_cycles = never; // virtual-time limit, in cycles
    double wall_seconds = 0;     // 0: no wall-clock limit
    uint64_t slice = 1u << 20;   // cycles between host checks
    // Called between slices (signals, terminal input); may call halt().
    std::function<void()> host_poll;
    // Interactive use: when the processor idles ahead of wall time, wait up
    // to the given seconds for host input instead of racing virtual time.
    std::function<void(double)> host_wait;
    // A debugger attached through the GDB stub: it may step the processor
    // one instruction at a time, and every stop goes to it.
    GdbStub *debugger = nullptr;
    // While set and active, the core runs one instruction at a time and
    // each instruction's address is counted.
    Profile *profile = nullptr;
};

// Reports every write of the measurement scratch register.
struct ScratchMark {
    uint32_t value;
    uint64_t cycle;
    uint64_t since_previous; // instructions since the previous write (or the run's start)
    uint64_t idle_since;     // cycles skipped waiting for interrupts in that stretch
};

class Machine final : public Bus {
public:
    static std::unique_ptr<Machine> create(const MachineConfig &cfg, std::string &err);
    ~Machine() override;

    // Bus.
    BusStatus read(uint32_t addr, unsigned size, uint32_t &value) override;
    BusStatus write(uint32_t addr, unsigned size, uint32_t value) override;
    uint8_t *ram_page(uint32_t addr) override;

    const BoardSpec &spec() const
    {
        return spec_;
    }
    uint32_t ram_base() const
    {
        return cfg_.ram_base;
    }
    uint64_t ram_size() const
    {
        return cfg_.ram_size;
    }
    uint8_t *ram()
    {
        return ram_;
    }
    // Copies into RAM; false when the range is not entirely RAM.
    bool load(uint32_t addr, const void *data, size_t len);
    bool peek(uint32_t addr, void *out, size_t len) const;
    // A device's DMA: the same, seen first by the DMA observer (the
    // memory checks), which learns the range, the direction and the
    // device.
    bool dma_read(uint32_t addr, void *out, size_t len, const char *device);
    bool dma_write(uint32_t addr, const void *data, size_t len, const char *device);
    void on_dma(std::function<void(uint32_t, size_t, bool, const char *)> fn)
    {
        on_dma_ = std::move(fn);
    }

    Trace &trace()
    {
        return trace_;
    }
    EventQueue &events()
    {
        return events_;
    }
    uint64_t now() const;
    // Instructions executed so far: cycles minus those skipped while the
    // processor waited for an interrupt.
    uint64_t instructions() const
    {
        return now() - idle_cycles_;
    }
    uint64_t idle_cycles() const
    {
        return idle_cycles_;
    }
    // Waits for interrupt that the Kirkwood clock switch ended (CPU
    // control bit 28 set).
    uint64_t clock_switches() const
    {
        return clock_switches_;
    }
    // Without a processor (tests): move time forward, firing due events.
    void advance_to(uint64_t cycle);

    MainIntc &intc()
    {
        return *intc_;
    }
    BridgeIntc &bridge()
    {
        return *bridge_;
    }
    Timers &timers()
    {
        return *timers_;
    }
    Uart &uart(unsigned i)
    {
        return *uart_[i];
    }
    RegisterFile &sysctl()
    {
        return *sysctl_;
    }
    Gpio &gpio(unsigned bank)
    {
        return *gpio_[bank];
    }
    TestRtc *test_rtc()
    {
        return test_rtc_;
    }
    // The level the outside world applies to GPIO line `line` of the board
    // (bank 1 from 32), now or at a cycle; false when there is no such line.
    bool set_gpio_input(unsigned line, bool level);
    bool set_gpio_input_at(unsigned line, bool level, uint64_t cycle);
    bool has_gpio_line(unsigned line) const;
    // Adds an observer of every GPIO pin of the board: (line, level, cycle)
    // at each change, after the board's own (the power-off line).
    void on_gpio_change(std::function<void(unsigned, bool, uint64_t)> fn);
    XorEngine &xor_engine(unsigned i)
    {
        return *xor_[i];
    }
    I2cController &i2c()
    {
        return *i2c_;
    }
    // A 256-byte EEPROM at I2C address 0x50.
    Eeprom &eeprom()
    {
        return eeprom_;
    }
    Eeprom &ten_bit_eeprom()
    {
        return ten_bit_eeprom_;
    }
    // The PCIe port, null when the board has none.
    PciePort *pcie()
    {
        return pcie_;
    }
    // The Orion5x conventional PCI bridge, null on other boards.
    OrionPciBridge *pci_bridge()
    {
        return pci_bridge_;
    }
    uint32_t fpga_id() const
    {
        return fpga_id_;
    }
    // The TS-78xx FPGA's word becomes value at a cycle (it was reloaded).
    void set_fpga_id_at(uint32_t value, uint64_t cycle);
    // The thermal sensor's status register (Kirkwood), null when absent.
    RegisterFile *thermal()
    {
        return thermal_;
    }
    // The PHY on the GbE unit's SMI bus.
    Clause22Phy &phy()
    {
        return *phy_;
    }
    const std::vector<ScratchMark> &scratch_marks() const
    {
        return marks_;
    }
    void on_scratch(std::function<void(const ScratchMark &)> fn)
    {
        on_scratch_ = std::move(fn);
    }
    // What the held-objects register reads (the memory checks' quarantine).
    void held_objects_from(std::function<uint32_t()> fn)
    {
        held_objects_ = std::move(fn);
    }

    // A device the program adds to the internal register window (the
    // fuzzer's port) at physical address phys: false when the block is not
    // in the window or overlaps one of the board's.
    bool attach(uint32_t phys, uint32_t size, Device &dev);

    // Ends the run at the next instruction boundary; the first reason wins.
    void halt(StopKind kind, std::string why);
    const std::optional<Stop> &stop() const
    {
        return stop_;
    }

    // Runs the processor until a stop.  The core must have been set up by
    // the loader.
    Stop run(Cpu &cpu, const RunLimits &limits);
    Cpu *cpu() const
    {
        return cpu_;
    }

private:
    Machine(const MachineConfig &cfg, uint8_t *ram);
    void build();
    void add(uint32_t off, uint32_t size, Device &dev);
    template <class D>
    D &own(std::unique_ptr<D> d);
    void scratch_write(uint32_t value);
    // An access outside RAM and the register window, decoded through the
    // enabled MBus windows; false when no window or device takes it.
    bool mbus_access(bool write, uint32_t addr, unsigned size, uint32_t &value);
    // The Orion5x decodes no window takes: the TS-78xx FPGA registers.
    bool fixed_access(bool write, uint32_t addr, unsigned size, uint32_t &value);
    void test_control_write(uint32_t value);

    MachineConfig cfg_;
    const BoardSpec &spec_;
    uint8_t *ram_;
    Trace trace_;
    EventQueue events_;
    AddressMap map_;
    Cpu *cpu_ = nullptr;
    uint64_t manual_now_ = 0;
    uint64_t idle_cycles_ = 0;
    uint64_t clock_switches_ = 0;
    uint64_t last_scratch_ = 0; // instructions() at the previous write
    uint64_t last_scratch_idle_ = 0;
    std::optional<Stop> stop_;

    std::vector<std::unique_ptr<Device>> devices_;
    MainIntc *intc_ = nullptr;
    BridgeIntc *bridge_ = nullptr;
    Timers *timers_ = nullptr;
    Uart *uart_[2] = {};
    RegisterFile *sysctl_ = nullptr;
    Gpio *gpio_[2] = {};
    RegisterFile *thermal_ = nullptr;
    TestRtc *test_rtc_ = nullptr;
    RegisterFile *l2_config_ = nullptr;
    RegisterFile *mbus_windows_ = nullptr;
    PciePort *pcie_ = nullptr;
    OrionPciBridge *pci_bridge_ = nullptr;
    uint32_t fpga_id_ = 0;
    RegisterFile *test_irq_ = nullptr;
    std::unique_ptr<Clause22Phy> phy_;
    std::vector<std::unique_ptr<XorEngine>> xor_;
    I2cController *i2c_ = nullptr;
    Eeprom eeprom_{256};
    Eeprom ten_bit_eeprom_{256}; // at ten-bit address 0x1a0
    RefusingDevice refusing_;    // at 0x30: takes no data byte
    std::vector<ScratchMark> marks_;
    std::function<void(const ScratchMark &)> on_scratch_;
    std::function<uint32_t()> held_objects_;
    Profile *profile_ = nullptr; // the running profile, gated by scratch writes
    std::function<void(uint32_t, size_t, bool, const char *)> on_dma_;
};

} // namespace sim
