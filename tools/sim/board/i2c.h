// The TWSI (mv64xxx) I2C controller and the devices on its bus.
//
//   +0x00 own address  +0x04 data  +0x08 control  +0x0c status (read) /
//   baud (write)  +0x10 extended own address  +0x1c soft reset
// Control: 0x04 ACK, 0x08 IFLG, 0x10 STOP, 0x20 START, 0x40 enable,
// 0x80 interrupt enable.
//
// Every bus step completes at once: writing START sets IFLG with status 0x08
// (0x10 when the bus is already ours); writing control with IFLG clear
// performs the next step: the address byte from the data register
// (0x18/0x40 when a device answers, 0x20/0x48 when none does), a data byte
// written (0x28 acknowledged, 0x30 not), or a byte read into the data
// register (0x50 when the write carried ACK, 0x58 without).  STOP releases
// the bus: IFLG clear, status 0xf8.  The interrupt output is IFLG AND the
// interrupt enable (a level).  A ten-bit address is a prefix byte 0xf0 |
// (bits 9-8 << 1) | R/W, acknowledged (0x18, 0x40) when a ten-bit device
// has those high bits, then its low byte (0xd0 writing, 0xe0 reading when
// the device answers, 0x20 or 0x48 when none does).  A stuck bus
// (set_stuck) never raises IFLG after an address byte.
#pragma once

#include "device.h"

#include <array>
#include <cstdint>
#include <map>
#include <vector>

namespace sim {

class I2cDevice {
public:
    virtual ~I2cDevice() = default;
    // The address phase; false = no acknowledge.
    virtual bool start(bool read) = 0;
    virtual bool write(uint8_t byte) = 0; // true = acknowledged
    virtual uint8_t read() = 0;
    virtual void stop()
    {
    }
};

// A device that acknowledges its address but refuses every data byte
// written to it (and reads as 0xff).
class RefusingDevice final : public I2cDevice {
public:
    bool start(bool) override
    {
        return true;
    }
    bool write(uint8_t) override
    {
        return false;
    }
    uint8_t read() override
    {
        return 0xff;
    }
};

// A 24C02-style EEPROM: the first byte written sets the word address, then
// bytes are written or read at increasing addresses (wrapping at the end).
class Eeprom final : public I2cDevice {
public:
    explicit Eeprom(size_t size) : mem_(size, 0xff)
    {
    }
    bool start(bool read) override
    {
        first_ = !read;
        return true;
    }
    bool write(uint8_t byte) override
    {
        if (first_) {
            pos_ = byte % mem_.size();
            first_ = false;
        } else {
            mem_[pos_] = byte;
            pos_ = (pos_ + 1) % mem_.size();
        }
        return true;
    }
    uint8_t read() override
    {
        uint8_t b = mem_[pos_];
        pos_ = (pos_ + 1) % mem_.size();
        return b;
    }
    std::vector<uint8_t> &contents()
    {
        return mem_;
    }

private:
    std::vector<uint8_t> mem_;
    size_t pos_ = 0;
    bool first_ = false;
};

class I2cController final : public RegisterDevice {
public:
    I2cController(const char *name, IrqLine irq, Trace &trace) : name_(name), irq_(irq), trace_(trace)
    {
    }
    const char *name() const override
    {
        return name_;
    }

    // Puts a device at a 7-bit address (not owned).
    void attach(uint8_t addr, I2cDevice &dev)
    {
        devices_[addr & 0x7f] = &dev;
    }
    // Puts a device at a ten-bit address (not owned).
    void attach_ten_bit(uint16_t addr, I2cDevice &dev)
    {
        ten_bit_[addr & 0x3ff] = &dev;
    }
    // From now on an address byte is never answered: IFLG stays clear.
    void set_stuck(bool stuck)
    {
        stuck_ = stuck;
    }
    uint32_t baud() const
    {
        return baud_;
    }

protected:
    uint32_t read_reg(uint32_t off) override;
    void write_reg(uint32_t off, uint32_t value, uint32_t mask) override;

private:
    enum class Phase { idle, started, second_address, writing, reading, failed };
    void control(uint32_t v);
    void step();
    void flag(uint8_t status);
    void release();
    void reset();
    void update()
    {
        irq_.set((control_ & 0x08) && (control_ & 0x80));
    }

    const char *name_;
    IrqLine irq_;
    Trace &trace_;
    std::map<uint8_t, I2cDevice *> devices_;
    std::map<uint16_t, I2cDevice *> ten_bit_;
    bool stuck_ = false;
    bool ten_bit_read_ = false;
    uint8_t ten_bit_high_ = 0;
    I2cDevice *target_ = nullptr;
    Phase phase_ = Phase::idle;
    bool bus_owned_ = false;
    uint32_t own_ = 0, ext_own_ = 0, data_ = 0, control_ = 0, baud_ = 0;
    uint8_t status_ = 0xf8;
};

} // namespace sim
