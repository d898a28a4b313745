// A GDB remote-protocol stub on a TCP port of 127.0.0.1, so that Debian's
// gdb-multiarch can debug the simulated processor: registers read and
// written (r0-r15, the CPSR, and the banked SP, LR and SPSR of every mode,
// each written where it is read), memory through the
// MMU and the caches as the processor sees it, software and hardware
// breakpoints (both kept by the core, no code is patched), watchpoints,
// single step, continue and Ctrl-C.  A packet with a malformed argument is
// refused with an error reply and changes nothing.
//
// The machine's main loop asks the stub, between slices, whether to step
// (a slice of one instruction) and tells it of every stop; the stub then
// serves the debugger until it resumes the processor.  The run starts
// stopped, waiting for the debugger to attach.
#pragma once

#include "sim/cpu.h"

#include <cstdint>
#include <string>

namespace sim {

class GdbStub {
public:
    // What the machine should do after the debugger let go.
    enum class Resume { cont, step, kill };

    GdbStub() = default;
    ~GdbStub();
    GdbStub(const GdbStub &) = delete;
    GdbStub &operator=(const GdbStub &) = delete;

    // Listens on 127.0.0.1:port (0: any free port, see port()).
    bool listen(uint16_t port, std::string &err);
    uint16_t port() const
    {
        return port_;
    }
    // Waits for the debugger and serves it until it resumes the processor.
    Resume attach(Cpu &cpu);

    // Between slices: true when the debugger sent Ctrl-C.
    bool interrupted();
    bool stepping() const
    {
        return stepping_;
    }
    // The processor stopped (breakpoint, watchpoint, a finished step, an
    // interrupt): report it and serve the debugger until it resumes.
    Resume stopped(Cpu &cpu, StopReason why);
    // The run ended with this status: tell the debugger, let it go.
    void exited(int status);

private:
    Resume serve(Cpu &cpu);
    bool read_packet(std::string &out);
    void send_packet(const std::string &data);
    std::string handle(Cpu &cpu, const std::string &pkt, bool &resume, Resume &how);
    std::string stop_reply(Cpu &cpu, StopReason why, int signal);
    std::string read_registers(Cpu &cpu);
    bool reg_value(Cpu &cpu, unsigned n, uint32_t &v);
    bool set_reg_value(Cpu &cpu, unsigned n, uint32_t v);
    int getc_blocking();

    int listen_fd_ = -1, fd_ = -1;
    uint16_t port_ = 0;
    bool no_ack_ = false, no_ack_next_ = false, stepping_ = false;
    std::string inbuf_;
    std::string last_stop_ = "S05";
};

} // namespace sim
