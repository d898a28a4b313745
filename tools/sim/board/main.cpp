// ovrin-sim: runs a kernel on the simulated board.
//
// Reads the command line, builds the machine and the processor core, loads
// the kernel and its boot data, connects the consoles to the host, runs,
// and reports how the run ended (exit status, summary, crash report).
#include "checker.h"
#include "console.h"
#include "fuzz_port.h"
#include "loader.h"
#include "machine.h"
#include "options.h"
#include "symbols.h"
#include "uimage.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#ifndef OVRIN_SIM_DEFAULT_DTB
#define OVRIN_SIM_DEFAULT_DTB "kirkwood-ovrin-sim.dtb"
#endif

namespace {

using namespace sim;

// The terminal's settings before raw mode, restored on every way out.
struct termios saved_termios;
volatile sig_atomic_t terminal_raw = 0;
volatile sig_atomic_t stop_signal = 0;

void restore_terminal()
{
    if (terminal_raw) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_termios);
        terminal_raw = 0;
    }
}

void on_signal(int sig)
{
    restore_terminal();
    stop_signal = sig;
}

// A crash of the simulator itself must not leave the terminal raw.
void on_fatal_signal(int sig)
{
    restore_terminal();
    signal(sig, SIG_DFL);
    raise(sig);
}

bool enter_raw_mode()
{
    if (tcgetattr(STDIN_FILENO, &saved_termios) != 0)
        return false;
    struct termios raw = saved_termios;
    raw.c_iflag &= ~(IXON | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT);
    raw.c_lflag &= ~(ICANON | ECHO | ISIG | IEXTEN);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw) != 0)
        return false;
    terminal_raw = 1;
    std::atexit(restore_terminal);
    return true;
}

bool read_file(const std::string &path, std::vector<uint8_t> &out, std::string &err)
{
    if (path == "-") {
        out.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
        return true;
    }
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        err = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    f.seekg(0, std::ios::end);
    std::streamoff size = f.tellg();
    if (size < 0) {
        // Not seekable (a pipe): read to its end.
        f.clear();
        out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        return true;
    }
    out.resize(static_cast<size_t>(size));
    f.seekg(0);
    if (!f.read(reinterpret_cast<char *>(out.data()), size)) {
        err = "cannot read " + path;
        return false;
    }
    return true;
}

int fail(const std::string &msg)
{
    std::fprintf(stderr, "ovrin-sim: %s\n", msg.c_str());
    return exit_sim_error;
}

void crash_report(Cpu &cpu, const SymbolMap &syms)
{
    auto recent = cpu.recent_instructions();
    if (recent.empty())
        std::fprintf(stderr, "ovrin-sim: no instruction trace (--trace-depth N keeps one)\n");
    else
        std::fprintf(stderr, "ovrin-sim: last instructions, oldest first:\n");
    for (const auto &line : recent)
        std::fprintf(stderr, "  %s\n", syms.annotate(line).c_str());
    std::string dump = cpu.dump();
    std::fprintf(stderr, "%s", dump.c_str());
    if (!dump.empty() && dump.back() != '\n')
        std::fputc('\n', stderr);
    if (!syms.empty()) {
        uint32_t pc = cpu.reg(15), lr = cpu.reg(14);
        std::fprintf(stderr, "ovrin-sim: pc 0x%08x %s, lr 0x%08x %s\n", pc, syms.lookup(pc).c_str(), lr,
                     syms.lookup(lr).c_str());
    }
}

int exit_status(StopKind k)
{
    switch (k) {
    case StopKind::reset:
    case StopKind::power_off:
    case StopKind::exit_text:
    case StopKind::quit:
        return exit_ok;
    case StopKind::fail_text:
        return exit_fail_text;
    case StopKind::time_limit:
    case StopKind::wall_limit:
    case StopKind::idle:
        return exit_timeout;
    case StopKind::fault:
        return exit_cpu_fault;
    case StopKind::signal:
        return exit_signal;
    case StopKind::error:
        return exit_sim_error;
    case StopKind::check:
        return exit_check;
    }
    return exit_sim_error;
}

} // namespace

int main(int argc, char **argv)
{
    Options o;
    std::string err;
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!parse_options(args, o, err)) {
        std::fprintf(stderr, "ovrin-sim: %s\nTry 'ovrin-sim --help'.\n", err.c_str());
        return exit_sim_error;
    }
    if (o.help) {
        std::fputs(usage(OVRIN_SIM_DEFAULT_DTB).c_str(), stdout);
        return exit_ok;
    }

    MachineConfig mc;
    mc.board = o.board;
    mc.ram_base = o.ram_base;
    mc.ram_size = o.ram_size;
    mc.sar = o.sar;
    mc.cache_model = o.cache_model;
    mc.write_allocate = o.write_allocate;
    mc.check_memory = o.check_memory;
    mc.check_locks = o.check_locks;
    mc.check_sleep = o.check_sleep;
    if (o.pcie_id)
        mc.pcie_device_id = static_cast<uint16_t>(*o.pcie_id);
    if (o.pcie_rev)
        mc.pcie_revision = static_cast<uint8_t>(*o.pcie_rev);
    mc.pcie_link_up = o.pcie_link_up;
    mc.phy_link = o.phy_link;
    mc.pcie_endpoint = o.pcie_endpoint;
    mc.pcie_crs_ms = o.pcie_crs_ms;
    mc.pcie_no_soft_reset = o.pcie_no_soft_reset;
    mc.pcie_rom = o.pcie_rom;
    mc.pcie_vpd = o.pcie_vpd;
    mc.pcie_pme = o.pcie_pme;
    mc.pcie_flr_busy_ms = o.pcie_flr_busy_ms;
    if (o.fpga_id)
        mc.fpga_id = *o.fpga_id;
    if (o.thermal_status)
        mc.thermal_status = *o.thermal_status;
    mc.i2c_stuck = o.i2c_stuck;
    if (o.rtc_time)
        mc.rtc_time = *o.rtc_time;
    if (o.flash && !read_file(*o.flash, mc.flash, err))
        return fail(err);
    mc.flash_offset = o.flash_offset;
    auto machine = Machine::create(mc, err);
    if (!machine)
        return fail(err);
    Machine &m = *machine;
    const BoardSpec &spec = m.spec();
    m.trace().enable(o.trace);

    BootConfig boot;
    if (!read_file(o.kernel, boot.kernel, err))
        return fail(err);
    if (o.no_boot_data) {
        boot.no_boot_data = true;
    } else if (o.dtb || spec.boot == BootProtocol::device_tree) {
        std::vector<uint8_t> dtb;
        if (!read_file(o.dtb ? *o.dtb : std::string(OVRIN_SIM_DEFAULT_DTB), dtb, err))
            return fail(err);
        boot.dtb = std::move(dtb);
    }
    if (o.initrd) {
        std::vector<uint8_t> initrd;
        if (!read_file(*o.initrd, initrd, err))
            return fail(err);
        boot.initrd = std::move(initrd);
    }
    boot.bootargs = o.bootargs;
    boot.stdout_path = o.stdout_path;
    boot.rng_seed = o.rng_seed;
    boot.dtb_addr = o.dtb_addr;
    boot.initrd_addr = o.initrd_addr;
    boot.r1 = o.r1;
    boot.r2 = o.r2;
    boot.uimage_only = o.uimage_only;

    SymbolMap syms;
    if (o.map && !syms.load(*o.map))
        return fail("cannot read " + *o.map);

    // Consoles.
    Console console(m);
    FILE *con_out = stdout;
    if (o.console_out && !(con_out = std::fopen(o.console_out->c_str(), "wb")))
        return fail("cannot write " + *o.console_out + ": " + std::strerror(errno));
    console.set_output(con_out);
    FILE *uart1_file = nullptr;
    if (o.uart1_out && !(uart1_file = std::fopen(o.uart1_out->c_str(), "wb")))
        return fail("cannot write " + *o.uart1_out + ": " + std::strerror(errno));
    StreamSerial uart1(uart1_file);
    if (o.input) {
        std::vector<uint8_t> in;
        if (!read_file(*o.input, in, err))
            return fail(err);
        console.queue_input(std::string(in.begin(), in.end()));
    }
    for (const auto &s : o.send)
        console.queue_input(input_text(s));
    for (const auto &p : o.send_on)
        console.send_on(p.first, input_text(p.second));
    for (const auto &t : o.exit_on)
        console.exit_on(t);
    for (const auto &t : o.fail_on)
        console.fail_on(t);
    if (o.mark_start)
        console.marks(*o.mark_start, *o.mark_end);
    bool terminal = !o.no_stdin && !o.input && !o.replay && isatty(STDIN_FILENO);
    FILE *record_file = nullptr;
    if (o.record) {
        if (!(record_file = std::fopen(o.record->c_str(), "w")))
            return fail("cannot write " + *o.record + ": " + std::strerror(errno));
        std::fputs("ovrin-sim input record\n", record_file);
        console.record_to(record_file);
    }
    if (o.replay) {
        std::vector<uint8_t> text;
        if (!read_file(*o.replay, text, err))
            return fail(err);
        if (!console.replay(std::string(text.begin(), text.end()), err))
            return fail(*o.replay + ": " + err);
    }

    CpuConfig cc;
    cc.midr = o.midr ? *o.midr : spec.midr;
    cc.vfp = o.vfp;
    cc.trace_depth = o.trace_depth ? o.trace_depth : o.trace ? 64 : 0;
    cc.cache_model = o.cache_model;
    cc.write_allocate = o.write_allocate;
    cc.check_code_sync = o.check_code_sync;
    cc.l2 = spec.l2_config;
    auto cpu = Cpu::create(m, cc);
    if (!cpu)
        return fail("cannot create the processor core");

    if (o.l2_on && !spec.l2_config)
        return fail(std::string("--l2-on: the ") + spec.name + " board has no L2");
    BootInfo info;
    if (!prepare_boot(m, boot, info, err))
        return fail(err);
    if (info.uimage && !o.quiet)
        std::fprintf(stderr, "ovrin-sim: uImage \"%s\": %s, %u bytes; kernel %u bytes at 0x%08x, entry 0x%08x%s\n",
                     info.uimage_name.c_str(), uimage_comp_name(info.uimage_comp), info.uimage_data_size,
                     info.kernel_end - info.kernel_start, info.kernel_start, info.entry,
                     info.appended_dtb ? ", with an appended device tree" : "");
    enter_kernel(*cpu, info);
    cpu->set_l2_enabled(o.l2_on);
    if (o.trace)
        std::fprintf(stderr,
                     "ovrin-sim: %s board, %llu MiB RAM at 0x%08x; kernel 0x%08x-0x%08x entry 0x%08x; "
                     "%s at 0x%08x (%u bytes); initrd 0x%08x-0x%08x; r1=0x%08x r2=0x%08x\n",
                     spec.name, (unsigned long long)(m.ram_size() >> 20), m.ram_base(), info.kernel_start,
                     info.kernel_end, info.entry, info.atags ? "ATAGs" : "DTB", info.data_addr, info.data_size,
                     info.initrd_start, info.initrd_end, info.r1, info.r2);

    // The fuzzer's port: the kernel's text and the modules' area below it
    // (the 16 MiB under the kernel's own mapping) recorded for the tasks it
    // marks.
    std::unique_ptr<cov::FuzzPort> port;
    if (o.coverage || o.fuzz_channel) {
        uint32_t text = syms.address("_stext"), etext = syms.address("_etext");
        if (!text || etext <= text)
            return fail("--coverage: no _stext and _etext in " + *o.map);
        Cpu *core = cpu.get();
        port = std::make_unique<cov::FuzzPort>((text & ~0xffffffu) - 0x1000000u, etext,
                                               [core] { return core->banked_reg(0x13, 13) & ~8191u; });
        if (!m.attach(cov::port_phys, cov::port_size, *port))
            return fail("internal: the fuzzer's port overlaps a device");
        if (o.fuzz_channel)
            port->connect(o.fuzz_channel->first, o.fuzz_channel->second);
        port->on_channel_error([&m](const std::string &why) { m.halt(StopKind::error, why); });
        port->read_code_with([core](uint32_t va, uint32_t &w) { return core->debug_read(va, &w, 4); });
        cpu->set_coverage(port.get());
    }

    // The checks: the kernel's ELF image read, the hooks on its functions
    // placed once it is in RAM.
    std::unique_ptr<check::KernelImage> kimage;
    std::unique_ptr<check::Checker> checker;
    if (o.check_memory || o.check_locks || o.check_sleep) {
        kimage = check::KernelImage::load(*o.kernel_elf, err);
        if (!kimage)
            return fail(err);
        check::CheckOptions co;
        co.memory = o.check_memory;
        co.locks = o.check_locks;
        co.sleep = o.check_sleep;
        // Held objects keep their slab pages: on a small board the
        // default leaves the kernel the memory its workload counts on.
        co.quarantine.bytes = o.quarantine ? *o.quarantine : std::min<uint64_t>(1 << 20, m.ram_size() / 256);
        co.quarantine.objects = co.quarantine.bytes ? 4096 : 0;
        co.watch = o.check_watch;
        co.store_at = o.check_store_at;
        co.store_value = o.check_store_value;
        checker = std::make_unique<check::Checker>(m, *cpu, *kimage, co);
        if (!checker->start(err))
            return fail("--check: " + err);
        console.keep_history(16384);
        checker->console_from([&console] { return console.history(); });
        m.held_objects_from([&checker] { return uint32_t(checker->held_objects()); });
    }

    m.uart(0).set_backend(&console);
    Micon micon([&m] { m.halt(StopKind::power_off, "the board was powered off (power microcontroller)"); }, &uart1);
    micon.on_answer([&m] { m.uart(1).input_ready(); });
    micon.set_faults(o.micon_bad, o.micon_mute);
    m.uart(1).set_backend(o.micon ? static_cast<SerialBackend *>(&micon) : &uart1);
    std::optional<Profile> profile;
    if (o.profile && o.profile_brackets)
        profile.emplace(Profile::per_bracket());
    else if (o.profile)
        profile.emplace(o.profile_mark);
    if (profile && o.profile_brackets)
        console.on_mark([&profile, &m](bool start) {
            profile->console_mark(start);
            if (m.cpu())
                m.cpu()->request_stop();
        });
    for (const auto &f : o.fpga_id_at)
        m.set_fpga_id_at(f.first, static_cast<uint64_t>(f.second * double(spec.cpu_hz)));
    for (const auto &g : o.gpio_in)
        m.set_gpio_input_at(g.line, g.level, static_cast<uint64_t>(g.at * double(spec.cpu_hz)));
    if (o.gpio_log)
        m.on_gpio_change([&](unsigned line, bool level, uint64_t cycle) {
            std::fprintf(stderr, "ovrin-sim: gpio %u %s at %.6f s\n", line, level ? "high" : "low",
                         double(cycle) / double(spec.cpu_hz));
        });
    m.on_scratch([&](const ScratchMark &mk) {
        std::fprintf(stderr,
                     "ovrin-sim: scratch 0x%08x: %llu instructions since the previous mark (%llu cycles idle)\n",
                     mk.value, (unsigned long long)mk.since_previous, (unsigned long long)mk.idle_since);
    });

    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE})
        sigaction(sig, &sa, nullptr);
    struct sigaction fatal {};
    fatal.sa_handler = on_fatal_signal;
    sigemptyset(&fatal.sa_mask);
    for (int sig : {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL})
        sigaction(sig, &fatal, nullptr);
    if (terminal) {
        if (enter_raw_mode()) {
            console.use_terminal(STDIN_FILENO);
        } else {
            terminal = false;
        }
    }

    RunLimits limits;
    if (o.time_limit > 0) {
        // A limit beyond what the cycle counter can reach is no limit (and
        // converting it would not be defined).
        double c = o.time_limit * double(spec.cpu_hz);
        if (c < double(limits.max_cycles - cpu->cycles()))
            limits.max_cycles = cpu->cycles() + static_cast<uint64_t>(c);
    }
    if (o.insn_limit)
        limits.max_cycles = std::min(limits.max_cycles, cpu->cycles() + o.insn_limit);
    limits.wall_seconds = o.wall_limit;
    limits.host_poll = [&] {
        console.flush();
        if (stop_signal)
            m.halt(StopKind::signal, std::string("interrupted by signal ") + strsignal(stop_signal));
    };
    if (terminal)
        limits.host_wait = [&console](double secs) { console.wait_input(secs); };

    if (profile)
        limits.profile = &*profile;
    GdbStub stub;
    if (o.gdb) {
        if (!stub.listen(*o.gdb, err))
            return fail(err);
        std::fprintf(stderr, "ovrin-sim: waiting for gdb on 127.0.0.1:%u (target remote :%u)\n", stub.port(),
                     stub.port());
        if (stub.attach(*cpu) == GdbStub::Resume::kill) {
            restore_terminal();
            return exit_signal;
        }
        limits.debugger = &stub;
    }

    uint64_t start = cpu->cycles();
    uint64_t insns0 = m.instructions();
    auto wall0 = std::chrono::steady_clock::now();
    Stop stop = m.run(*cpu, limits);
    if (o.gdb)
        stub.exited(exit_status(stop.kind));
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    console.flush();
    restore_terminal();
    if (con_out != stdout)
        std::fclose(con_out);
    if (uart1_file)
        std::fclose(uart1_file);
    if (record_file)
        std::fclose(record_file);

    if (port && o.coverage && !cov::write_coverage(*o.coverage, port->maps(), err))
        return fail(err);

    if (profile) {
        FILE *f = std::fopen(o.profile->c_str(), "w");
        if (!f)
            return fail("cannot write " + *o.profile + ": " + std::strerror(errno));
        std::fputs(profile->report(syms).c_str(), f);
        std::fclose(f);
    }

    uint64_t cycles = cpu->cycles() - start;
    uint64_t insns = m.instructions() - insns0;
    if (!o.quiet) {
        std::fprintf(stderr, "\novrin-sim: %s\n", stop.why.c_str());
        std::fprintf(stderr, "ovrin-sim: %llu instructions, %.6f s virtual (%.1f%% idle), %.3f s host, %.1f MIPS\n",
                     (unsigned long long)insns, double(cycles) / double(spec.cpu_hz),
                     cycles ? 100.0 * double(cycles - insns) / double(cycles) : 0.0, wall,
                     wall > 0 ? double(insns) / wall / 1e6 : 0.0);
        for (const CacheStats &c : cpu->cache_stats())
            std::fprintf(stderr,
                         "ovrin-sim: %s: %llu lines refilled, %llu written back, %llu cleaned, %llu invalidated\n",
                         c.name, (unsigned long long)c.refilled, (unsigned long long)c.written_back,
                         (unsigned long long)c.cleaned, (unsigned long long)c.invalidated);
    }
    for (const auto &iv : console.intervals())
        std::fprintf(stderr, "ovrin-sim: %llu instructions between \"%s\" and \"%s\" (%.6f s virtual)\n",
                     (unsigned long long)iv.instructions, o.mark_start->c_str(), o.mark_end->c_str(),
                     double(iv.end_cycle - iv.start_cycle) / double(spec.cpu_hz));
    if (checker && !checker->report().empty())
        std::fputs(checker->report().c_str(), stderr);
    if (checker && o.check_live)
        std::fputs(checker->live_report(o.check_live).c_str(), stderr);
    if (stop.kind == StopKind::fault || stop.kind == StopKind::error ||
        (o.trace && (stop.kind == StopKind::time_limit || stop.kind == StopKind::idle)))
        crash_report(*cpu, syms);
    return exit_status(stop.kind);
}
