// The command line of ovrin-sim.
#include "options.h"

#include <cerrno>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <ctime>

namespace sim {

std::optional<uint64_t> parse_size(const std::string &s)
{
    if (s.empty() || s[0] == '-')
        return std::nullopt;
    char *end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(s.c_str(), &end, 0);
    if (errno || end == s.c_str())
        return std::nullopt;
    std::string suf(end);
    uint64_t mul = 1;
    if (suf == "")
        mul = 1;
    else if (suf == "K" || suf == "k" || suf == "KiB")
        mul = 1ull << 10;
    else if (suf == "M" || suf == "m" || suf == "MiB")
        mul = 1ull << 20;
    else if (suf == "G" || suf == "g" || suf == "GiB")
        mul = 1ull << 30;
    else
        return std::nullopt;
    if (v > (~0ull) / mul)
        return std::nullopt;
    return v * mul;
}

std::optional<double> parse_seconds(const std::string &s)
{
    char *end = nullptr;
    double v = std::strtod(s.c_str(), &end);
    if (end == s.c_str() || !std::isfinite(v) || v < 0)
        return std::nullopt;
    std::string suf(end);
    if (suf == "" || suf == "s")
        return v;
    if (suf == "ms")
        return v / 1e3;
    if (suf == "us")
        return v / 1e6;
    return std::nullopt;
}

std::optional<GpioInput> parse_gpio_input(const std::string &s)
{
    size_t eq = s.find('='), at = s.find('@');
    if (eq == std::string::npos || at == std::string::npos || at != eq + 2 || eq == 0)
        return std::nullopt;
    std::string line = s.substr(0, eq);
    if (line.find_first_not_of("0123456789") != std::string::npos || line.size() > 3)
        return std::nullopt;
    char level = s[eq + 1];
    if (level != '0' && level != '1')
        return std::nullopt;
    auto t = parse_seconds(s.substr(at + 1));
    if (!t)
        return std::nullopt;
    return GpioInput{static_cast<unsigned>(std::stoul(line)), level == '1', *t};
}

namespace {

std::optional<uint32_t> parse_u32(const std::string &s)
{
    if (s.empty() || s[0] == '-')
        return std::nullopt;
    char *end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(s.c_str(), &end, 0);
    if (errno || *end || v > 0xffffffffull)
        return std::nullopt;
    return static_cast<uint32_t>(v);
}

// "memory,locks", "all", "none".
bool parse_check_list(const std::string &list, Options &o, std::string &err)
{
    o.check_memory = o.check_locks = o.check_sleep = false;
    size_t at = 0;
    for (;;) {
        size_t comma = list.find(',', at);
        std::string w = list.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        if (w == "memory")
            o.check_memory = true;
        else if (w == "locks")
            o.check_locks = true;
        else if (w == "sleep")
            o.check_sleep = true;
        else if (w == "all")
            o.check_memory = o.check_locks = o.check_sleep = true;
        else if (w != "none") {
            err = "--check: \"" + w + "\" is none of memory, locks, sleep, all, none";
            return false;
        }
        if (comma == std::string::npos)
            return true;
        at = comma + 1;
    }
}

} // namespace

std::vector<uint8_t> default_rng_seed()
{
    static const char seed[] = "the simulated boot loader's seed";
    static_assert(sizeof seed - 1 == 32);
    return std::vector<uint8_t>(seed, seed + sizeof seed - 1);
}

bool parse_options(const std::vector<std::string> &args, Options &o, std::string &err)
{
    size_t i = 0;
    auto value = [&](const std::string &opt) -> std::optional<std::string> {
        if (i + 1 >= args.size()) {
            err = opt + " needs a value";
            return std::nullopt;
        }
        return args[++i];
    };
    auto number = [&](const std::string &opt, std::optional<uint32_t> &out) {
        auto v = value(opt);
        if (!v)
            return false;
        out = parse_u32(*v);
        if (!out)
            err = opt + ": not a 32-bit number: " + *v;
        return out.has_value();
    };
    auto seconds = [&](const std::string &opt, double &out) {
        auto v = value(opt);
        if (!v)
            return false;
        auto s = parse_seconds(*v);
        if (!s) {
            err = opt + ": not a duration: " + *v;
            return false;
        }
        out = *s;
        return true;
    };

    for (; i < args.size(); i++) {
        const std::string &a = args[i];
        std::optional<std::string> v;
        if (a == "-h" || a == "--help") {
            o.help = true;
        } else if (a == "--board") {
            if (!(v = value(a)))
                return false;
            auto b = board_by_name(*v);
            if (!b) {
                err = "unknown board: " + *v + " (kirkwood, mv2120)";
                return false;
            }
            o.board = *b;
        } else if (a == "--ram" || a == "-m") {
            if (!(v = value(a)))
                return false;
            auto s = parse_size(*v);
            if (!s) {
                err = a + ": not a size: " + *v;
                return false;
            }
            o.ram_size = *s;
        } else if (a == "--ram-base") {
            std::optional<uint32_t> n;
            if (!number(a, n))
                return false;
            o.ram_base = *n;
        } else if (a == "--dtb") {
            if (!(v = value(a)))
                return false;
            o.dtb = *v;
        } else if (a == "--no-dtb") {
            o.no_boot_data = true;
        } else if (a == "--uimage") {
            o.uimage_only = true;
        } else if (a == "--bootargs" || a == "--append") {
            if (!(v = value(a)))
                return false;
            o.bootargs = *v;
        } else if (a == "--stdout-path") {
            if (!(v = value(a)))
                return false;
            o.stdout_path = *v;
        } else if (a == "--rng-seed") {
            if (!(v = value(a)))
                return false;
            std::vector<uint8_t> seed;
            for (size_t i = 0; i < v->size(); i += 2) {
                auto nibble = [](char c) -> int {
                    if (c >= '0' && c <= '9')
                        return c - '0';
                    if (c >= 'a' && c <= 'f')
                        return c - 'a' + 10;
                    if (c >= 'A' && c <= 'F')
                        return c - 'A' + 10;
                    return -1;
                };
                int hi = nibble((*v)[i]), lo = i + 1 < v->size() ? nibble((*v)[i + 1]) : -1;
                if (hi < 0 || lo < 0) {
                    err = "--rng-seed: an even number of hexadecimal digits expected";
                    return false;
                }
                seed.push_back(static_cast<uint8_t>(hi << 4 | lo));
            }
            if (seed.empty()) {
                err = "--rng-seed: an even number of hexadecimal digits expected";
                return false;
            }
            o.rng_seed = std::move(seed);
        } else if (a == "--no-rng-seed") {
            o.rng_seed.reset();
        } else if (a == "--initrd") {
            if (!(v = value(a)))
                return false;
            o.initrd = *v;
        } else if (a == "--dtb-addr") {
            if (!number(a, o.dtb_addr))
                return false;
        } else if (a == "--initrd-addr") {
            if (!number(a, o.initrd_addr))
                return false;
        } else if (a == "--machine" || a == "--r1") {
            if (!number(a, o.r1))
                return false;
        } else if (a == "--r2") {
            if (!number(a, o.r2))
                return false;
        } else if (a == "--midr") {
            if (!number(a, o.midr))
                return false;
        } else if (a == "--sar") {
            if (!number(a, o.sar))
                return false;
        } else if (a == "--pcie-id") {
            if (!number(a, o.pcie_id))
                return false;
            if (*o.pcie_id == 0 || *o.pcie_id > 0xffff) {
                err = "--pcie-id: a 16-bit device id other than 0 expected";
                return false;
            }
        } else if (a == "--pcie-rev") {
            if (!number(a, o.pcie_rev))
                return false;
            if (*o.pcie_rev > 0xff) {
                err = "--pcie-rev: an 8-bit revision expected";
                return false;
            }
        } else if (a == "--pcie-link") {
            if (!(v = value(a)))
                return false;
            if (*v != "up" && *v != "down") {
                err = "--pcie-link: up or down expected";
                return false;
            }
            o.pcie_link_up = *v == "up";
        } else if (a == "--phy-link") {
            if (!(v = value(a)))
                return false;
            if (*v != "up" && *v != "down") {
                err = "--phy-link: up or down expected";
                return false;
            }
            o.phy_link = *v == "up";
        } else if (a == "--micon") {
            o.micon = true;
        } else if (a == "--micon-bad" || a == "--micon-mute") {
            std::optional<uint32_t> n;
            if (!number(a, n))
                return false;
            o.micon = true;
            (a == "--micon-bad" ? o.micon_bad : o.micon_mute) = *n;
        } else if (a == "--flash") {
            if (!(v = value(a)))
                return false;
            o.flash = *v;
            size_t at = v->rfind('@');
            if (at != std::string::npos) {
                auto off = parse_size(v->substr(at + 1));
                if (!off || *off > 0xffffffffull) {
                    err = "--flash: FILE[@OFFSET] expected: " + *v;
                    return false;
                }
                o.flash = v->substr(0, at);
                o.flash_offset = uint32_t(*off);
            }
        } else if (a == "--thermal-status") {
            if (!number(a, o.thermal_status))
                return false;
        } else if (a == "--rtc-time") {
            if (!(v = value(a)))
                return false;
            if (*v == "now") {
                o.rtc_time = uint64_t(std::time(nullptr));
            } else {
                char *end = nullptr;
                errno = 0;
                unsigned long long s = std::strtoull(v->c_str(), &end, 0);
                if (v->empty() || *end || errno || (*v)[0] == '-') {
                    err = "--rtc-time: seconds since 1970 or \"now\" expected: " + *v;
                    return false;
                }
                o.rtc_time = s;
            }
        } else if (a == "--fpga-id") {
            if (!number(a, o.fpga_id))
                return false;
        } else if (a == "--fpga-id-at") {
            if (!(v = value(a)))
                return false;
            size_t at = v->find('@');
            std::optional<double> t;
            char *end = nullptr;
            unsigned long long id = std::strtoull(v->c_str(), &end, 0);
            if (at == std::string::npos || end != v->c_str() + at || id > 0xffffffffull ||
                !(t = parse_seconds(v->substr(at + 1)))) {
                err = "--fpga-id-at: VALUE@TIME expected (e.g. 0xb48002@3s): " + *v;
                return false;
            }
            o.fpga_id_at.push_back({uint32_t(id), *t});
        } else if (a == "--pcie-crs-ms") {
            std::optional<uint32_t> ms;
            if (!number(a, ms))
                return false;
            o.pcie_crs_ms = *ms;
        } else if (a == "--pcie-no-soft-reset") {
            o.pcie_no_soft_reset = true;
        } else if (a == "--pcie-rom") {
            o.pcie_rom = true;
        } else if (a == "--pcie-vpd") {
            o.pcie_vpd = true;
        } else if (a == "--pcie-pme") {
            o.pcie_pme = true;
        } else if (a == "--pcie-flr-busy-ms") {
            std::optional<uint32_t> ms;
            if (!number(a, ms))
                return false;
            o.pcie_flr_busy_ms = *ms;
        } else if (a == "--pcie-endpoint") {
            if (!(v = value(a)))
                return false;
            auto hex4 = [](const std::string &t, uint16_t &out) {
                if (t.empty() || t.size() > 4)
                    return false;
                unsigned x = 0;
                for (char c : t) {
                    int d = c >= '0' && c <= '9'   ? c - '0'
                            : c >= 'a' && c <= 'f' ? c - 'a' + 10
                            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                   : -1;
                    if (d < 0)
                        return false;
                    x = x * 16 + unsigned(d);
                }
                out = static_cast<uint16_t>(x);
                return true;
            };
            size_t colon = v->find(':');
            uint16_t vendor = 0, device = 0;
            if (colon == std::string::npos || !hex4(v->substr(0, colon), vendor) ||
                !hex4(v->substr(colon + 1), device) || vendor == 0xffff || vendor == 0 || vendor == 0x0001) {
                err = "--pcie-endpoint: VVVV:DDDD expected (hexadecimal ids, a vendor other than 0, 1 and ffff)";
                return false;
            }
            o.pcie_endpoint = std::make_pair(vendor, device);
        } else if (a == "--vfp") {
            o.vfp = true;
        } else if (a == "--cache-model") {
            o.cache_model = true;
        } else if (a == "--write-allocate") {
            o.write_allocate = true;
        } else if (a == "--check-code-sync") {
            o.check_code_sync = true;
        } else if (a == "--l2-on") {
            o.l2_on = true;
        } else if (a == "--input") {
            if (!(v = value(a)))
                return false;
            o.input = *v;
        } else if (a == "--send") {
            if (!(v = value(a)))
                return false;
            o.send.push_back(*v);
        } else if (a == "--send-on") {
            if (i + 2 >= args.size()) {
                err = "--send-on needs TEXT and REPLY";
                return false;
            }
            o.send_on.emplace_back(args[i + 1], args[i + 2]);
            i += 2;
        } else if (a == "--exit-on") {
            if (!(v = value(a)))
                return false;
            o.exit_on.push_back(*v);
        } else if (a == "--fail-on") {
            if (!(v = value(a)))
                return false;
            o.fail_on.push_back(*v);
        } else if (a == "--mark-start") {
            if (!(v = value(a)))
                return false;
            o.mark_start = *v;
        } else if (a == "--mark-end") {
            if (!(v = value(a)))
                return false;
            o.mark_end = *v;
        } else if (a == "--console-out") {
            if (!(v = value(a)))
                return false;
            o.console_out = *v;
        } else if (a == "--uart1-out") {
            if (!(v = value(a)))
                return false;
            o.uart1_out = *v;
        } else if (a == "--no-stdin") {
            o.no_stdin = true;
        } else if (a == "--record") {
            if (!(v = value(a)))
                return false;
            o.record = *v;
        } else if (a == "--replay") {
            if (!(v = value(a)))
                return false;
            o.replay = *v;
        } else if (a == "--gpio-in") {
            if (!(v = value(a)))
                return false;
            auto g = parse_gpio_input(*v);
            if (!g) {
                err = "--gpio-in: LINE=LEVEL@TIME expected (e.g. 40=1@200ms): " + *v;
                return false;
            }
            o.gpio_in.push_back(*g);
        } else if (a == "--gpio-log") {
            o.gpio_log = true;
        } else if (a == "--i2c-stuck") {
            o.i2c_stuck = true;
        } else if (a == "--gdb") {
            std::optional<uint32_t> n;
            if (!number(a, n))
                return false;
            if (*n > 65535) {
                err = "--gdb: not a port: " + args[i];
                return false;
            }
            o.gdb = uint16_t(*n);
        } else if (a == "--time-limit") {
            if (!seconds(a, o.time_limit))
                return false;
        } else if (a == "--wall-limit") {
            if (!seconds(a, o.wall_limit))
                return false;
        } else if (a == "--insn-limit") {
            if (!(v = value(a)))
                return false;
            auto n = parse_size(*v);
            if (!n) {
                err = a + ": not a count: " + *v;
                return false;
            }
            o.insn_limit = *n;
        } else if (a == "--trace") {
            o.trace = true;
        } else if (a == "--trace-depth") {
            std::optional<uint32_t> n;
            if (!number(a, n))
                return false;
            o.trace_depth = *n;
        } else if (a == "--check") {
            if (!(v = value(a)))
                return false;
            if (!parse_check_list(*v, o, err))
                return false;
        } else if (a == "--kernel-elf") {
            if (!(v = value(a)))
                return false;
            o.kernel_elf = *v;
        } else if (a == "--quarantine") {
            if (!(v = value(a)))
                return false;
            auto n = parse_size(*v);
            if (!n || *n > (1ull << 30)) {
                err = a + ": not a size up to 1G: " + *v;
                return false;
            }
            o.quarantine = *n;
        } else if (a == "--check-watch-store") {
            if (!(v = value(a)))
                return false;
            auto eq = v->find('=');
            auto at = eq == std::string::npos ? std::nullopt : parse_u32(v->substr(0, eq));
            auto val = eq == std::string::npos ? std::nullopt : parse_u32(v->substr(eq + 1));
            if (!at || !val || !*at || (*at & 3)) {
                err = a + ": not ADDR=VALUE with a word-aligned address: " + *v;
                return false;
            }
            o.check_store_at = *at;
            o.check_store_value = *val;
        } else if (a == "--check-watch") {
            std::optional<uint32_t> n;
            if (!number(a, n))
                return false;
            if (!*n) {
                err = a + ": 0 is no address";
                return false;
            }
            o.check_watch = *n;
        } else if (a == "--check-live") {
            std::optional<uint32_t> n;
            if (!number(a, n))
                return false;
            if (!*n || *n > 1000) {
                err = a + ": not a count from 1 to 1000";
                return false;
            }
            o.check_live = *n;
        } else if (a == "--map") {
            if (!(v = value(a)))
                return false;
            o.map = *v;
        } else if (a == "--profile") {
            if (!(v = value(a)))
                return false;
            o.profile = *v;
        } else if (a == "--profile-brackets") {
            o.profile_brackets = true;
        } else if (a == "--profile-mark") {
            if (!number(a, o.profile_mark))
                return false;
        } else if (a == "--coverage") {
            if (!(v = value(a)))
                return false;
            o.coverage = *v;
        } else if (a == "--fuzz-channel") {
            if (!(v = value(a)))
                return false;
            int r = -1, w = -1;
            char tail = 0;
            if (std::sscanf(v->c_str(), "%d,%d%c", &r, &w, &tail) != 2 || r < 0 || w < 0) {
                err = a + ": not two descriptors RFD,WFD: " + *v;
                return false;
            }
            o.fuzz_channel = std::make_pair(r, w);
        } else if (a == "-q" || a == "--quiet") {
            o.quiet = true;
        } else if (a.size() > 1 && a[0] == '-') {
            err = "unknown option: " + a;
            return false;
        } else if (o.kernel.empty()) {
            o.kernel = a;
        } else {
            err = "more than one kernel given: " + a;
            return false;
        }
    }
    if (o.replay && (o.input || !o.send.empty() || !o.send_on.empty())) {
        err = "--replay feeds the console by itself: no --input, --send or --send-on with it";
        return false;
    }
    if ((o.write_allocate || o.check_code_sync) && !o.cache_model) {
        err = std::string(o.write_allocate ? "--write-allocate" : "--check-code-sync") + " needs --cache-model";
        return false;
    }
    if ((o.coverage || o.fuzz_channel) && !o.map) {
        err = std::string(o.coverage ? "--coverage" : "--fuzz-channel") +
              " needs --map, the kernel's System.map (its text is what is recorded)";
        return false;
    }
    if ((o.check_memory || o.check_locks || o.check_sleep) && !o.kernel_elf) {
        err = "--check needs --kernel-elf, the ELF file of the kernel it watches";
        return false;
    }
    if ((o.check_watch || o.check_store_at) && !o.check_memory) {
        err = "--check-watch needs the memory checks (--check memory)";
        return false;
    }
    if (o.check_live && !o.check_memory) {
        err = "--check-live needs the memory checks (--check memory)";
        return false;
    }
    if (o.mark_start.has_value() != o.mark_end.has_value()) {
        err = "--mark-start and --mark-end go together";
        return false;
    }
    const BoardSpec &spec = board_spec(o.board);
    for (const auto &g : o.gpio_in) {
        unsigned bank = g.line / 32;
        if (bank >= spec.gpio_banks || g.line % 32 >= spec.gpio_lines[bank]) {
            err = "--gpio-in: the " + std::string(spec.name) + " board has no GPIO line " + std::to_string(g.line);
            return false;
        }
    }
    if (!o.help && o.kernel.empty()) {
        err = "no kernel given";
        return false;
    }
    return true;
}

std::string usage(const std::string &default_dtb)
{
    return R"(Usage: ovrin-sim [options] KERNEL

Runs KERNEL (a uImage, decompressed to its load address, a raw Image
loaded at RAM + 0x8000, or an ELF file whose segments at 0xc0000000 and
above go to RAM start + (vaddr - 0xc0000000)) on the simulated board.
UART0 is the console on standard input and output.

Board and boot:
  --board NAME          kirkwood (default; device tree) or mv2120 (Orion5x
                        HP Media Vault, machine 1693, ATAG list at RAM+0x100)
  --ram SIZE            RAM size, multiple of 16M (default 256M; e.g. 1G)
  --ram-base ADDR       physical RAM start, multiple of 1 MiB (default 0; real
                        boards start RAM on 16 MiB)
  --dtb FILE            device tree blob (default on kirkwood:
                        )" +
           default_dtb + R"()
  --no-dtb              place no boot data at all, neither DTB nor ATAG list
                        (r2 = 0 unless --r2)
  --uimage              take only a uImage, as the boards' loader does: the
                        magic, both CRCs, the architecture, operating-system
                        type, image type and compression are checked and the
                        kernel decompressed (gzip, lzma, xz); a device tree
                        appended to the compressed kernel is the boot's tree
  --bootargs TEXT       kernel command line (/chosen "bootargs" or ATAG cmdline)
  --stdout-path TEXT    /chosen "stdout-path"
  --rng-seed HEX        /chosen "rng-seed", the bytes the hexadecimal digits
                        spell (default: 32 fixed bytes; a tag list has no
                        place for a seed)
  --no-rng-seed         pass no "rng-seed"
  --initrd FILE         initrd, placed below the boot data ("ovrin,initrd-start"
                        and "ovrin,initrd-end", or an initrd2 ATAG)
  --initrd-addr ADDR    place the initrd here instead
  --dtb-addr ADDR       place the DTB (or ATAG list) here, any alignment
  --machine N, --r1 N   r1 (default all ones on kirkwood, 1693 on mv2120)
  --r2 VALUE            r2 as given instead of the boot-data address
  --sar VALUE           the sample-at-reset straps (default the board's own)
  --pcie-id ID          the SoC's device id in the PCIe block (+0x0 bits 31:16)
  --pcie-rev REV        the SoC's revision in the PCIe block (+0x8 bits 7:0)
  --phy-link up|down    whether the GbE PHY's cable is in (default up); the
                        test register's target 3 pulls it or puts it back
  --pcie-link up|down   the PCIe port's link (default down); when up, a test
                        endpoint answers at device 0 of the port's own bus,
                        its BARs reached through the MBus windows of the
                        port's memory and I/O spaces, its INTA on the port's
                        interrupt
  --pcie-endpoint VVVV:DDDD
                        the test endpoint's vendor and device ids (default
                        c0de:0066)
  --pcie-crs-ms N       the endpoint answers configuration reads with the
                        retry vendor id 0x0001 for N ms from the first one
  --pcie-no-soft-reset  the endpoint keeps its configuration across D3hot
                        (No_Soft_Reset set in its power management status)
  --pcie-flr-busy-ms N  after a Function Level Reset the endpoint answers
                        configuration reads with all ones for N ms
  --pcie-rom            the endpoint has a 64 KiB expansion ROM BAR holding
                        one 32 KiB image
  --pcie-vpd            the endpoint has a VPD capability over a 256-byte
                        store
  --pcie-pme            the endpoint can signal PME from D0 and D3hot; a
                        write of 1 to its configuration register 0xf0 sets
                        PME_Status
  --micon               (mv2120 board) the Buffalo power microcontroller on
                        UART1: each command is acknowledged, 00 06 powers off
  --micon-bad N, --micon-mute N
                        (implies --micon) its first N answers carry a wrong
                        checksum, or its first N commands get no answer
  --flash FILE[@OFFSET] (mv2120 board) what the device-bus chip-select windows
                        read, from OFFSET in each window (default 0); the
                        rest reads all 0xff; writes are ignored
  --rtc-time SECONDS|now
                        (kirkwood board) the test RTC's seconds since 1970
                        at the start of the run (default 1767225600,
                        2026-01-01 00:00:00 UTC); "now" takes the host's
                        clock.  The RTC sits at 0xf1020f20, main interrupt
                        53; only a test device tree describes it
  --thermal-status VALUE
                        (kirkwood board) the thermal sensor's status register
                        at 0xf1010078 (default 0x00041600: bit 9 valid, raw
                        code 261 in bits 18:10); the test register's target 2
                        changes it while running
  --fpga-id VALUE       (mv2120 board) the TS-78xx FPGA's identification word
                        at 0xe8000000 (default 0xb48001: magic 0xb480, rev 1);
                        the test register's target 1 changes it while running
  --fpga-id-at VALUE@TIME
                        (mv2120 board) the FPGA's word becomes VALUE at
                        virtual time TIME
  --midr VALUE          processor main ID (default 0x56251311 on kirkwood,
                        0x41069260 on mv2120); unknown values are allowed
  --vfp                 give the processor a VFP
  --cache-model         model what the caches hold: the VIVT write-back L1
                        data and instruction caches, the L2 (kirkwood) and the
                        write buffer, so that missing cache maintenance shows
                        as stale data or stale code (slower); the counts of
                        lines refilled, written back, cleaned and invalidated
                        are reported at exit
  --write-allocate      with --cache-model: a store that misses the L1 data
                        cache in write-back memory fills the line and
                        changes only the cache, as code stores do when the
                        core's write allocation is on (without it such a
                        store goes to the level below)
  --check-code-sync     with --cache-model: an instruction fetched from a line
                        the data cache wrote and that no clean has reached
                        since (still dirty there, or written back by an
                        eviction) stops the run as a processor fault, exit
                        status 3: code written without the cache sync it
                        needs, which an eviction may have hidden
  --l2-on               enter the kernel with the L2 on, as a boot loader that
                        enabled it leaves it (CP15 extra-features bit 22;
                        kirkwood only)

Console:
  --input FILE          feed FILE to UART0 (instead of the terminal; - reads
                        standard input to its end first)
  --send TEXT           feed TEXT to UART0 at start (escapes \n \r \t \xHH,
                        and \B for a break)
  --send-on TEXT REPLY  once TEXT has appeared, feed REPLY; pairs act in order
  --no-stdin            do not read the terminal
  --record FILE         write every byte the console receives (from the
                        terminal, --input or --send) with the cycle it arrived
                        at, breaks and the Ctrl-A x quit, to FILE
  --replay FILE         feed the console from a --record file instead, each
                        byte at its recorded cycle: the run repeats exactly
  --console-out FILE    UART0 output to FILE instead of standard output
  --uart1-out FILE      UART1 output to FILE (default: discarded)
  Standard input is read only when it is a terminal; it is put in raw mode
  (restored on exit and on signals).  Ctrl-A x quits, Ctrl-A b sends a
  break, Ctrl-A Ctrl-A sends Ctrl-A.  Input is delivered at 115200-baud
  character pace in virtual time.

GPIO lines (numbered as the kernel does: bank 1 from 32):
  --gpio-in N=L@T       hold input line N at level L (0 or 1) from virtual
                        time T on (e.g. 40=1@200ms); may be repeated
  --gpio-log            report every change of a GPIO pin, input or output,
                        with its virtual time: "ovrin-sim: gpio N high at
                        T s" (or low) on standard error

I2C bus (the TWSI controller: an EEPROM at 0x50, one at ten-bit 0x1a0, a
device at 0x30 that refuses every data byte):
  --i2c-stuck           the bus hangs: no address byte is ever answered

Limits and exits:
  --time-limit T        stop after T of virtual time (e.g. 10, 2.5s, 300ms)
  --wall-limit T        stop after T of host time
  --insn-limit N        stop after N instructions (e.g. 500M)
  --exit-on TEXT        stop with status 0 when TEXT appears on the console
  --fail-on TEXT        stop with status 1 when TEXT appears on the console

Measurement (reported on standard error):
  At exit: instructions executed, virtual time, host time and the
  simulator's speed in MIPS.
  --mark-start TEXT --mark-end TEXT
                        instructions between TEXT appearing on the console
                        and the next appearance of the end TEXT (every pair)
  Scratch register 0xf1020f00 (write-only, reads 0): every write reports the
  value written and the instructions executed since the previous write (the
  first: since the start of the run).
  Test register 0xf1020f04 (write-only, reads 0): a test's hand on the
  outside world.  Top byte the target, low 24 bits its value; target 0 sets
  a GPIO input line's level (bits 15:8 the line, 32 up for bank 1; bit 0
  the level); target 1 the FPGA's word; target 2 the thermal status register.  Configuration register 0xf1020f08 (read-only): the
  simulator's configuration as the guest sees it, bit 0 --cache-model, bit 1
  --write-allocate, bits 2-4 the memory, lock and sleeping-call checks.
  Held-objects register 0xf1020f0c (read-only): how many freed slab objects
  the memory checks hold back from reuse (0 without them).

Checks (the kernel watched from outside; docs/simulator.md, "Checks"):
  --check LIST          memory, locks, sleep (comma-separated), all or none:
                        memory: an access to freed memory (objects, pages,
                        vmalloc areas), past an object's requested size or a
                        vmalloc area's, a double free, a free of an address
                        never allocated, a device's DMA into such memory;
                        locks: an inversion of the sleeping locks' order;
                        sleep: a sleeping call with interrupts off or in
                        atomic context.  The first fault stops the run with
                        a report on standard error, exit status 4
  --kernel-elf FILE     the ELF file of the kernel booted (vmovrin, or the
                        test image's), for its symbols and unwind tables
  --quarantine SIZE     freed slab objects held back from reuse, at most SIZE
                        bytes of them (default a 256th of the RAM, at most
                        1M; 0: none)
  --check-watch ADDR    every allocation and free of a slab object, kmalloc
                        buffer or page block holding the kernel address ADDR,
                        with its call chain, on standard error (the run goes
                        on)
  --check-watch-store ADDR=VALUE
                        every store of VALUE to the word at the kernel
                        address ADDR, with its call chain and registers, on
                        standard error (the run goes on)
  --check-live N        at the run's end, the N allocation sites holding the
                        most kernel memory (slab objects, page-backed
                        kmalloc buffers, vmalloc areas) with their call
                        chains, on standard error: what a leak or a kernel
                        out of memory holds

Debugging:
  --trace               log undecoded register accesses, external aborts and
                        unmodelled features on standard error
  --trace-depth N       instructions kept for crash reports (default none;
                        64 with --trace); keeping them slows the simulator
  --map FILE            System.map ("nm -n" format) for symbols in reports
  --gdb PORT            serve the GDB remote protocol on 127.0.0.1:PORT and
                        wait there, before the first instruction, for a
                        debugger (gdb-multiarch: "target remote :PORT");
                        registers (with every mode's banked SP, LR and SPSR),
                        memory through the MMU and caches, breakpoints,
                        watchpoints, step, continue and Ctrl-C
  --profile FILE        count every executed instruction by address and write
                        the counts per function and per address (with --map
                        names) to FILE at exit; runs one instruction at a time
  --profile-mark V      count only while the last scratch-register write was V
                        (a benchmark's start mark, 0x80000000 + its number)
  --profile-brackets    count each benchmark bracket apart (scratch start
                        marks, or --mark-start/--mark-end on the console) and
                        nothing outside them; functions only, per bracket
  -q, --quiet           no summary lines on standard error
  On a processor fault or a simulator error the last instructions (when
  kept) and a register dump are printed.

Coverage (the system-call fuzzer's; docs/simulator.md, "The fuzzer's port"):
  --coverage FILE       record the kernel code that the calls the fuzzer
                        marks at its port (0xf10f0000) run, and write what
                        was reached to FILE at exit; the kernel's text and
                        the modules' area below it, from --map
  --fuzz-channel R,W    the fuzzer's host on descriptors R (read) and W
                        (write): the port's requests for programs go there,
                        with what each call reached first

Devices (internal registers at 0xf1000000; other registers there read 0,
ignore writes and show under --trace; addresses outside RAM and that window
are external aborts): main and bridge interrupt controllers, timers, UART0
and UART1, sample-at-reset, clock gating, MBus and DRAM windows, CPU and
system control (soft reset ends the run), L2 and SDRAM registers, MPP, GPIO,
TWSI with an EEPROM at 0x50, XOR engines, a PCIe port with its link down,
the thermal sensor (kirkwood).  Power-off ends the run: GPIO 49 driven high
on kirkwood, GPIO 19 driven low (after high) on mv2120.

Time: one instruction is one cycle of the processor clock (1.2 GHz on
kirkwood, 400 MHz on mv2120); the timers count TCLK (200 MHz, 166666667 Hz)
in that time, and waiting for an interrupt jumps to the next timer event.
Two runs with the same inputs give the same output byte for byte.

Exit status:
  0    the board was reset or powered off, an --exit-on text appeared, or
       Ctrl-A x ended the run
  1    an --fail-on text appeared
  2    simulator error (bad options, unreadable files, nothing fits in RAM)
  3    the processor core could not go on (e.g. fetch from nowhere)
  4    a check (--check) found a fault in the kernel
  124  time-out: --time-limit, --wall-limit, --insn-limit, or the processor
       idles with nothing left that could wake it
  130  interrupted (a signal, or the terminal hung up)
)";
}

} // namespace sim
