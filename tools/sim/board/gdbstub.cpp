// The GDB remote-protocol stub.
#include "gdbstub.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace sim {

namespace {

// Registers after the core's seventeen: SP and LR of every bank, and the
// SPSR of every mode that has one.
struct Banked {
    const char *name;
    uint32_t mode;
    int n;
}; // n: 13, 14, or -1 for the SPSR
constexpr Banked banked[] = {
    {"sp_usr", 0x10, 13},   {"lr_usr", 0x10, 14},   {"sp_svc", 0x13, 13},   {"lr_svc", 0x13, 14},
    {"spsr_svc", 0x13, -1}, {"sp_abt", 0x17, 13},   {"lr_abt", 0x17, 14},   {"spsr_abt", 0x17, -1},
    {"sp_und", 0x1b, 13},   {"lr_und", 0x1b, 14},   {"spsr_und", 0x1b, -1}, {"sp_irq", 0x12, 13},
    {"lr_irq", 0x12, 14},   {"spsr_irq", 0x12, -1}, {"sp_fiq", 0x11, 13},   {"lr_fiq", 0x11, 14},
    {"spsr_fiq", 0x11, -1},
};
constexpr unsigned CORE_REGS = 17;
constexpr unsigned ALL_REGS = CORE_REGS + sizeof banked / sizeof banked[0];

std::string target_xml()
{
    std::string x = "<?xml version=\"1.0\"?><!DOCTYPE target SYSTEM \"gdb-target.dtd\">"
                    "<target><architecture>arm</architecture>"
                    "<feature name=\"org.gnu.gdb.arm.core\">";
    for (int i = 0; i < 13; i++)
        x += "<reg name=\"r" + std::to_string(i) + "\" bitsize=\"32\"/>";
    x += "<reg name=\"sp\" bitsize=\"32\" type=\"data_ptr\"/><reg name=\"lr\" bitsize=\"32\"/>"
         "<reg name=\"pc\" bitsize=\"32\" type=\"code_ptr\"/><reg name=\"cpsr\" bitsize=\"32\"/></feature>"
         "<feature name=\"org.ovrin.sim.banked\">";
    for (const Banked &b : banked)
        x += std::string("<reg name=\"") + b.name + "\" bitsize=\"32\" group=\"system\"/>";
    return x + "</feature></target>";
}

std::string hex32le(uint32_t v)
{
    char b[9];
    std::snprintf(b, sizeof b, "%02x%02x%02x%02x", v & 0xff, (v >> 8) & 0xff, (v >> 16) & 0xff, v >> 24);
    return b;
}

int hexval(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A number of one to eight hex digits at pos; pos moves past it.
bool parse_hex(const std::string &s, size_t &pos, uint32_t &v)
{
    size_t start = pos;
    v = 0;
    while (pos < s.size() && hexval(s[pos]) >= 0 && pos - start < 8)
        v = (v << 4) | uint32_t(hexval(s[pos++]));
    return pos > start && (pos == s.size() || hexval(s[pos]) < 0);
}

// The character c at pos; pos moves past it.
bool expect(const std::string &s, size_t &pos, char c)
{
    if (pos >= s.size() || s[pos] != c)
        return false;
    pos++;
    return true;
}

// "ADDR,LEN" from pos, and nothing after it unless stop says what may
// follow.
bool parse_pair(const std::string &s, size_t &pos, uint32_t &a, uint32_t &b, char stop = 0)
{
    if (!parse_hex(s, pos, a) || !expect(s, pos, ',') || !parse_hex(s, pos, b))
        return false;
    return stop ? pos < s.size() && s[pos] == stop : pos == s.size();
}

// Bytes written as pairs of hex digits, all of them from pos to the end.
bool parse_bytes(const std::string &s, size_t pos, std::vector<uint8_t> &out)
{
    if ((s.size() - pos) % 2)
        return false;
    out.clear();
    for (; pos < s.size(); pos += 2) {
        int h = hexval(s[pos]), l = hexval(s[pos + 1]);
        if (h < 0 || l < 0)
            return false;
        out.push_back(uint8_t(h << 4 | l));
    }
    return true;
}

uint32_t le32(const uint8_t *b)
{
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

// A thread id as GDB sends it: hex, or -1 for all.
bool parse_thread(const std::string &s, size_t pos)
{
    uint32_t v;
    if (s.compare(pos, std::string::npos, "-1") == 0)
        return true;
    return parse_hex(s, pos, v) && pos == s.size();
}

} // namespace

GdbStub::~GdbStub()
{
    if (fd_ >= 0)
        close(fd_);
    if (listen_fd_ >= 0)
        close(listen_fd_);
}

bool GdbStub::listen(uint16_t port, std::string &err)
{
    listen_fd_ = socket(AF_INET, SOCK_STREAM, 0);
    if (listen_fd_ < 0) {
        err = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    int one = 1;
    setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listen_fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(listen_fd_, 1) != 0) {
        err = "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
        return false;
    }
    socklen_t len = sizeof a;
    getsockname(listen_fd_, reinterpret_cast<sockaddr *>(&a), &len);
    port_ = ntohs(a.sin_port);
    return true;
}

GdbStub::Resume GdbStub::attach(Cpu &cpu)
{
    fd_ = accept(listen_fd_, nullptr, nullptr);
    if (fd_ < 0)
        return Resume::kill;
    int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    last_stop_ = "S05";
    return serve(cpu);
}

int GdbStub::getc_blocking()
{
    if (inbuf_.empty()) {
        char buf[4096];
        ssize_t n = read(fd_, buf, sizeof buf);
        if (n <= 0)
            return -1;
        inbuf_.assign(buf, size_t(n));
    }
    int c = static_cast<unsigned char>(inbuf_[0]);
    inbuf_.erase(0, 1);
    return c;
}

bool GdbStub::interrupted()
{
    if (fd_ < 0)
        return false;
    if (inbuf_.empty()) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0)
            return false;
        char buf[4096];
        ssize_t n = read(fd_, buf, sizeof buf);
        if (n <= 0)
            return true; // the debugger went away: stop and find out
        inbuf_.append(buf, size_t(n));
    }
    size_t at = inbuf_.find('\x03');
    if (at == std::string::npos)
        return false;
    inbuf_.erase(at, 1);
    return true;
}

// Reads one packet ($data#cs), acknowledging it unless in no-ack mode.  A
// lone Ctrl-C outside a packet is returned as "\x03".
bool GdbStub::read_packet(std::string &out)
{
    for (;;) {
        int c = getc_blocking();
        if (c < 0)
            return false;
        if (c == 3) {
            out = "\x03";
            return true;
        }
        if (c != '$')
            continue;
        std::string data;
        while ((c = getc_blocking()) >= 0 && c != '#')
            data += char(c);
        int h = getc_blocking(), l = getc_blocking();
        if (c < 0 || h < 0 || l < 0)
            return false;
        unsigned sum = 0;
        for (char ch : data)
            sum += static_cast<unsigned char>(ch);
        bool ok = hexval(char(h)) >= 0 && hexval(char(l)) >= 0 &&
                  unsigned(hexval(char(h)) << 4 | hexval(char(l))) == (sum & 0xff);
        if (!no_ack_) {
            char a = ok ? '+' : '-';
            if (write(fd_, &a, 1) != 1)
                return false;
        }
        if (ok) {
            out = data;
            return true;
        }
    }
}

void GdbStub::send_packet(const std::string &data)
{
    unsigned sum = 0;
    for (char c : data)
        sum += static_cast<unsigned char>(c);
    char tail[4];
    std::snprintf(tail, sizeof tail, "#%02x", sum & 0xff);
    std::string pkt = "$" + data + tail;
    for (;;) {
        if (write(fd_, pkt.data(), pkt.size()) != ssize_t(pkt.size()))
            return;
        if (no_ack_)
            return;
        int c;
        do
            c = getc_blocking();
        while (c >= 0 && c != '+' && c != '-');
        if (c != '-')
            return; // acknowledged (or gone)
    }
}

bool GdbStub::reg_value(Cpu &cpu, unsigned n, uint32_t &v)
{
    if (n < 16)
        v = cpu.reg(n);
    else if (n == 16)
        v = cpu.cpsr();
    else if (n < ALL_REGS) {
        const Banked &b = banked[n - CORE_REGS];
        v = b.n < 0 ? cpu.spsr(b.mode) : cpu.banked_reg(b.mode, unsigned(b.n));
    } else {
        return false;
    }
    return true;
}

bool GdbStub::set_reg_value(Cpu &cpu, unsigned n, uint32_t v)
{
    if (n < 16) {
        cpu.set_reg(n, v);
        return true;
    }
    if (n == 16) {
        cpu.set_cpsr(v);
        return true;
    }
    if (n >= ALL_REGS)
        return false;
    const Banked &b = banked[n - CORE_REGS];
    return b.n < 0 ? cpu.set_spsr(b.mode, v) : cpu.set_banked_reg(b.mode, unsigned(b.n), v);
}

std::string GdbStub::read_registers(Cpu &cpu)
{
    std::string out;
    for (unsigned n = 0; n < ALL_REGS; n++) {
        uint32_t v = 0;
        reg_value(cpu, n, v);
        out += hex32le(v);
    }
    return out;
}

std::string GdbStub::stop_reply(Cpu &cpu, StopReason why, int signal)
{
    char buf[64];
    uint32_t addr = 0;
    DebugEvent ev = why == StopReason::debug ? cpu.debug_event(addr) : DebugEvent::none;
    switch (ev) {
    case DebugEvent::breakpoint:
        return "T05swbreak:;";
    case DebugEvent::watch_write:
        std::snprintf(buf, sizeof buf, "T05watch:%x;", addr);
        return buf;
    case DebugEvent::watch_read:
        std::snprintf(buf, sizeof buf, "T05rwatch:%x;", addr);
        return buf;
    case DebugEvent::watch_access:
        std::snprintf(buf, sizeof buf, "T05awatch:%x;", addr);
        return buf;
    case DebugEvent::none:
        break;
    }
    std::snprintf(buf, sizeof buf, "S%02x", signal);
    return buf;
}

GdbStub::Resume GdbStub::stopped(Cpu &cpu, StopReason why)
{
    if (fd_ < 0)
        return Resume::cont;
    stepping_ = false;
    bool breakish = why == StopReason::debug;
    last_stop_ = stop_reply(cpu, why, breakish || why == StopReason::limit ? 5 : 2);
    send_packet(last_stop_);
    return serve(cpu);
}

void GdbStub::exited(int status)
{
    if (fd_ < 0)
        return;
    char buf[8];
    std::snprintf(buf, sizeof buf, "W%02x", status & 0xff);
    send_packet(buf);
    close(fd_);
    fd_ = -1;
}

GdbStub::Resume GdbStub::serve(Cpu &cpu)
{
    std::string pkt;
    while (read_packet(pkt)) {
        bool resume = false;
        Resume how = Resume::cont;
        std::string reply = handle(cpu, pkt, resume, how);
        if (resume) {
            stepping_ = how == Resume::step;
            return how;
        }
        if (pkt != "\x03")
            send_packet(reply);
        if (no_ack_next_)
            no_ack_ = true; // from the packet after the one asking
    }
    // The debugger went away: the run goes on without it.
    close(fd_);
    fd_ = -1;
    stepping_ = false;
    return Resume::cont;
}

// One packet.  A malformed argument is refused with "E01" and changes
// nothing; a request the stub does not know gets the empty reply.
std::string GdbStub::handle(Cpu &cpu, const std::string &pkt, bool &resume, Resume &how)
{
    if (pkt.empty())
        return "";
    size_t pos = 1;
    uint32_t a = 0, b = 0;
    const std::string bad = "E01";
    switch (pkt[0]) {
    case '\x03':
        return ""; // already stopped
    case '?':
        return pkt.size() == 1 ? last_stop_ : bad;
    case 'g':
        return pkt.size() == 1 ? read_registers(cpu) : bad;
    case 'G': {
        // Registers in order from r0; as many as given, whole ones only.
        std::vector<uint8_t> bytes;
        if (!parse_bytes(pkt, 1, bytes) || bytes.empty() || bytes.size() % 4 || bytes.size() > 4 * ALL_REGS)
            return bad;
        for (unsigned n = 0; n < bytes.size() / 4; n++)
            if (!set_reg_value(cpu, n, le32(&bytes[4 * n])))
                return "E02";
        return "OK";
    }
    case 'p':
        if (!parse_hex(pkt, pos, a) || pos != pkt.size())
            return bad;
        if (!reg_value(cpu, a, b))
            return bad;
        return hex32le(b);
    case 'P': {
        std::vector<uint8_t> bytes;
        if (!parse_hex(pkt, pos, a) || !expect(pkt, pos, '=') || !parse_bytes(pkt, pos, bytes) || bytes.size() != 4)
            return bad;
        return set_reg_value(cpu, a, le32(bytes.data())) ? "OK" : bad;
    }
    case 'm': {
        if (!parse_pair(pkt, pos, a, b) || b > 0x10000)
            return bad;
        std::vector<uint8_t> buf(b);
        if (!cpu.debug_read(a, buf.data(), b))
            return "E14";
        std::string out;
        for (uint8_t c : buf) {
            char h[3];
            std::snprintf(h, sizeof h, "%02x", c);
            out += h;
        }
        return out;
    }
    case 'M': {
        std::vector<uint8_t> bytes;
        if (!parse_pair(pkt, pos, a, b, ':') || !parse_bytes(pkt, pos + 1, bytes) || bytes.size() != b)
            return bad;
        return cpu.debug_write(a, bytes.data(), b) ? "OK" : "E14";
    }
    case 'c':
    case 's':
        if (pos < pkt.size()) {
            if (!parse_hex(pkt, pos, a) || pos != pkt.size())
                return bad;
            cpu.set_reg(15, a);
        }
        resume = true;
        how = pkt[0] == 's' ? Resume::step : Resume::cont;
        return "";
    case 'k':
        resume = true;
        how = Resume::kill;
        return "";
    case 'D':
        send_packet("OK");
        close(fd_);
        fd_ = -1;
        resume = true;
        how = Resume::cont;
        return "";
    case 'H':
        // One thread: any choice of it is fine.
        if (pkt.size() < 3 || (pkt[1] != 'g' && pkt[1] != 'c') || !parse_thread(pkt, 2))
            return bad;
        return "OK";
    case 'T':
        return parse_thread(pkt, 1) ? "OK" : bad;
    case 'Z':
    case 'z': {
        bool on = pkt[0] == 'Z';
        if (pkt.size() < 3 || pkt[2] != ',')
            return bad;
        char type = pkt[1];
        pos = 3;
        // The kind may be followed by conditions, which the stub ignores.
        if (!parse_hex(pkt, pos, a) || !expect(pkt, pos, ',') || !parse_hex(pkt, pos, b) ||
            (pos != pkt.size() && pkt[pos] != ';'))
            return bad;
        switch (type) {
        case '0':
        case '1':
            cpu.set_breakpoint(a, on);
            return "OK";
        case '2':
        case '3':
        case '4':
            if (b == 0)
                return bad;
            cpu.set_watchpoint(a, b,
                               type == '2'   ? DebugEvent::watch_write
                               : type == '3' ? DebugEvent::watch_read
                                             : DebugEvent::watch_access,
                               on);
            return "OK";
        default:
            return "";
        }
    }
    case 'v':
        if (pkt == "vCont?")
            return "vCont;c;C;s;S";
        if (pkt.rfind("vCont;", 0) == 0) {
            // The first action decides (one thread); a signal number,
            // which the stub does not deliver, may follow C and S.
            char act = pkt.size() > 6 ? pkt[6] : 0;
            pos = 7;
            if (act == 'C' || act == 'S') {
                if (!parse_hex(pkt, pos, a) || a > 0xff)
                    return bad;
            } else if (act != 'c' && act != 's') {
                return bad;
            }
            if (pos != pkt.size() && pkt[pos] != ':' && pkt[pos] != ';')
                return bad;
            resume = true;
            how = act == 's' || act == 'S' ? Resume::step : Resume::cont;
            return "";
        }
        if (pkt == "vKill" || pkt.rfind("vKill;", 0) == 0) {
            resume = true;
            how = Resume::kill;
            return "";
        }
        return "";
    case 'q':
        if (pkt.rfind("qSupported", 0) == 0)
            return "PacketSize=4000;qXfer:features:read+;QStartNoAckMode+;swbreak+;hwbreak+;vContSupported+";
        if (pkt.rfind("qXfer:features:read:", 0) == 0) {
            static const std::string annex = "qXfer:features:read:target.xml:";
            if (pkt.rfind(annex, 0) != 0)
                return "E00"; // no such annex
            pos = annex.size();
            if (!parse_pair(pkt, pos, a, b))
                return bad;
            std::string x = target_xml();
            if (a >= x.size())
                return "l";
            std::string part = x.substr(a, b);
            return (a + part.size() >= x.size() ? "l" : "m") + part;
        }
        if (pkt == "qAttached")
            return "1";
        if (pkt == "qC")
            return "QC1";
        if (pkt == "qfThreadInfo")
            return "m1";
        if (pkt == "qsThreadInfo")
            return "l";
        if (pkt.rfind("qSymbol", 0) == 0)
            return "OK";
        return "";
    case 'Q':
        if (pkt == "QStartNoAckMode") {
            no_ack_next_ = true;
            return "OK";
        }
        return "";
    default:
        return "";
    }
}

} // namespace sim
