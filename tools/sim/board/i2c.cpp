// The TWSI I2C controller: bus steps completing at once.
#include "i2c.h"

namespace sim {

namespace {
constexpr uint32_t ACK = 0x04, IFLG = 0x08, STOP = 0x10, START = 0x20, KEEP = 0xc4;
}

void I2cController::flag(uint8_t status)
{
    status_ = status;
    control_ |= IFLG;
}

void I2cController::release()
{
    if (target_)
        target_->stop();
    target_ = nullptr;
    bus_owned_ = false;
    phase_ = Phase::idle;
    status_ = 0xf8;
    control_ &= ~IFLG;
}

void I2cController::reset()
{
    release();
    control_ = 0;
}

void I2cController::step()
{
    switch (phase_) {
    case Phase::started: {
        if (stuck_)
            return;
        uint8_t byte = static_cast<uint8_t>(data_);
        bool read = byte & 1;
        target_ = nullptr;
        if ((byte & 0xf8) == 0xf0) {
            ten_bit_high_ = (byte >> 1) & 3;
            ten_bit_read_ = read;
            bool any = false;
            for (const auto &d : ten_bit_)
                any = any || (d.first >> 8) == ten_bit_high_;
            if (!any) {
                phase_ = Phase::failed;
                flag(read ? 0x48 : 0x20);
            } else {
                phase_ = Phase::second_address;
                flag(read ? 0x40 : 0x18);
            }
            break;
        }
        auto it = devices_.find(byte >> 1);
        if (it != devices_.end() && it->second->start(read))
            target_ = it->second;
        if (!target_) {
            phase_ = Phase::failed;
            flag(read ? 0x48 : 0x20);
        } else {
            phase_ = read ? Phase::reading : Phase::writing;
            flag(read ? 0x40 : 0x18);
        }
        break;
    }
    case Phase::second_address: {
        if (stuck_)
            return;
        auto it = ten_bit_.find(static_cast<uint16_t>(ten_bit_high_ << 8 | (data_ & 0xff)));
        bool read = ten_bit_read_;
        if (it == ten_bit_.end() || !it->second->start(read)) {
            phase_ = Phase::failed;
            flag(read ? 0x48 : 0x20);
        } else {
            target_ = it->second;
            phase_ = read ? Phase::reading : Phase::writing;
            flag(read ? 0xe0 : 0xd0);
        }
        break;
    }
    case Phase::writing:
        flag(target_->write(static_cast<uint8_t>(data_)) ? 0x28 : 0x30);
        break;
    case Phase::reading:
        data_ = target_->read();
        flag((control_ & ACK) ? 0x50 : 0x58);
        break;
    case Phase::failed:
    case Phase::idle:
        trace_.log("%s: bus step with status 0x%02x and nothing to do", name_, status_);
        break;
    }
}

void I2cController::control(uint32_t v)
{
    bool had_flag = control_ & IFLG;
    control_ = (control_ & IFLG) | (v & KEEP);
    if (v & START) {
        control_ &= ~IFLG;
        flag(bus_owned_ ? 0x10 : 0x08);
        if (bus_owned_ && target_)
            target_->stop();
        target_ = nullptr;
        bus_owned_ = true;
        phase_ = Phase::started;
    } else if (v & STOP) {
        release();
    } else if (had_flag && !(v & IFLG)) {
        control_ &= ~IFLG;
        step();
    }
    update();
}

uint32_t I2cController::read_reg(uint32_t off)
{
    switch (off) {
    case 0x00:
        return own_;
    case 0x04:
        return data_;
    case 0x08:
        return control_;
    case 0x0c:
        return status_;
    case 0x10:
        return ext_own_;
    default:
        trace_.log("%s: read of undecoded +0x%x", name_, off);
        return 0;
    }
}

void I2cController::write_reg(uint32_t off, uint32_t value, uint32_t mask)
{
    value &= mask;
    switch (off) {
    case 0x00:
        own_ = value;
        break;
    case 0x04:
        data_ = value & 0xff;
        break;
    case 0x08:
        control(value);
        break;
    case 0x0c:
        baud_ = value & 0x7f;
        break;
    case 0x10:
        ext_own_ = value;
        break;
    case 0x1c:
        reset();
        update();
        break;
    default:
        trace_.log("%s: write 0x%08x to undecoded +0x%x ignored", name_, value, off);
        break;
    }
}

} // namespace sim
