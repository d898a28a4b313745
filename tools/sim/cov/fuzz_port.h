// The fuzzer's port: a page of registers at 0xf10f0000 through which the
// board's system-call fuzzer (usr/fuzz) marks the calls whose kernel code
// the core records (sim/coverage.h), reads what they reached, and, with a
// host on the fuzz channel (channel.h), asks for the programs it runs.
//
// Each of the 16 slots (a worker of the fuzzer) has 0x40 bytes of
// registers; usr/include/user/fuzz_layout.h gives the board the same
// numbers:
//   +0x00 BEGIN   write: the call's number; the writing task (the one whose
//                 kernel stack the supervisor stack pointer is in) records
//                 into the slot from now on
//   +0x04 END     write: the call ended; read: the words of code it reached
//                 first
//   +0x08 WORDS   read: words of code reached by every slot so far
//   +0x0c BLOCKS  read: runs of code begun at a new address so far
//   +0x10 REQUEST write: phase << 24 | generation: the host is asked for the
//                 slot's next program; read: the program's number
//   +0x14 LENGTH  read: the program's bytes (0: none, the worker stops)
//   +0x18 DATA    read: the program's next word
//   +0x1c DONE    write: calls begun | exit code << 16 | killed << 24: the
//                 program ended (its child process with it)
//   +0x20 HASH_LO, +0x24 HASH_HI  write: the hash of the records it ran
//   +0x28 FLAGS   read: bit 0 recording, bit 1 a host sends programs
#pragma once

#include "channel.h"
#include "constants.h"
#include "coverage_file.h"
#include "device.h"
#include "sim/coverage.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace sim::cov {

constexpr uint32_t port_phys = 0xf10f0000u; // in the internal register window
constexpr uint32_t port_size = 0x1000;
constexpr uint32_t slot_regs = 0x40;

enum PortReg : uint32_t {
    reg_begin = 0x00,
    reg_end = 0x04,
    reg_words = 0x08,
    reg_blocks = 0x0c,
    reg_request = 0x10,
    reg_length = 0x14,
    reg_data = 0x18,
    reg_done = 0x1c,
    reg_hash_lo = 0x20,
    reg_hash_hi = 0x24,
    reg_flags = 0x28,
};

class FuzzPort final : public Device, public Coverage {
public:
    // Records [lo, hi); stack_of tells the task that wrote a register (its
    // kernel stack's base).
    FuzzPort(uint32_t lo, uint32_t hi, std::function<uint32_t()> stack_of);

    // The host's end of the fuzz channel (read, write), or none: then no
    // program is ever given and nothing is sent.
    void connect(int rfd, int wfd)
    {
        rfd_ = rfd;
        wfd_ = wfd;
    }
    // Why the channel failed, once it has (the run then stops).
    const std::string &channel_error() const
    {
        return channel_error_;
    }
    void on_channel_error(std::function<void(const std::string &)> fn)
    {
        on_error_ = std::move(fn);
    }
    // How the port reads the code a call reached first, for the values it
    // compares against ('K', constants.h); none: no values are sent.
    void read_code_with(CodeReader read)
    {
        read_code_ = std::move(read);
    }

    const char *name() const override
    {
        return "fuzz-port";
    }
    uint32_t read(uint32_t off, unsigned size) override;
    void write(uint32_t off, unsigned size, uint32_t value) override;

    // The code reached, what the host made the port forget among it.
    CoverageMaps maps() const;

protected:
    void fresh(int slot, uint32_t first, unsigned n, bool new_start) override;
    void in_call(int slot, uint32_t i0, uint32_t i1) override;

private:
    // Whether a's bit is set in a map of the range.
    bool reached_addr(uint32_t a, const std::vector<uint64_t> &map) const;
    // The words (and blocks) the host had forgotten that had been reached.
    std::vector<uint32_t> forgotten_, forgotten_starts_;

    struct Slot {
        uint32_t program = 0, call = 0, full_call = no_call;
        bool in_call = false;
        uint32_t new_words = 0, last_new = 0;
        std::vector<uint32_t> fresh;  // addresses of new code, this call
        std::vector<uint32_t> values; // what that code compares against
        std::string prog;             // the program the host gave
        size_t read_at = 0;
        uint32_t requests = 0, generation = ~0u;
        uint32_t hash_lo = 0, hash_hi = 0;
        // A call recorded in full: the words it ran, and its runs.
        std::vector<uint64_t> seen;
        std::vector<uint32_t> touched;
        std::vector<uint32_t> runs;
    };

    void begin(Slot &s, int i, uint32_t call);
    // completed: the call returned (a call its process died in is not
    // reported in full: what it reached is not what it reaches).
    void end(Slot &s, int i, bool completed);
    void request(Slot &s, int i, uint32_t value);
    void done(Slot &s, int i, uint32_t value);
    void send(const Message &m);
    void fail(const std::string &why);

    std::function<uint32_t()> stack_of_;
    Slot slots_[max_slots];
    int rfd_ = -1, wfd_ = -1;
    Decoder in_;
    std::string channel_error_;
    std::function<void(const std::string &)> on_error_;
    CodeReader read_code_;
    uint32_t next_program_ = 1; // without a host: nothing is given, numbers still count
};

} // namespace sim::cov
