// The fuzz channel: the messages between the simulator's fuzzer port
// (fuzz_port.h) and the fuzzer's host side (tools/fuzz), over two pipes
// the host opens and the simulator inherits (--fuzz-channel RFD,WFD).
//
// The simulator writes what the board's fuzzer asks for and what its calls
// reached, in the order the board did it: the host reads them in that
// order, so that whatever it decides depends on nothing but the run, and a
// run repeats with the same host and the same inputs.  A request stops the
// simulator (not its virtual time) until the host's answer is read.
//
// Every message is a type byte, three zero bytes, the payload's length
// (a little-endian word) and the payload, little-endian words:
//   'Q' request  slot, phase, generation, request number in the generation
//   'N' new code slot, program, call, new words, then the addresses of
//               new code the call reached, one per run it ran first
//   'K' values   slot, program, call, then the values the code the call
//               reached first compares against (constants.h), each once
//   'F' full     slot, program, call, then the runs the call ran, each its
//               first and last instruction's address
//   'D' done     slot, program, calls begun, status, hash (two words, low
//               first) of the records the board ran
//   'U' forget   (from the host, before a 'P') addresses of code to count
//               as never reached: the first word of each run a call was
//               first to reach whose triage the host had no room for, so
//               that the next call through it is new code again
//   'P' program  (the host's answer to 'Q') program, the call to report in
//               full (0xffffffff: none), then the program's bytes (none:
//               the worker is to stop)
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim::cov {

constexpr uint32_t no_call = 0xffffffffu;

struct Message {
    char type = 0;
    std::vector<uint32_t> words; // the payload's words (all but a program's bytes)
    std::string bytes;           // 'P': the program's bytes after its two words
};

// The message's bytes on the wire.
std::string encode(const Message &m);

// Reads messages out of a stream's bytes: feed what arrives, take whole
// messages out.
class Decoder {
public:
    void feed(const char *data, size_t n)
    {
        buf_.append(data, n);
    }
    // The next whole message into m; false when none is whole yet.  A
    // malformed one (a length past the limit) sets bad().
    bool next(Message &m);
    bool bad() const
    {
        return bad_;
    }

private:
    std::string buf_;
    bool bad_ = false;
};

// Blocking writes and reads on a file descriptor; false when it closed
// or failed.
bool write_all(int fd, const std::string &bytes);
bool read_message(int fd, Decoder &d, Message &m);

} // namespace sim::cov
