// The GDB stub driven over its socket as gdb would: features, registers,
// memory, breakpoints, a watchpoint, single step, continue, Ctrl-C and kill,
// on a machine running a real processor core.
#include "gdbstub.h"
#include "machine.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace {

using sim::GdbStub;
using sim::StopKind;

class Client {
public:
    explicit Client(uint16_t port) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    }
    ~Client() { close(fd_); }
    bool connected() const { return connected_; }

    void send_raw(const std::string &s) { ASSERT_EQ(write(fd_, s.data(), s.size()), ssize_t(s.size())); }
    void send(const std::string &data) {
        unsigned sum = 0;
        for (char c : data) sum += static_cast<unsigned char>(c);
        char tail[4];
        std::snprintf(tail, sizeof tail, "#%02x", sum & 0xff);
        send_raw("$" + data + tail);
    }
    // The next packet's data (acknowledged); "" on a closed socket.
    std::string reply() {
        std::string data;
        char c;
        do {
            if (read(fd_, &c, 1) != 1) return "";
        } while (c != '$');
        while (read(fd_, &c, 1) == 1 && c != '#') data += c;
        char sum[2];
        if (read(fd_, sum, 2) != 2) return "";
        send_raw("+");
        return data;
    }
    std::string ask(const std::string &data) {
        send(data);
        return reply();
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

std::string le32(uint32_t v) {
    char b[9];
    std::snprintf(b, sizeof b, "%02x%02x%02x%02x", v & 0xff, (v >> 8) & 0xff, (v >> 16) & 0xff, v >> 24);
    return b;
}

TEST(GdbStub, ServesADebuggerOverItsSocket) {
    sim::MachineConfig mc;
    std::string err;
    auto m = sim::Machine::create(mc, err);
    ASSERT_TRUE(m) << err;
    const uint32_t prog[] = {
        0xe3a00001,   // 0x8000: mov r0, #1
        0xe2800001,   // 0x8004: add r0, r0, #1
        0xe5810000,   // 0x8008: str r0, [r1]
        0xeafffffc,   // 0x800c: b 0x8004
    };
    ASSERT_TRUE(m->load(0x8000, prog, sizeof prog));
    auto cpu = sim::Cpu::create(*m, sim::CpuConfig{});
    cpu->set_cpsr(0xd3);
    cpu->set_reg(1, 0x9000);
    cpu->set_reg(15, 0x8000);

    GdbStub stub;
    ASSERT_TRUE(stub.listen(0, err)) << err;
    sim::Stop stop{StopKind::error, ""};
    std::thread run([&] {
        if (stub.attach(*cpu) == GdbStub::Resume::kill) return;
        sim::RunLimits lim;
        lim.debugger = &stub;
        lim.slice = 1000;
        stop = m->run(*cpu, lim);
    });

    {
        Client c(stub.port());
        ASSERT_TRUE(c.connected());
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
        c.send("k");
    }
    run.join();
    EXPECT_EQ(stop.kind, StopKind::signal);
    EXPECT_EQ(stop.why, "killed by the debugger");
}

} // namespace
