// The Orion5x conventional PCI bridge's registers and the Buffalo power
// microcontroller.
#include "orion_pci.h"

namespace sim {

OrionPciBridge::OrionPciBridge(uint16_t device_id)
{
    cfg_[0] = uint32_t(device_id) << 16 | vendor;
    cfg_[2] = 0x05800000; // memory controller, revision 0
}

uint32_t OrionPciBridge::writable(uint32_t r)
{
    // Command, cache line size, the DRAM BARs (4 KiB granules) and the
    // interrupt line; the rest of the header is fixed.
    if (r == 0x04)
        return 0x0000ffff;
    if (r == 0x0c || r == 0x3c)
        return 0x000000ff;
    if (r >= 0x10 && r <= 0x24)
        return 0xfffff000;
    return 0;
}

uint32_t OrionPciBridge::reg(uint32_t off) const
{
    auto it = regs_.find(off);
    return it == regs_.end() ? 0 : it->second;
}

bool OrionPciBridge::own_target(uint32_t &r) const
{
    uint32_t addr = reg(conf_addr), own = reg(p2p);
    if (!(addr & 0x80000000))
        return false;
    unsigned bus = (addr >> 16) & 0xff, dev = (addr >> 11) & 0x1f, fn = (addr >> 8) & 7;
    if (bus != ((own >> 16) & 0xff) || dev != ((own >> 24) & 0x1f) || fn != 0)
        return false;
    r = addr & 0xfc;
    return true;
}

uint32_t OrionPciBridge::read_reg(uint32_t off)
{
    if (off == mode)
        return 0;
    if (off == conf_data) {
        uint32_t r;
        return own_target(r) ? cfg_[r / 4] : 0xffffffff;
    }
    return reg(off);
}

void OrionPciBridge::write_reg(uint32_t off, uint32_t value, uint32_t mask)
{
    if (off == conf_data) {
        uint32_t r;
        if (own_target(r)) {
            uint32_t w = writable(r) & mask;
            cfg_[r / 4] = (cfg_[r / 4] & ~w) | (value & w);
        }
        return;
    }
    uint32_t &w = regs_[off];
    w = (w & ~mask) | (value & mask);
}

Micon::Micon(std::function<void()> power_off, SerialBackend *out) : power_off_(std::move(power_off)), out_(out)
{
}

void Micon::transmit(uint8_t byte)
{
    if (out_)
        out_->transmit(byte);
    command_.push_back(byte);
    uint8_t sum = 0;
    for (uint8_t b : command_)
        sum = uint8_t(sum + b);
    // A command is complete when its checksum makes the sum 0; a run of
    // 0xff (the kernel's resynchronisation) is dropped.
    if (command_.size() < 2 || sum != 0) {
        if (command_.size() >= 40)
            command_.clear();
        return;
    }
    bool off = command_.size() == 3 && command_[0] == 0x00 && command_[1] == 0x06;
    uint8_t a1 = command_[1];
    command_.clear();
    answer_.erase(answer_.begin(), answer_.begin() + long(read_));
    read_ = 0;
    if (mute_) {
        mute_--;
        return;
    }
    uint8_t ack[4] = {0x01, a1, 0x00, 0};
    ack[3] = uint8_t(-(0x01 + a1));
    if (bad_) {
        bad_--;
        ack[3]++;
    }
    answer_.insert(answer_.end(), ack, ack + 4);
    if (answer_ready_)
        answer_ready_();
    if (off && power_off_ && ack[3] == uint8_t(-(0x01 + a1)))
        power_off_();
}

int Micon::receive()
{
    if (read_ == answer_.size())
        return -1;
    return answer_[read_++];
}

} // namespace sim
