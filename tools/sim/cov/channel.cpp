// The fuzz channel's messages (channel.h).
#include "channel.h"

#include <cerrno>
#include <unistd.h>

namespace sim::cov {

namespace {

// No message is larger: a program of a few thousand records, a call's runs.
constexpr uint32_t max_payload = 64u << 20;

void put32(std::string &s, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        s += char((v >> (8 * i)) & 0xff);
}

uint32_t get32(const char *p)
{
    const auto *u = reinterpret_cast<const unsigned char *>(p);
    return uint32_t(u[0]) | uint32_t(u[1]) << 8 | uint32_t(u[2]) << 16 | uint32_t(u[3]) << 24;
}

} // namespace

std::string encode(const Message &m)
{
    std::string out;
    out += m.type;
    out.append(3, '\0');
    put32(out, uint32_t(4 * m.words.size() + m.bytes.size()));
    for (uint32_t w : m.words)
        put32(out, w);
    out += m.bytes;
    return out;
}

bool Decoder::next(Message &m)
{
    if (bad_ || buf_.size() < 8)
        return false;
    uint32_t len = get32(buf_.data() + 4);
    if (len > max_payload) {
        bad_ = true;
        return false;
    }
    if (buf_.size() < 8 + size_t(len))
        return false;
    m = Message{};
    m.type = buf_[0];
    // A program's payload is two words and its bytes; every other message
    // is words alone.
    size_t nwords = m.type == 'P' ? (len >= 8 ? 2 : len / 4) : len / 4;
    for (size_t i = 0; i < nwords; i++)
        m.words.push_back(get32(buf_.data() + 8 + 4 * i));
    if (m.type == 'P')
        m.bytes = buf_.substr(8 + 4 * nwords, len - 4 * nwords);
    buf_.erase(0, 8 + size_t(len));
    return true;
}

bool write_all(int fd, const std::string &bytes)
{
    size_t at = 0;
    while (at < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        at += size_t(n);
    }
    return true;
}

bool read_message(int fd, Decoder &d, Message &m)
{
    char buf[65536];
    while (!d.next(m)) {
        if (d.bad())
            return false;
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        d.feed(buf, size_t(n));
    }
    return true;
}

} // namespace sim::cov
