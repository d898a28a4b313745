// The serial consoles as the host sees them: UART0's characters to stdout
// or a file, its input from a file, scripted replies or the terminal, and
// the watchers that act on console text (exit and failure texts, the
// instruction-count markers, expect/send pairs).
//
// Everything that decides a run's outcome looks only at the character
// stream and the cycle count, so a run with file or scripted input is
// deterministic.  Terminal input is polled at the UART's character rate.
// A record of the input (each byte with the cycle the UART took it at,
// breaks and the quit key) replays an interactive run exactly.
//
// A break from the host (\B in a --send text, Ctrl-A b on the terminal, a
// "break" line of a record) reaches the UART as a received 0 with BI and FE,
// paced like any character, as a line held at space for a character time
// looks to a 16550.
#pragma once

#include "machine.h"
#include "uart.h"

#include <cstdio>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace sim {

// Instruction count between one appearance of the start marker and the next
// appearance of the end marker.
struct MarkInterval {
    uint64_t start_cycle, end_cycle;
    uint64_t instructions; // executed in between (idle waits excluded)
};

class Console final : public SerialBackend {
public:
    explicit Console(Machine &m) : m_(m)
    {
    }

    // Output goes to this stream (null: discarded); not owned.
    void set_output(FILE *out)
    {
        out_ = out;
    }
    // Bytes fed in from the start of the run, in order.
    void queue_input(const std::string &bytes);
    // Characters as input_text makes them (breaks among them).
    void queue_input(const std::vector<int> &chars);
    // Read the host's standard input as the terminal (non-blocking);
    // Ctrl-A x quits, Ctrl-A b sends a break, Ctrl-A Ctrl-A sends Ctrl-A.
    // A terminal that hangs up ends the run (StopKind::signal).
    void use_terminal(int fd)
    {
        term_fd_ = fd;
    }
    // Waits up to `secs` for terminal input (while the processor idles
    // ahead of wall time).
    void wait_input(double secs);
    // Once `text` has appeared (after the previous pair fired), send `reply`.
    void send_on(std::string text, std::vector<int> reply)
    {
        script_.push_back({std::move(text), std::move(reply)});
    }
    void send_on(std::string text, const std::string &reply)
    {
        send_on(std::move(text), std::vector<int>(reply.begin(), reply.end()));
    }
    void exit_on(std::string text)
    {
        exit_on_.push_back(std::move(text));
    }
    void fail_on(std::string text)
    {
        fail_on_.push_back(std::move(text));
    }
    void marks(std::string start, std::string end)
    {
        mark_start_ = std::move(start);
        mark_end_ = std::move(end);
    }
    // Called as each bracket of those marks opens (true) and closes.
    void on_mark(std::function<void(bool)> f)
    {
        on_mark_ = std::move(f);
    }
    // Write every byte received (and breaks and a quit) with its cycle to
    // this stream.
    void record_to(FILE *f)
    {
        record_ = f;
    }
    // Feed back a record instead of any other input; false (with a reason)
    // when the text is not a record.
    bool replay(const std::string &text, std::string &err);

    const std::vector<MarkInterval> &intervals() const
    {
        return intervals_;
    }
    // The last n bytes of output are kept (0: none, the default), for a
    // report that ends with the console as it was.
    void keep_history(size_t n)
    {
        history_keep_ = n;
    }
    std::string history() const;
    const std::string &captured() const
    {
        return captured_;
    }
    void capture(bool on)
    {
        capture_ = on;
    }
    void flush();

    // SerialBackend.
    void transmit(uint8_t byte) override;
    int receive() override;
    bool polled() const override
    {
        return term_fd_ >= 0;
    }

private:
    std::function<void(bool)> on_mark_;
    bool seen(const std::string &text) const;
    int take(int c); // a character (or -1) leaving receive(): recorded
    void hang_up();
    struct Replayed {
        uint64_t cycle;
        int byte; // a character as receive() gives it; -1: the quit key
    };

    struct Pair {
        std::string text;
        std::vector<int> reply;
    };
    Machine &m_;
    FILE *out_ = nullptr;
    int term_fd_ = -1;
    bool escape_ = false;
    std::deque<int> in_;
    std::vector<Pair> script_;
    size_t script_pos_ = 0;
    std::vector<std::string> exit_on_, fail_on_;
    std::string mark_start_, mark_end_;
    bool in_mark_ = false;
    uint64_t mark_cycle_ = 0, mark_insns_ = 0;
    std::vector<MarkInterval> intervals_;
    std::string tail_; // the last bytes, long enough for every pattern
    size_t tail_keep_ = 0;
    std::string captured_;
    bool capture_ = false;
    std::string history_;
    size_t history_keep_ = 0;
    FILE *record_ = nullptr;
    bool replaying_ = false;
    std::deque<Replayed> replay_;
};

// A UART whose output goes to a stream and that never receives (UART1).
class StreamSerial final : public SerialBackend {
public:
    explicit StreamSerial(FILE *out) : out_(out)
    {
    }
    void transmit(uint8_t byte) override
    {
        if (out_)
            std::fputc(byte, out_);
    }
    int receive() override
    {
        return -1;
    }

private:
    FILE *out_;
};

// Decodes C-like escapes in option text: \n \r \t \\ \e \xHH.
std::string unescape(const std::string &s);

// A break as the console hands it to the UART: a 0 with BI and FE.
constexpr int serial_break = SerialBackend::line_error(0, 0x10 | 0x08);

// The characters of a --send or --send-on text: its escapes decoded as
// unescape does, and each \B a break.
std::vector<int> input_text(const std::string &s);

} // namespace sim
