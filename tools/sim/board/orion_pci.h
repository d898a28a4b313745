// The Orion5x pieces around its PCI hosts and device bus:
//
//   OrionPciBridge  the conventional PCI/PCI-X bridge's register block
//                   (+0x30000): every register stores what is written; the
//                   mode register (+0xd00) reads 0 (conventional PCI); the
//                   configuration address and data registers (+0xc78,
//                   +0xc7c) reach the bridge's own device (the bus and
//                   device numbers of the P2P configuration, +0x1d14) and
//                   read all ones elsewhere: no card sits in the slot.
//                   Of the bridge's header, the command, cache line size,
//                   BARs (4 KiB granules) and interrupt line are writable.
//   Micon           the power microcontroller on UART1 of the Buffalo
//                   boards: each command (bytes and a checksum that makes
//                   their sum 0) is acknowledged with 0x01, the command's
//                   second byte, 0x00 and a checksum; the command 00 06
//                   (power off) ends the run.  For the kernel's retries it
//                   can garble or withhold its first answers.
#pragma once

#include "device.h"
#include "uart.h"

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

namespace sim {

class OrionPciBridge final : public RegisterDevice {
public:
    static constexpr uint32_t mode = 0xd00, conf_addr = 0xc78, conf_data = 0xc7c, p2p = 0x1d14;
    static constexpr uint16_t vendor = 0x11ab;

    explicit OrionPciBridge(uint16_t device_id);
    const char *name() const override
    {
        return "pci";
    }
    uint32_t reg(uint32_t off) const;
    // The bridge's own configuration word at reg.
    uint32_t own_config(uint32_t reg) const
    {
        return cfg_[(reg & 0xfc) / 4];
    }

protected:
    uint32_t read_reg(uint32_t off) override;
    void write_reg(uint32_t off, uint32_t value, uint32_t mask) override;

private:
    static uint32_t writable(uint32_t reg);
    // Whether the address register selects the bridge's own device.
    bool own_target(uint32_t &reg) const;

    std::map<uint32_t, uint32_t> regs_;
    std::vector<uint32_t> cfg_ = std::vector<uint32_t>(64);
};

class Micon final : public SerialBackend {
public:
    // Called with the power-off command's reception; out sees every byte
    // the kernel sent (may be null).
    Micon(std::function<void()> power_off, SerialBackend *out);
    void transmit(uint8_t byte) override;
    int receive() override;
    // Faults for the kernel's retries: the next `mute` commands get no
    // answer, the `bad` answers after them a wrong checksum.
    void set_faults(unsigned bad, unsigned mute)
    {
        bad_ = bad;
        mute_ = mute;
    }
    // Bytes of answers not yet read, for tests.
    size_t pending() const
    {
        return answer_.size() - read_;
    }
    void on_answer(std::function<void()> fn)
    {
        answer_ready_ = std::move(fn);
    }

private:
    std::function<void()> power_off_;
    SerialBackend *out_;
    std::vector<uint8_t> command_;
    std::vector<uint8_t> answer_;
    size_t read_ = 0;
    unsigned bad_ = 0, mute_ = 0;
    std::function<void()> answer_ready_;
};

} // namespace sim
