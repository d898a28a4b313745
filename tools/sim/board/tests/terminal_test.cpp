// The console on a real terminal: a pseudo-terminal whose far end goes
// away, and the ovrin-sim program run on one, left with Ctrl-A x or by a
// hang-up.  The terminal is never the test's controlling one, so a hang-up
// sends no SIGHUP: the simulator has only what poll and read tell it.
#include "board_fixture.h"
#include "console.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

namespace {

// A pseudo-terminal pair: the master is the far end (a terminal emulator,
// an ssh session), the slave what the simulator reads.
struct Pty {
    int master = -1, slave = -1;
    Pty()
    {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
            return;
        slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    }
    Pty(const Pty &) = delete;
    Pty &operator=(const Pty &) = delete;
    ~Pty()
    {
        close_master();
        if (slave >= 0)
            close(slave);
    }
    void close_master()
    {
        if (master >= 0)
            close(master);
        master = -1;
    }
};

using TerminalTest = simtest::BoardTest;

// However the console next looks at the terminal, a hang-up ends the run:
// left alone, every later poll would return at once and the simulator
// would spin for ever.
TEST_F(TerminalTest, AHangUpEndsTheRun)
{
    struct {
        const char *how;
        void (*look)(sim::Console &);
    } cases[] = {
        {"reading (the UART's pace)", [](sim::Console &c) { EXPECT_EQ(c.receive(), -1); }},
        {"waiting while idle", [](sim::Console &c) { c.wait_input(0.01); }},
    };
    for (const auto &c : cases) {
        make();
        Pty pty;
        ASSERT_GE(pty.slave, 0) << "no pseudo-terminal";
        struct termios raw {};
        ASSERT_EQ(tcgetattr(pty.slave, &raw), 0);
        cfmakeraw(&raw);
        ASSERT_EQ(tcsetattr(pty.slave, TCSANOW, &raw), 0);
        sim::Console con(*m);
        con.use_terminal(pty.slave);
        ASSERT_EQ(write(pty.master, "ok", 2), 2);
        EXPECT_EQ(con.receive(), 'o') << c.how;
        EXPECT_EQ(con.receive(), 'k') << c.how;
        EXPECT_EQ(con.receive(), -1) << c.how;
        con.wait_input(0.001);
        EXPECT_FALSE(m->stop()) << c.how << ": the terminal is still there";
        pty.close_master();
        c.look(con);
        ASSERT_TRUE(m->stop()) << c.how;
        EXPECT_EQ(m->stop()->kind, sim::StopKind::signal) << c.how;
        EXPECT_EQ(m->stop()->why, "the terminal hung up") << c.how;
        EXPECT_FALSE(con.polled()) << c.how << ": nothing left to poll";
    }
}

// ovrin-sim on a pseudo-terminal, running a kernel that only spins, with
// standard error in a pipe.
class SimOnTerminal : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_GE(pty.slave, 0) << "no pseudo-terminal";
        char dir[] = "/tmp/ovrin-terminal-XXXXXX";
        ASSERT_TRUE(mkdtemp(dir));
        image = std::string(dir) + "/spin";
        std::ofstream(image, std::ios::binary).write("\xfe\xff\xff\xea", 4); // b .
        int err[2];
        ASSERT_EQ(pipe(err), 0);
        pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            dup2(pty.slave, 0);
            dup2(pty.slave, 1);
            dup2(err[1], 2);
            close(pty.master);
            close(pty.slave);
            close(err[0]);
            close(err[1]);
            // The wall-clock limit only ends a run that would never end.
            execl(OVRIN_SIM_PROGRAM, OVRIN_SIM_PROGRAM, "--wall-limit", "60", image.c_str(), (char *)nullptr);
            _exit(127);
        }
        close(err[1]);
        err_fd = err[0];
        close(pty.slave);
        pty.slave = -1;
        // The simulator reads the terminal once it has made it raw.
        struct termios t {};
        for (int i = 0; i < 6000 && tcgetattr(pty.master, &t) == 0 && (t.c_lflag & ICANON); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_FALSE(t.c_lflag & ICANON) << "the simulator never took the terminal";
    }
    void TearDown() override
    {
        if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (err_fd >= 0)
            close(err_fd);
        std::remove(image.c_str());
        std::remove(image.substr(0, image.rfind('/')).c_str());
    }
    // The exit status, or -1 when the run is still going after a minute.
    int finish()
    {
        int status = 0;
        for (int i = 0; i < 6000; i++) {
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                char buf[4096];
                ssize_t n;
                while ((n = read(err_fd, buf, sizeof buf)) > 0)
                    stderr_text.append(buf, size_t(n));
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }
    Pty pty;
    std::string image, stderr_text;
    pid_t pid = -1;
    int err_fd = -1;
};

TEST_F(SimOnTerminal, CtrlAXEndsTheRunWithStatusZero)
{
    ASSERT_EQ(write(pty.master, "\x01x", 2), 2);
    EXPECT_EQ(finish(), 0);
    EXPECT_NE(stderr_text.find("quit from the console (Ctrl-A x)"), std::string::npos) << stderr_text;
}

TEST_F(SimOnTerminal, AHangUpWithoutSignalEndsTheRun)
{
    pty.close_master();
    EXPECT_EQ(finish(), 130);
    EXPECT_NE(stderr_text.find("the terminal hung up"), std::string::npos) << stderr_text;
}

} // namespace
