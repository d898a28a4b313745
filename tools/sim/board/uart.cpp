// A 16550A UART with register shift 2, instant transmission and paced reception.
#include "uart.h"

#include <algorithm>

namespace sim {

namespace {
constexpr uint8_t LSR_DR = 0x01, LSR_OE = 0x02, LSR_FE = 0x08, LSR_BI = 0x10, LSR_THRE = 0x20, LSR_TEMT = 0x40,
                  LSR_FIFOE = 0x80, LSR_CHAR_ERRORS = 0x1c;
constexpr uint8_t LCR_SBC = 0x40;
constexpr uint8_t IER_RDI = 0x01, IER_THRI = 0x02, IER_RLSI = 0x04, IER_MSI = 0x08;
constexpr uint8_t LCR_DLAB = 0x80;
constexpr uint8_t MCR_LOOP = 0x10;
// A terminal is attached: carrier, data set ready and clear to send.
constexpr uint8_t MSR_ATTACHED = 0xb0;
} // namespace

Uart::Uart(const char *name, EventQueue &eq, std::function<uint64_t()> now, uint64_t cpu_hz, uint32_t reset_divisor,
           IrqLine irq, Trace &trace)
    : name_(name), eq_(eq), now_(std::move(now)), irq_(irq), trace_(trace), char_cycles_(cpu_hz * 10 / 115200),
      dll_(static_cast<uint8_t>(reset_divisor)), dlm_(static_cast<uint8_t>(reset_divisor >> 8))
{
    // Received characters interrupt only with the receive interrupts enabled.
    auto may_wake = [this] { return (ier_ & (IER_RDI | IER_RLSI)) && irq_.reaches_cpu(); };
    rx_slot_ = eq_.add_slot([this](uint64_t t) { pace(t); }, may_wake);
    timeout_slot_ = eq_.add_slot([this](uint64_t t) { timeout(t); }, may_wake);
}

void Uart::set_backend(SerialBackend *b)
{
    backend_ = b;
    input_ready();
}

void Uart::input_ready()
{
    if (backend_ && !eq_.armed(rx_slot_) && rx_.size() < capacity())
        eq_.arm(rx_slot_, now_() + char_cycles_);
}

void Uart::input_at(uint64_t cycle)
{
    if (backend_ && (!eq_.armed(rx_slot_) || eq_.when(rx_slot_) > cycle))
        eq_.arm(rx_slot_, std::max(cycle, now_()));
}

unsigned Uart::trigger() const
{
    static constexpr unsigned levels[4] = {1, 4, 8, 14};
    return fifo_on() ? levels[fcr_ >> 6] : 1;
}

void Uart::push_rx(uint8_t byte, uint8_t err)
{
    err |= inject_err_;
    inject_err_ = 0;
    if (rx_.size() >= capacity()) {
        lsr_err_ |= LSR_OE;
        return;
    }
    rx_.push_back({byte, static_cast<uint8_t>(err & LSR_CHAR_ERRORS)});
    if (rx_.size() == 1)
        latch_head_errors();
    arm_timeout();
}

// PE, FE and BI describe the character at the head of the FIFO: they show
// once it gets there and stay until LSR is read.
void Uart::latch_head_errors()
{
    if (!rx_.empty())
        lsr_err_ |= rx_.front().err;
}

void Uart::arm_timeout()
{
    timeout_pending_ = false;
    if (fifo_on() && !rx_.empty())
        eq_.arm(timeout_slot_, now_() + 4 * char_cycles_);
    else
        eq_.disarm(timeout_slot_);
}

void Uart::pace(uint64_t now)
{
    if (!backend_ || rx_.size() >= capacity())
        return; // re-armed when the CPU drains the FIFO
    int c = (mcr_ & MCR_LOOP) ? -1 : backend_->receive();
    if (c >= 0) {
        push_rx(static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8));
        update();
        eq_.arm(rx_slot_, now + char_cycles_);
    } else if (backend_->polled()) {
        eq_.arm(rx_slot_, now + char_cycles_);
    }
}

void Uart::timeout(uint64_t)
{
    if (!rx_.empty()) {
        timeout_pending_ = true;
        update();
    }
}

uint8_t Uart::msr_lines() const
{
    if (!(mcr_ & MCR_LOOP))
        return MSR_ATTACHED;
    uint8_t m = 0;
    if (mcr_ & 0x01)
        m |= 0x20; // DTR -> DSR
    if (mcr_ & 0x02)
        m |= 0x10; // RTS -> CTS
    if (mcr_ & 0x04)
        m |= 0x40; // OUT1 -> RI
    if (mcr_ & 0x08)
        m |= 0x80; // OUT2 -> DCD
    return m;
}

void Uart::set_mcr(uint8_t v)
{
    uint8_t before = msr_lines();
    mcr_ = v & 0x1f;
    uint8_t after = msr_lines();
    uint8_t changed = before ^ after;
    if (changed & 0x10)
        msr_delta_ |= 0x01;
    if (changed & 0x20)
        msr_delta_ |= 0x02;
    if ((before & 0x40) && !(after & 0x40))
        msr_delta_ |= 0x04; // trailing edge of RI
    if (changed & 0x80)
        msr_delta_ |= 0x08;
}

uint8_t Uart::iir()
{
    uint8_t id = 0x01;
    bool data = !rx_.empty();
    if ((ier_ & IER_RLSI) && (lsr_err_ & 0x1e))
        id = 0x06;
    else if ((ier_ & IER_RDI) && data && rx_.size() >= trigger())
        id = 0x04;
    else if ((ier_ & IER_RDI) && data && timeout_pending_)
        id = 0x0c;
    else if ((ier_ & IER_THRI) && thre_pending_)
        id = 0x02;
    else if ((ier_ & IER_MSI) && msr_delta_)
        id = 0x00;
    return id | (fifo_on() ? 0xc0 : 0x00);
}

void Uart::update()
{
    irq_level_ = !(iir() & 0x01);
    irq_.set(irq_level_);
}

uint32_t Uart::read_reg(uint32_t off)
{
    uint8_t v = 0;
    switch (off / 4) {
    case 0:
        if (lcr_ & LCR_DLAB) {
            v = dll_;
            break;
        }
        if (!rx_.empty()) {
            v = rx_.front().byte;
            rx_.pop_front();
            latch_head_errors();
        }
        arm_timeout();
        input_ready();
        break;
    case 1:
        v = (lcr_ & LCR_DLAB) ? dlm_ : ier_;
        break;
    case 2:
        v = iir();
        if ((v & 0x0f) == 0x02)
            thre_pending_ = false;
        break;
    case 3:
        v = lcr_;
        break;
    case 4:
        v = mcr_;
        break;
    case 5:
        v = (rx_.empty() ? 0 : LSR_DR) | lsr_err_ | LSR_THRE | LSR_TEMT;
        if (fifo_on() && std::any_of(rx_.begin(), rx_.end(), [](const RxChar &r) { return r.err; }))
            v |= LSR_FIFOE;
        lsr_err_ = 0;
        break;
    case 6:
        v = msr_lines() | msr_delta_;
        msr_delta_ = 0;
        break;
    case 7:
        v = scr_;
        break;
    default:
        trace_.log("%s: read of undecoded +0x%x", name_, off);
        return 0;
    }
    update();
    return v;
}

void Uart::write_reg(uint32_t off, uint32_t value, uint32_t mask)
{
    if (!(mask & 0xff))
        return; // only the low byte of each register exists
    uint8_t v = static_cast<uint8_t>(value);
    switch (off / 4) {
    case 0:
        if (lcr_ & LCR_DLAB) {
            dll_ = v;
            break;
        }
        if (mcr_ & MCR_LOOP)
            push_rx(v);
        else if (backend_)
            backend_->transmit(v);
        thre_pending_ = true; // the holding register is empty again at once
        break;
    case 1:
        if (lcr_ & LCR_DLAB) {
            dlm_ = v;
            break;
        }
        if ((v & IER_THRI) && !(ier_ & IER_THRI))
            thre_pending_ = true;
        ier_ = v & 0x0f;
        break;
    case 2: {
        bool was_on = fifo_on();
        fcr_ = v & 0xc1;
        if (fifo_on() != was_on || (v & 0x02))
            rx_.clear();
        arm_timeout();
        input_ready();
        break;
    }
    case 3:
        // A break sent in loopback reaches the receiver as a break.
        if ((v & LCR_SBC) && !(lcr_ & LCR_SBC) && (mcr_ & MCR_LOOP))
            push_rx(0, LSR_BI | LSR_FE);
        lcr_ = v;
        break;
    case 4:
        set_mcr(v);
        input_ready();
        break;
    case 5:
        // The factory test write: errors for the next character received.
        inject_err_ = v & LSR_CHAR_ERRORS;
        lsr_err_ |= v & LSR_OE;
        break;
    case 6:
        break;
    case 7:
        scr_ = v;
        break;
    default:
        trace_.log("%s: write 0x%08x to undecoded +0x%x ignored", name_, value, off);
        return;
    }
    update();
}

} // namespace sim
