// The fuzzer's port (fuzz_port.h).
#include "fuzz_port.h"

#include <cstring>

namespace sim::cov {

namespace {

// What one call may report: past this, its further new code counts but
// is not listed (the host keeps what it needs of a call from the first).
constexpr size_t max_fresh = 4096;
constexpr size_t max_runs = 2 * 65536;
// The values one call may report, and the new words of one run read for
// them (a run longer than that is a stretch of straight code: its
// compares are in its first words as often as anywhere).
constexpr size_t max_values = 64;
constexpr unsigned max_read_words = 256;

} // namespace

FuzzPort::FuzzPort(uint32_t lo, uint32_t hi, std::function<uint32_t()> stack_of)
    : Coverage(lo, hi), stack_of_(std::move(stack_of))
{
}

CoverageMaps FuzzPort::maps() const
{
    CoverageMaps m;
    m.lo = Coverage::lo();
    m.hi = Coverage::hi();
    m.words = words();
    m.starts = starts();
    // What the host forgot was reached all the same.
    for (uint32_t a : forgotten_) {
        uint32_t i = (a - m.lo) >> 2;
        m.words[i >> 6] |= uint64_t(1) << (i & 63);
    }
    for (uint32_t a : forgotten_starts_) {
        uint32_t i = (a - m.lo) >> 2;
        m.starts[i >> 6] |= uint64_t(1) << (i & 63);
    }
    return m;
}

bool FuzzPort::reached_addr(uint32_t a, const std::vector<uint64_t> &map) const
{
    if (a < Coverage::lo() || a >= Coverage::hi())
        return false;
    uint32_t i = (a - Coverage::lo()) >> 2;
    return (map[i >> 6] >> (i & 63)) & 1;
}

void FuzzPort::fresh(int slot, uint32_t first, unsigned n, bool)
{
    Slot &s = slots_[slot];
    s.new_words += n;
    if (s.fresh.size() < max_fresh)
        s.fresh.push_back(Coverage::lo() + 4 * first);
    // Only code reached first is read: what a call compares against is
    // news once, and reading costs the run nothing after.
    if (!read_code_ || wfd_ < 0)
        return;
    uint32_t at = Coverage::lo() + 4 * first;
    for (unsigned k = 0; k < n && k < max_read_words && s.values.size() < max_values; k++, at += 4) {
        uint32_t insn = 0;
        if (!read_code_(at, insn))
            break;
        comparison_values(insn, at, read_code_, s.values);
    }
}

void FuzzPort::in_call(int slot, uint32_t i0, uint32_t i1)
{
    Slot &s = slots_[slot];
    if (s.seen.empty())
        s.seen.resize(words().size());
    bool any = false;
    for (uint32_t w = i0 >> 6; w <= i1 >> 6; w++) {
        uint32_t a = w == i0 >> 6 ? i0 & 63 : 0, b = w == i1 >> 6 ? i1 & 63 : 63;
        uint64_t mask = (~uint64_t(0) >> (63 - (b - a))) << a;
        if ((s.seen[w] & mask) == mask)
            continue;
        if (!s.seen[w])
            s.touched.push_back(w);
        s.seen[w] |= mask;
        any = true;
    }
    if (any && s.runs.size() < max_runs) {
        s.runs.push_back(Coverage::lo() + 4 * i0);
        s.runs.push_back(Coverage::lo() + 4 * i1);
    }
}

void FuzzPort::send(const Message &m)
{
    if (wfd_ < 0 || !channel_error_.empty())
        return;
    if (!write_all(wfd_, encode(m)))
        fail("the fuzz channel closed");
}

void FuzzPort::fail(const std::string &why)
{
    if (!channel_error_.empty())
        return;
    channel_error_ = why;
    if (on_error_)
        on_error_(why);
}

void FuzzPort::begin(Slot &s, int i, uint32_t call)
{
    if (s.in_call)
        end(s, i, false);
    s.call = call;
    s.in_call = true;
    s.new_words = 0;
    s.fresh.clear();
    s.values.clear();
    set_full(i, call == s.full_call);
    mark(i, stack_of_());
}

void FuzzPort::end(Slot &s, int i, bool completed)
{
    if (!s.in_call)
        return;
    unmark(i);
    s.in_call = false;
    s.last_new = s.new_words;
    if (!s.fresh.empty()) {
        Message m{'N', {uint32_t(i), s.program, s.call, s.new_words}, {}};
        m.words.insert(m.words.end(), s.fresh.begin(), s.fresh.end());
        send(m);
    }
    if (!s.values.empty()) {
        Message m{'K', {uint32_t(i), s.program, s.call}, {}};
        m.words.insert(m.words.end(), s.values.begin(), s.values.end());
        send(m);
        s.values.clear();
    }
    if (s.call == s.full_call) {
        if (completed) {
            Message m{'F', {uint32_t(i), s.program, s.call}, {}};
            m.words.insert(m.words.end(), s.runs.begin(), s.runs.end());
            send(m);
        }
        for (uint32_t w : s.touched)
            s.seen[w] = 0;
        s.touched.clear();
        s.runs.clear();
        // Reported once: a program that runs the call again (a retry) is
        // not asked about twice.
        s.full_call = no_call;
        set_full(i, false);
    }
}

void FuzzPort::request(Slot &s, int i, uint32_t value)
{
    end(s, i, false);
    uint32_t generation = value & 0xffffff;
    if (generation != s.generation) {
        s.generation = generation;
        s.requests = 0;
    }
    s.prog.clear();
    s.read_at = 0;
    s.full_call = no_call;
    s.program = next_program_++;
    if (rfd_ < 0 || wfd_ < 0 || !channel_error_.empty())
        return;
    send(Message{'Q', {uint32_t(i), value >> 24, generation, s.requests++}, {}});
    Message m;
    // Code the host forgets comes before its answer.
    for (;;) {
        if (!read_message(rfd_, in_, m)) {
            fail("the fuzz channel closed");
            return;
        }
        if (m.type != 'U')
            break;
        for (uint32_t a : m.words) {
            if (reached_addr(a, words()))
                forgotten_.push_back(a);
            if (reached_addr(a, starts()))
                forgotten_starts_.push_back(a);
            forget(a);
        }
    }
    if (m.type != 'P' || m.words.size() < 2) {
        fail(std::string("the host answered a request with a message of type '") + m.type + "'");
        return;
    }
    s.program = m.words[0];
    s.full_call = m.words[1];
    s.prog = std::move(m.bytes);
}

void FuzzPort::done(Slot &s, int i, uint32_t value)
{
    end(s, i, false);
    send(Message{'D', {uint32_t(i), s.program, value & 0xffff, value >> 16, s.hash_lo, s.hash_hi}, {}});
    s.full_call = no_call;
}

uint32_t FuzzPort::read(uint32_t off, unsigned size)
{
    if (size != 4 || (off & 3) || off >= max_slots * slot_regs)
        return 0;
    Slot &s = slots_[off / slot_regs];
    switch (off % slot_regs) {
    case reg_end:
        return s.last_new;
    case reg_words:
        return uint32_t(words_reached());
    case reg_blocks:
        return uint32_t(blocks_reached());
    case reg_request:
        return s.program;
    case reg_length:
        return uint32_t(s.prog.size());
    case reg_data: {
        uint32_t v = 0;
        for (unsigned k = 0; k < 4 && s.read_at < s.prog.size(); k++)
            v |= uint32_t(static_cast<unsigned char>(s.prog[s.read_at++])) << (8 * k);
        return v;
    }
    case reg_flags:
        return 1u | (rfd_ >= 0 && channel_error_.empty() ? 2u : 0u);
    }
    return 0;
}

void FuzzPort::write(uint32_t off, unsigned size, uint32_t value)
{
    if (size != 4 || (off & 3) || off >= max_slots * slot_regs)
        return;
    int i = int(off / slot_regs);
    Slot &s = slots_[i];
    switch (off % slot_regs) {
    case reg_begin:
        begin(s, i, value);
        break;
    case reg_end:
        end(s, i, true);
        break;
    case reg_request:
        request(s, i, value);
        break;
    case reg_done:
        done(s, i, value);
        break;
    case reg_hash_lo:
        s.hash_lo = value;
        break;
    case reg_hash_hi:
        s.hash_hi = value;
        break;
    }
}

} // namespace sim::cov
