// A 16550A UART with its registers 4 bytes apart (register shift 2).
//
// Index (offset / 4): 0 RBR/THR (DLL with LCR.DLAB), 1 IER (DLM), 2 IIR/FCR,
// 3 LCR, 4 MCR, 5 LSR, 6 MSR, 7 SCR.  Any access width works; only the low
// byte of each register is significant.
//
// Transmission completes at once: a byte written to THR goes straight to the
// backend, so LSR always shows THRE and TEMT (0x60) and the output never
// depends on the programmed baud rate.  The transmit-empty interrupt follows
// the 16550A: it is raised when THR empties (every write, here) and when
// IER.THRI is switched on while THR is empty, and cleared by reading an IIR
// that reports it or by a THR write.
// Reception is paced at one character per 115200-baud character time
// (86.8 µs of virtual time) into a 16-byte FIFO (1 byte with FIFOs off).
// Input waits in the backend while the FIFO is full, so nothing is lost.
// Below the trigger level a receive time-out (IIR 0x0c) is raised after four
// character times without a read or a new character.
// The interrupt output is a true level: IIR bit 0 clear.
// Loopback (MCR.LOOP): THR bytes come back on RBR, MSR's upper nibble
// follows MCR (DTR->DSR, RTS->CTS, OUT1->RI, OUT2->DCD); setting the break
// bit of LCR in loopback receives a break (a 0 with BI and FE).
// Line errors travel with their character through the FIFO: LSR shows PE,
// FE and BI of the character at its head (latched until LSR is read), bit 7
// while any character in the FIFO carries one, OE when a character found
// the FIFO full.  A backend reports a bad character as the byte ORed with
// its LSR error bits shifted left by 8 (SerialBackend::line_error).  As the
// factory test feature of the real part, an LSR write sets the error bits
// (PE, FE, BI) of the next character received and OE at once, which lets
// bare-metal tests produce every receive error in loopback.
#pragma once

#include "device.h"
#include "events.h"

#include <cstdint>
#include <deque>
#include <functional>

namespace sim {

// Where a UART's characters go and come from.
class SerialBackend {
public:
    virtual ~SerialBackend() = default;
    virtual void transmit(uint8_t byte) = 0;
    // The next received byte, or -1 when none is available now; a byte that
    // arrived with a line error carries LSR's PE, FE or BI bits above it.
    virtual int receive() = 0;
    static constexpr int line_error(uint8_t byte, uint8_t lsr_bits)
    {
        return byte | (lsr_bits & 0x1c) << 8;
    }
    // True when input can appear without notice (a host terminal): the
    // UART then keeps polling at the character rate.
    virtual bool polled() const
    {
        return false;
    }
};

class Uart final : public RegisterDevice {
public:
    static constexpr unsigned fifo_size = 16;

    Uart(const char *name, EventQueue &eq, std::function<uint64_t()> now, uint64_t cpu_hz, uint32_t reset_divisor,
         IrqLine irq, Trace &trace);
    const char *name() const override
    {
        return name_;
    }

    void set_backend(SerialBackend *b);
    // The backend has input again: start pacing it in.
    void input_ready();
    // The backend will have input at this cycle: look then (replays).
    void input_at(uint64_t cycle);

    bool irq_level() const
    {
        return irq_level_;
    }
    unsigned rx_level() const
    {
        return static_cast<unsigned>(rx_.size());
    }
    uint64_t char_time() const
    {
        return char_cycles_;
    }

protected:
    uint32_t read_reg(uint32_t off) override;
    void write_reg(uint32_t off, uint32_t value, uint32_t mask) override;

private:
    uint8_t iir();
    uint8_t msr_lines() const;
    void set_mcr(uint8_t v);
    bool fifo_on() const
    {
        return fcr_ & 0x01;
    }
    unsigned capacity() const
    {
        return fifo_on() ? fifo_size : 1;
    }
    unsigned trigger() const;
    void push_rx(uint8_t byte, uint8_t err = 0);
    void latch_head_errors();
    void pace(uint64_t now);
    void timeout(uint64_t now);
    void arm_timeout();
    void update();

    const char *name_;
    EventQueue &eq_;
    std::function<uint64_t()> now_;
    IrqLine irq_;
    Trace &trace_;
    SerialBackend *backend_ = nullptr;
    uint64_t char_cycles_;
    EventQueue::Slot rx_slot_;
    EventQueue::Slot timeout_slot_;

    struct RxChar {
        uint8_t byte, err; // err: LSR's PE, FE, BI for this character
    };
    std::deque<RxChar> rx_;
    uint8_t inject_err_ = 0; // error bits the next received character takes
    uint8_t ier_ = 0, lcr_ = 0x03, mcr_ = 0, scr_ = 0, fcr_ = 0;
    uint8_t dll_, dlm_;
    uint8_t lsr_err_ = 0;   // OE, PE, FE, BI: cleared by reading LSR
    uint8_t msr_delta_ = 0; // MSR bits 3:0, cleared by reading MSR
    bool thre_pending_ = false;
    bool timeout_pending_ = false;
    bool irq_level_ = false;
};

} // namespace sim
