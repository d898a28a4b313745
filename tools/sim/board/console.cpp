// The serial consoles as the host sees them.
#include "console.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace sim {

std::string unescape(const std::string &s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        if (s[i] != '\\' || i + 1 == s.size()) {
            out += s[i];
            continue;
        }
        char c = s[++i];
        switch (c) {
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 't':
            out += '\t';
            break;
        case 'e':
            out += '\x1b';
            break;
        case 'x': {
            int v = 0, n = 0;
            while (n < 2 && i + 1 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1]))) {
                char h = s[++i];
                v = v * 16 + (std::isdigit(static_cast<unsigned char>(h)) ? h - '0' : (std::tolower(h) - 'a' + 10));
                n++;
            }
            out += static_cast<char>(v);
            break;
        }
        default:
            out += c;
            break;
        }
    }
    return out;
}

std::vector<int> input_text(const std::string &s)
{
    std::vector<int> out;
    size_t from = 0;
    for (;;) {
        // An escaped backslash is no break: pass "\\" through whole.
        size_t i = from;
        while ((i = s.find('\\', i)) != std::string::npos && i + 1 < s.size() && s[i + 1] != 'B')
            i += 2;
        if (i == std::string::npos || i + 1 >= s.size()) {
            for (char c : unescape(s.substr(from)))
                out.push_back(static_cast<uint8_t>(c));
            return out;
        }
        for (char c : unescape(s.substr(from, i - from)))
            out.push_back(static_cast<uint8_t>(c));
        out.push_back(serial_break);
        from = i + 2;
    }
}

void Console::queue_input(const std::string &bytes)
{
    for (char c : bytes)
        in_.push_back(static_cast<uint8_t>(c));
}

void Console::queue_input(const std::vector<int> &chars)
{
    in_.insert(in_.end(), chars.begin(), chars.end());
}

bool Console::seen(const std::string &text) const
{
    return !text.empty() && tail_.size() >= text.size() &&
           tail_.compare(tail_.size() - text.size(), text.size(), text) == 0;
}

std::string Console::history() const
{
    if (history_.size() <= history_keep_)
        return history_;
    // From a line's start.
    size_t from = history_.size() - history_keep_;
    size_t nl = history_.find('\n', from);
    return history_.substr(nl == std::string::npos ? from : nl + 1);
}

void Console::transmit(uint8_t byte)
{
    if (out_)
        std::fputc(byte, out_);
    if (capture_)
        captured_ += static_cast<char>(byte);
    if (history_keep_) {
        history_ += static_cast<char>(byte);
        if (history_.size() > 2 * history_keep_)
            history_.erase(0, history_.size() - history_keep_);
    }

    if (tail_keep_ == 0) {
        tail_keep_ = std::max(mark_start_.size(), mark_end_.size());
        for (const auto &p : script_)
            tail_keep_ = std::max(tail_keep_, p.text.size());
        for (const auto &t : exit_on_)
            tail_keep_ = std::max(tail_keep_, t.size());
        for (const auto &t : fail_on_)
            tail_keep_ = std::max(tail_keep_, t.size());
        tail_keep_ = std::max<size_t>(tail_keep_, 1);
    }
    tail_ += static_cast<char>(byte);
    if (tail_.size() > 2 * tail_keep_ + 64)
        tail_.erase(0, tail_.size() - tail_keep_);

    uint64_t now = m_.now();
    if (!in_mark_ && seen(mark_start_)) {
        in_mark_ = true;
        mark_cycle_ = now;
        mark_insns_ = m_.instructions();
        if (on_mark_)
            on_mark_(true);
    } else if (in_mark_ && seen(mark_end_)) {
        in_mark_ = false;
        if (on_mark_)
            on_mark_(false);
        intervals_.push_back({mark_cycle_, now, m_.instructions() - mark_insns_});
    }
    if (script_pos_ < script_.size() && seen(script_[script_pos_].text)) {
        queue_input(script_[script_pos_].reply);
        script_pos_++;
        m_.uart(0).input_ready();
    }
    for (const auto &t : fail_on_)
        if (seen(t))
            m_.halt(StopKind::fail_text, "console showed \"" + t + "\"");
    for (const auto &t : exit_on_)
        if (seen(t))
            m_.halt(StopKind::exit_text, "console showed \"" + t + "\"");
}

int Console::take(int c)
{
    if (record_ && c == serial_break)
        std::fprintf(record_, "%llu break\n", (unsigned long long)m_.now());
    else if (record_ && c >= 0)
        std::fprintf(record_, "%llu %02x\n", (unsigned long long)m_.now(), c);
    return c;
}

bool Console::replay(const std::string &text, std::string &err)
{
    static const char header[] = "ovrin-sim input record\n";
    if (text.compare(0, sizeof header - 1, header) != 0) {
        err = "not an input record (--record writes them)";
        return false;
    }
    size_t pos = sizeof header - 1;
    uint64_t last = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        std::string line = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        pos = end == std::string::npos ? text.size() : end + 1;
        if (line.empty())
            continue;
        unsigned long long cycle;
        char what[8];
        if (std::sscanf(line.c_str(), "%llu %7s", &cycle, what) != 2 || cycle < last) {
            err = "bad input record line: " + line;
            return false;
        }
        int byte = -1;
        if (std::string(what) == "break") {
            byte = serial_break;
        } else if (std::string(what) != "quit") {
            char *e;
            long v = std::strtol(what, &e, 16);
            if (*e || v < 0 || v > 255) {
                err = "bad input record line: " + line;
                return false;
            }
            byte = int(v);
        }
        replay_.push_back({cycle, byte});
        last = cycle;
    }
    replaying_ = true;
    return true;
}

int Console::receive()
{
    if (replaying_) {
        // The UART looks again exactly when the recorded run received.
        if (replay_.empty())
            return -1;
        const Replayed &r = replay_.front();
        if (r.cycle > m_.now()) {
            m_.uart(0).input_at(r.cycle);
            return -1;
        }
        int c = r.byte;
        replay_.pop_front();
        if (c < 0) {
            m_.halt(StopKind::quit, "quit from the console (Ctrl-A x, replayed)");
            return -1;
        }
        if (!replay_.empty())
            m_.uart(0).input_at(replay_.front().cycle);
        return c;
    }
    if (!in_.empty()) {
        int c = in_.front();
        in_.pop_front();
        return take(c);
    }
    if (term_fd_ < 0)
        return -1;
    for (;;) {
        // Poll rather than a non-blocking descriptor: the terminal's file
        // description is shared with standard output, which must keep
        // blocking writes.
        struct pollfd p {
            term_fd_, POLLIN, 0
        };
        if (poll(&p, 1, 0) != 1)
            return -1;
        if (!(p.revents & POLLIN)) {
            if (p.revents & (POLLHUP | POLLERR | POLLNVAL))
                hang_up();
            return -1;
        }
        uint8_t c;
        ssize_t n = ::read(term_fd_, &c, 1);
        if (n != 1) {
            if (n == 0 || (errno != EINTR && errno != EAGAIN))
                hang_up();
            return -1;
        }
        if (escape_) {
            escape_ = false;
            if (c == 'x' || c == 'X') {
                if (record_)
                    std::fprintf(record_, "%llu quit\n", (unsigned long long)m_.now());
                m_.halt(StopKind::quit, "quit from the console (Ctrl-A x)");
                return -1;
            }
            if (c == 'b' || c == 'B')
                return take(serial_break);
            if (c == 0x01)
                return take(c);
            continue; // unknown escape: dropped
        }
        if (c == 0x01) {
            escape_ = true;
            continue;
        }
        return take(c);
    }
}

void Console::wait_input(double secs)
{
    if (term_fd_ < 0)
        return;
    struct pollfd p {
        term_fd_, POLLIN, 0
    };
    // A terminal that hung up also reports input: a read that finds none.
    if (poll(&p, 1, static_cast<int>(secs * 1000)) == 1 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)))
        hang_up();
}

// A terminal that hung up answers every poll at once from then on: the run
// ends here, as it does on SIGHUP, which a terminal that is not the
// controlling one never sends.
void Console::hang_up()
{
    term_fd_ = -1;
    m_.halt(StopKind::signal, "the terminal hung up");
}

void Console::flush()
{
    if (out_)
        std::fflush(out_);
}

} // namespace sim
