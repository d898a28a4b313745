// The ovrin-sim command line.
#include "options.h"

#include <gtest/gtest.h>

namespace {

bool parse(std::vector<std::string> args, sim::Options &o, std::string &err)
{
    return sim::parse_options(args, o, err);
}

TEST(Options, DefaultsRunTheKernelOnTheKirkwoodBoard)
{
    sim::Options o;
    std::string err;
    ASSERT_TRUE(parse({"Image"}, o, err)) << err;
    EXPECT_EQ(o.kernel, "Image");
    EXPECT_EQ(o.board, sim::BoardKind::kirkwood);
    EXPECT_EQ(o.ram_size, 256ull << 20);
    EXPECT_FALSE(o.dtb);
    EXPECT_FALSE(o.r2);
    EXPECT_FALSE(o.l2_on);
    EXPECT_EQ(o.time_limit, 0);
}

// The loader passes a seed unless told not to: the same one every run (runs
// repeat byte for byte), enough for the kernel to count its generator ready.
TEST(Options, TheLoaderSeedsTheRandomGeneratorUnlessTold)
{
    struct {
        std::vector<std::string> args;
        std::optional<std::vector<uint8_t>> seed;
    } cases[] = {
        {{"I"}, sim::default_rng_seed()},
        {{"--rng-seed", "0102", "I"}, std::vector<uint8_t>{1, 2}},
        {{"--no-rng-seed", "I"}, std::nullopt},
        {{"--rng-seed", "0102", "--no-rng-seed", "I"}, std::nullopt},
    };
    EXPECT_EQ(sim::default_rng_seed().size(), 32u);
    for (const auto &c : cases) {
        sim::Options o;
        std::string err;
        ASSERT_TRUE(parse(c.args, o, err)) << err;
        EXPECT_EQ(o.rng_seed, c.seed) << c.args[0];
    }
}

TEST(Options, ValuesAreParsed)
{
    sim::Options o;
    std::string err;
    ASSERT_TRUE(parse({"--board",
                       "mv2120",
                       "--ram",
                       "1G",
                       "--midr",
                       "0x41009261",
                       "--r2",
                       "0",
                       "--dtb-addr",
                       "0x100003",
                       "--time-limit",
                       "250ms",
                       "--wall-limit",
                       "30",
                       "--insn-limit",
                       "500M",
                       "--send-on",
                       "# ",
                       "poweroff\\n",
                       "--exit-on",
                       "Power down",
                       "--mark-start",
                       "A",
                       "--mark-end",
                       "B",
                       "--profile",
                       "p.txt",
                       "--profile-mark",
                       "0x80000003",
                       "--l2-on",
                       "--rng-seed",
                       "00a5Ff",
                       "--sar",
                       "0x200",
                       "--pcie-id",
                       "0x6183",
                       "--pcie-rev",
                       "3",
                       "--thermal-status",
                       "0x200",
                       "--cache-model",
                       "--write-allocate",
                       "--check-code-sync",
                       "k.elf"},
                      o, err))
        << err;
    EXPECT_EQ(o.board, sim::BoardKind::mv2120);
    EXPECT_EQ(o.ram_size, 1ull << 30);
    EXPECT_EQ(o.thermal_status, 0x200u);
    EXPECT_EQ(o.midr, 0x41009261u);
    EXPECT_EQ(o.r2, 0u);
    EXPECT_EQ(o.dtb_addr, 0x100003u);
    EXPECT_DOUBLE_EQ(o.time_limit, 0.25);
    EXPECT_DOUBLE_EQ(o.wall_limit, 30);
    EXPECT_EQ(o.insn_limit, 500ull << 20);
    ASSERT_EQ(o.send_on.size(), 1u);
    EXPECT_EQ(o.send_on[0].second, "poweroff\\n") << "escapes are decoded when used";
    EXPECT_EQ(o.profile, "p.txt");
    EXPECT_EQ(o.profile_mark, 0x80000003u);
    EXPECT_TRUE(o.l2_on);
    EXPECT_EQ(o.rng_seed, (std::vector<uint8_t>{0x00, 0xa5, 0xff}));
    EXPECT_EQ(o.sar, 0x200u);
    EXPECT_EQ(o.pcie_id, 0x6183u);
    EXPECT_EQ(o.pcie_rev, 3u);
    EXPECT_TRUE(o.cache_model);
    EXPECT_TRUE(o.write_allocate);
    EXPECT_TRUE(o.check_code_sync);
    EXPECT_EQ(o.kernel, "k.elf");
}

TEST(Options, MalformedCommandLinesAreRefused)
{
    const std::vector<std::vector<std::string>> cases = {
        {}, // no kernel
        {"--board", "vexpress", "I"},
        {"--ram", "lots", "I"},
        {"--ram", "-16M", "I"},
        {"--r2", "0x100000000", "I"},
        {"--midr", "I"}, // value missing: "I" is taken, then no kernel
        {"--time-limit", "soon", "I"},
        {"--send-on", "x"},
        {"--mark-start", "A", "I"}, // without --mark-end
        {"--frobnicate", "I"},
        {"--profile-mark", "soon", "I"},
        {"I", "J"},
        {"--rng-seed", "abc", "I"}, // half a byte
        {"--rng-seed", "0g", "I"},
        {"--rng-seed", "", "I"},
        {"--pcie-id", "0x10000", "I"},
        {"--pcie-id", "0", "I"},
        {"--pcie-rev", "256", "I"},
        {"--write-allocate", "I"}, // nothing to allocate in without the model
        {"--check-code-sync", "I"},
    };
    for (const auto &args : cases) {
        sim::Options o;
        std::string err;
        EXPECT_FALSE(parse(args, o, err)) << (args.empty() ? "" : args[0]);
        EXPECT_FALSE(err.empty());
    }
}

TEST(Options, TheMemoryChecksWatchAnAddressAndAStoredWord)
{
    const std::vector<std::string> checks = {"--check", "memory", "--kernel-elf", "k.elf"};
    auto with_checks = [&](std::vector<std::string> args) {
        args.insert(args.begin(), checks.begin(), checks.end());
        args.push_back("I");
        return args;
    };
    sim::Options o;
    std::string err;
    ASSERT_TRUE(parse(with_checks({"--check-watch", "0xc1234568", "--check-watch-store", "0xc0801000=0"}), o, err))
        << err;
    EXPECT_EQ(o.check_watch, 0xc1234568u);
    EXPECT_EQ(o.check_store_at, 0xc0801000u);
    EXPECT_EQ(o.check_store_value, 0u);
    const std::vector<std::vector<std::string>> refused = {
        with_checks({"--check-watch", "0"}), // watches nothing
        with_checks({"--check-watch", "-1"}),
        with_checks({"--check-watch-store", "0xc0801000"}),
        with_checks({"--check-watch-store", "0xc0801002=1"}),
        with_checks({"--check-watch-store", "0=1"}),
        with_checks({"--check-watch-store", "0xc0801000="}),
        with_checks({"--check-watch-store", "0x1c0801000=1"}),
        {"--check-watch", "0xc1234568", "I"}, // without the memory checks
        {"--check-watch-store", "0xc0801000=1", "I"},
    };
    for (const auto &args : refused) {
        sim::Options p;
        err.clear();
        EXPECT_FALSE(parse(args, p, err)) << args[args.size() - 3] << " " << args[args.size() - 2];
        EXPECT_FALSE(err.empty());
    }
}

TEST(Options, PcieLinkEndpointAndRetryTime)
{
    sim::Options o;
    std::string err;
    ASSERT_TRUE(parse({"I"}, o, err)) << err;
    EXPECT_FALSE(o.pcie_link_up) << "the link is down by default";
    EXPECT_FALSE(o.pcie_endpoint);
    o = {};
    EXPECT_FALSE(o.pcie_no_soft_reset);
    EXPECT_DOUBLE_EQ(o.pcie_flr_busy_ms, 0);
    EXPECT_FALSE(o.pcie_rom);
    EXPECT_FALSE(o.pcie_vpd);
    EXPECT_FALSE(o.pcie_pme);
    o = {};
    ASSERT_TRUE(
        parse({"--pcie-link", "up", "--pcie-endpoint", "1B4b:00aF", "--pcie-crs-ms", "3000", "--pcie-no-soft-reset",
               "--pcie-flr-busy-ms", "250", "--pcie-rom", "--pcie-vpd", "--pcie-pme", "I"},
              o, err))
        << err;
    EXPECT_TRUE(o.pcie_no_soft_reset);
    EXPECT_DOUBLE_EQ(o.pcie_flr_busy_ms, 250);
    EXPECT_TRUE(o.pcie_rom);
    EXPECT_TRUE(o.pcie_vpd);
    EXPECT_TRUE(o.pcie_pme);
    EXPECT_TRUE(o.pcie_link_up);
    ASSERT_TRUE(o.pcie_endpoint);
    EXPECT_EQ(o.pcie_endpoint->first, 0x1b4b);
    EXPECT_EQ(o.pcie_endpoint->second, 0x00af);
    EXPECT_DOUBLE_EQ(o.pcie_crs_ms, 3000);

    // Ids an empty slot or a retry answers with cannot be an endpoint's.
    const std::vector<std::vector<std::string>> bad = {
        {"--pcie-link", "sideways", "I"},   {"--pcie-endpoint", "1234", "I"},  {"--pcie-endpoint", "12345:1", "I"},
        {"--pcie-endpoint", "ffff:1", "I"}, {"--pcie-endpoint", "0:1", "I"},   {"--pcie-endpoint", "1:1", "I"},
        {"--pcie-endpoint", "12g4:1", "I"}, {"--pcie-endpoint", "1234:", "I"}, {"--pcie-crs-ms", "soon", "I"},
    };
    for (const auto &args : bad) {
        sim::Options b;
        std::string e;
        EXPECT_FALSE(parse(args, b, e)) << args[0] << " " << args[1];
        EXPECT_FALSE(e.empty());
    }
}

TEST(Options, GpioInputsAndTheLog)
{
    sim::Options o;
    std::string err;
    ASSERT_TRUE(parse({"--gpio-in", "40=1@200ms", "--gpio-in", "3=0@1.5", "--gpio-log", "I"}, o, err)) << err;
    ASSERT_EQ(o.gpio_in.size(), 2u);
    EXPECT_EQ(o.gpio_in[0].line, 40u);
    EXPECT_TRUE(o.gpio_in[0].level);
    EXPECT_DOUBLE_EQ(o.gpio_in[0].at, 0.2);
    EXPECT_FALSE(o.gpio_in[1].level);
    EXPECT_DOUBLE_EQ(o.gpio_in[1].at, 1.5);
    EXPECT_TRUE(o.gpio_log);

    // Malformed values, and lines the board does not have (Kirkwood: 0-31
    // and 32-49; the MV2120: 0-31).
    const std::vector<std::vector<std::string>> bad = {
        {"--gpio-in", "40=2@1", "I"},
        {"--gpio-in", "40=1", "I"},
        {"--gpio-in", "=1@1", "I"},
        {"--gpio-in", "x=1@1", "I"},
        {"--gpio-in", "40=1@soon", "I"},
        {"--gpio-in", "40=1@-1", "I"},
        {"--gpio-in", "40=10@1", "I"},
        {"--gpio-in", "50=1@1", "I"},
        {"--gpio-in", "9999=1@1", "I"},
        {"--board", "mv2120", "--gpio-in", "32=1@1", "I"},
        {"--gpio-in"},
    };
    for (const auto &args : bad) {
        sim::Options b;
        std::string e;
        EXPECT_FALSE(parse(args, b, e)) << args[args.size() > 1 ? 1 : 0];
        EXPECT_FALSE(e.empty());
    }
    sim::Options mv, kw;
    EXPECT_TRUE(parse({"--board", "mv2120", "--gpio-in", "31=1@0", "I"}, mv, err)) << err;
    EXPECT_TRUE(parse({"--gpio-in", "49=1@0", "I"}, kw, err)) << err;
}

TEST(Options, SizesAndDurations)
{
    EXPECT_EQ(sim::parse_size("256M"), 256ull << 20);
    EXPECT_EQ(sim::parse_size("0x10000000"), 0x10000000ull);
    EXPECT_EQ(sim::parse_size("4K"), 4096ull);
    EXPECT_EQ(sim::parse_size("12X"), std::nullopt);
    EXPECT_EQ(sim::parse_seconds("2.5s"), 2.5);
    EXPECT_EQ(sim::parse_seconds("50us"), 50e-6);
    EXPECT_EQ(sim::parse_seconds("-1"), std::nullopt);
    for (const char *bad : {"inf", "nan", "1e999"})
        EXPECT_EQ(sim::parse_seconds(bad), std::nullopt) << bad;
}

TEST(Options, HelpDocumentsExitStatusesAndTheScratchRegister)
{
    std::string u = sim::usage("/x/kirkwood-ovrin-sim.dtb");
    for (const char *s :
         {"124", "0xf1020f00", "--mark-start", "/x/kirkwood-ovrin-sim.dtb", "Ctrl-A x", "--gpio-in", "--gpio-log"})
        EXPECT_NE(u.find(s), std::string::npos) << s;
}

} // namespace
