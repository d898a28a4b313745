// The GDB stub driven over its socket as gdb would: features, registers,
// memory, breakpoints, a watchpoint, single step, continue, Ctrl-C and kill,
// on a machine running a real processor core.
#include "gdbstub.h"
#include "machine.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

namespace {

using sim::GdbStub;
using sim::StopKind;

class Client {
public:
    explicit Client(uint16_t port)
    {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
        // A reply that never comes (the processor resumed) fails the test.
        timeval limit{10, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    ~Client()
    {
        close(fd_);
    }
    bool connected() const
    {
        return connected_;
    }

    void send_raw(const std::string &s)
    {
        ASSERT_EQ(write(fd_, s.data(), s.size()), ssize_t(s.size()));
    }
    void send(const std::string &data)
    {
        unsigned sum = 0;
        for (char c : data)
            sum += static_cast<unsigned char>(c);
        char tail[4];
        std::snprintf(tail, sizeof tail, "#%02x", sum & 0xff);
        send_raw("$" + data + tail);
    }
    // The next packet's data (acknowledged); "" on a closed socket.
    std::string reply()
    {
        std::string data;
        char c;
        do {
            if (read(fd_, &c, 1) != 1)
                return "";
        } while (c != '$');
        while (read(fd_, &c, 1) == 1 && c != '#')
            data += c;
        char sum[2];
        if (read(fd_, sum, 2) != 2)
            return "";
        send_raw("+");
        return data;
    }
    std::string ask(const std::string &data)
    {
        send(data);
        return reply();
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

std::string le32(uint32_t v)
{
    char b[9];
    std::snprintf(b, sizeof b, "%02x%02x%02x%02x", v & 0xff, (v >> 8) & 0xff, (v >> 16) & 0xff, v >> 24);
    return b;
}

// A machine stopped before its first instruction under the stub, served
// on a thread of its own, and a debugger connected to it.
class DebugSession {
public:
    static constexpr uint32_t prog[] = {
        0xe3a00001, // 0x8000: mov r0, #1
        0xe2800001, // 0x8004: add r0, r0, #1
        0xe5810000, // 0x8008: str r0, [r1]
        0xeafffffc, // 0x800c: b 0x8004
    };

    DebugSession()
    {
        sim::MachineConfig mc;
        std::string err;
        m = sim::Machine::create(mc, err);
        EXPECT_TRUE(m) << err;
        EXPECT_TRUE(m->load(0x8000, prog, sizeof prog));
        cpu = sim::Cpu::create(*m, sim::CpuConfig{});
        cpu->set_cpsr(0xd3);
        cpu->set_reg(1, 0x9000);
        cpu->set_reg(15, 0x8000);
        EXPECT_TRUE(stub.listen(0, err)) << err;
        run = std::thread([this] {
            if (stub.attach(*cpu) == GdbStub::Resume::kill)
                return;
            sim::RunLimits lim;
            lim.debugger = &stub;
            lim.slice = 1000;
            stop = m->run(*cpu, lim);
        });
        client = std::make_unique<Client>(stub.port());
        EXPECT_TRUE(client->connected());
    }
    // Kills the run (the processor is stopped, the debugger in charge).
    ~DebugSession()
    {
        end();
    }
    void end()
    {
        if (!run.joinable())
            return;
        client->send("k");
        run.join();
        client.reset();
    }
    std::string ask(const std::string &data)
    {
        return client->ask(data);
    }

    std::unique_ptr<sim::Machine> m;
    std::unique_ptr<sim::Cpu> cpu;
    GdbStub stub;
    sim::Stop stop{StopKind::error, ""};
    std::thread run;
    std::unique_ptr<Client> client;
};

TEST(GdbStub, ServesADebuggerOverItsSocket)
{
    DebugSession s;
    Client &c = *s.client;
    EXPECT_NE(c.ask("qSupported:swbreak+").find("qXfer:features:read+"), std::string::npos);
    std::string xml = c.ask("qXfer:features:read:target.xml:0,3fff");
    EXPECT_EQ(xml[0], 'l');
    EXPECT_NE(xml.find("org.gnu.gdb.arm.core"), std::string::npos);
    EXPECT_NE(xml.find("spsr_svc"), std::string::npos);
    EXPECT_EQ(c.ask("?"), "S05") << "stopped before the first instruction";

    std::string regs = c.ask("g");
    ASSERT_GE(regs.size(), 17u * 8);
    EXPECT_EQ(regs.substr(15 * 8, 8), le32(0x8000)) << "pc";
    EXPECT_EQ(regs.substr(16 * 8, 8), le32(0xd3)) << "cpsr";
    EXPECT_EQ(c.ask("p13"), regs.substr(13 * 8, 8)) << "sp";

    // Break before the store; memory is read and written through the core.
    EXPECT_EQ(c.ask("Z0,8008,4"), "OK");
    EXPECT_EQ(c.ask("c"), "T05swbreak:;");
    EXPECT_EQ(c.ask("p0"), le32(2));
    EXPECT_EQ(c.ask("pf"), le32(0x8008));
    EXPECT_EQ(c.ask("m8000,4"), le32(0xe3a00001));
    EXPECT_EQ(c.ask("M9004,4:efbeadde"), "OK");
    EXPECT_EQ(c.ask("m9004,4"), "efbeadde");
    EXPECT_EQ(c.ask("z0,8008,4"), "OK");

    // One step runs the store.
    EXPECT_EQ(c.ask("s"), "S05");
    EXPECT_EQ(c.ask("pf"), le32(0x800c));
    EXPECT_EQ(c.ask("m9000,4"), le32(2));

    // A write watchpoint stops after the store that hits it.
    EXPECT_EQ(c.ask("P0=" + le32(40)), "OK");
    EXPECT_EQ(c.ask("Z2,9000,4"), "OK");
    EXPECT_EQ(c.ask("c"), "T05watch:9000;");
    EXPECT_EQ(c.ask("m9000,4"), le32(41));
    EXPECT_EQ(c.ask("z2,9000,4"), "OK");

    // Free running until Ctrl-C.
    c.send("c");
    usleep(50000);
    c.send_raw("\x03");
    EXPECT_EQ(c.reply(), "S02");
    s.end();
    EXPECT_EQ(s.stop.kind, StopKind::signal);
    EXPECT_EQ(s.stop.why, "killed by the debugger");
}

// The banked registers after the core's seventeen (see the target
// description): written as they are read, in whichever mode the
// processor is.
TEST(GdbStub, WritesBankedRegistersWhereTheyAreRead)
{
    DebugSession s;
    struct {
        unsigned n;
        uint32_t mode;
        int reg;
        uint32_t v;
    } rows[] = {
        {17, 0x10, 13, 0x1000},     // sp_usr
        {18, 0x10, 14, 0x1004},     // lr_usr
        {19, 0x13, 13, 0x2000},     // sp_svc: the current mode's own sp
        {21, 0x13, -1, 0x600000d3}, // spsr_svc
        {26, 0x1b, 14, 0x3004},     // lr_und
        {30, 0x12, -1, 0x20000010}, // spsr_irq
        {31, 0x11, 13, 0x4000},     // sp_fiq
    };
    for (const auto &r : rows) {
        char pkt[32];
        std::snprintf(pkt, sizeof pkt, "P%x=", r.n);
        EXPECT_EQ(s.ask(pkt + le32(r.v)), "OK") << "register " << r.n;
        std::snprintf(pkt, sizeof pkt, "p%x", r.n);
        EXPECT_EQ(s.ask(pkt), le32(r.v)) << "register " << r.n;
    }
    EXPECT_EQ(s.ask("pd"), le32(0x2000)) << "sp_svc is sp in SVC mode";
    // A whole register file in one G packet writes the banked part too.
    std::string regs = s.ask("g");
    regs.replace(28 * 8, 8, le32(0x5000)); // sp_irq
    EXPECT_EQ(s.ask("G" + regs), "OK");
    EXPECT_EQ(s.ask("p1c"), le32(0x5000));
    s.end();
    for (const auto &r : rows) {
        uint32_t got = r.reg < 0 ? s.cpu->spsr(r.mode) : s.cpu->banked_reg(r.mode, unsigned(r.reg));
        EXPECT_EQ(got, r.v) << "register " << r.n;
    }
    EXPECT_EQ(s.cpu->banked_reg(0x12, 13), 0x5000u);
}

// Every packet the stub serves, with arguments it cannot take: an error
// reply, and neither the registers nor memory change.
TEST(GdbStub, RefusesMalformedPackets)
{
    DebugSession s;
    std::string regs = s.ask("g"), mem = s.ask("m9000,10");
    ASSERT_EQ(mem.size(), 32u);
    const struct {
        const char *pkt, *reply;
    } rows[] = {
        {"?x", "E01"},
        {"g0", "E01"},
        {"G", "E01"},
        {"G0102", "E01"},       // not a whole register
        {"G01020304zz", "E01"}, // not hex
        {"G010203040", "E01"},  // an odd digit
        {"p", "E01"},
        {"pzz", "E01"},
        {"p1z", "E01"},        // junk after the number
        {"p123456789", "E01"}, // more than 32 bits
        {"p40", "E01"},        // no such register
        {"P0", "E01"},
        {"P0=", "E01"},
        {"P0=0102", "E01"},       // short value
        {"P0=0102030405", "E01"}, // long value
        {"P0=zz020304", "E01"},
        {"Pzz=01020304", "E01"},
        {"P40=01020304", "E01"}, // no such register
        {"m9000", "E01"},
        {"m9000,", "E01"},
        {"m,4", "E01"},
        {"m9000,4x", "E01"},
        {"mzz,4", "E01"},
        {"m9000,10001", "E01"},  // too long a read
        {"M9000,1:zz", "E01"},   // not hex: stores nothing
        {"M9000,1:f", "E01"},    // half a byte
        {"M9000,2:ff", "E01"},   // fewer bytes than said
        {"M9000,1:ffff", "E01"}, // more bytes than said
        {"M9000,1", "E01"},
        {"M9000:ff", "E01"},
        {"Mzz,1:ff", "E01"},
        {"c12zz", "E01"}, // resumes nowhere
        {"szz", "E01"},
        {"Hx0", "E01"},
        {"Hg", "E01"},
        {"Hgzz", "E01"},
        {"Tzz", "E01"},
        {"Z0", "E01"},
        {"Z0,", "E01"},
        {"Z0,8000", "E01"},
        {"Z0,zz,4", "E01"},
        {"Z0,8000,4zz", "E01"},
        {"z0,8000,", "E01"},
        {"Z2,9000,0", "E01"}, // an empty watched range
        {"Z9,8000,4", ""},    // a kind the stub does not know
        {"vCont;x", "E01"},
        {"vCont;", "E01"},
        {"vCont;Czz", "E01"},
        {"vCont;c?", "E01"},
        {"qXfer:features:read:target.xml:", "E01"},
        {"qXfer:features:read:target.xml:0", "E01"},
        {"qXfer:features:read:target.xml:zz,10", "E01"},
        {"qXfer:features:read:target.xml:0,10zz", "E01"},
        {"qXfer:features:read:other.xml:0,10", "E00"},
    };
    for (const auto &r : rows)
        EXPECT_EQ(s.ask(r.pkt), r.reply) << r.pkt;
    EXPECT_EQ(s.ask("g"), regs);
    EXPECT_EQ(s.ask("m9000,10"), mem);
    EXPECT_EQ(s.ask("?"), "S05") << "still stopped, never resumed";
}

} // namespace
