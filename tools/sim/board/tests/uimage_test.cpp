// The uImage boot path: good images in every compression the loader takes,
// the device tree appended to the kernel, an image made by Debian's
// mkimage, and each refusal by its message with nothing placed in RAM.
#include "board_fixture.h"
#include "loader.h"
#include "uimage.h"

extern "C" {
#include <libfdt.h>
}
#include <lzma.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <unistd.h>

namespace {

using simtest::BoardTest;

std::vector<uint8_t> gzip(const std::vector<uint8_t> &in)
{
    z_stream s{};
    EXPECT_EQ(deflateInit2(&s, 9, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY), Z_OK);
    std::vector<uint8_t> out(deflateBound(&s, in.size()) + 64);
    s.next_in = const_cast<Bytef *>(in.data());
    s.avail_in = static_cast<uInt>(in.size());
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

std::vector<uint8_t> xz_encode(const std::vector<uint8_t> &in, bool alone)
{
    lzma_stream s = LZMA_STREAM_INIT;
    lzma_options_lzma opt;
    lzma_lzma_preset(&opt, 6);
    EXPECT_EQ(alone ? lzma_alone_encoder(&s, &opt) : lzma_easy_encoder(&s, 6, LZMA_CHECK_CRC32), LZMA_OK);
    std::vector<uint8_t> out(in.size() + in.size() / 2 + 4096);
    s.next_in = in.data();
    s.avail_in = in.size();
    s.next_out = out.data();
    s.avail_out = out.size();
    EXPECT_EQ(lzma_code(&s, LZMA_FINISH), LZMA_STREAM_END);
    out.resize(s.total_out);
    lzma_end(&s);
    return out;
}

struct Header {
    uint32_t load = 0x8000, entry = 0x8000;
    uint8_t os = sim::uimage_os_kernel, arch = sim::uimage_arch_arm, type = sim::uimage_type_kernel;
    uint8_t comp = sim::uimage_comp_gzip;
    const char *name = "test kernel";
};

void put_be32(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// The header a loader expects, with both CRCs right.
std::vector<uint8_t> wrap(const std::vector<uint8_t> &data, const Header &h = {})
{
    std::vector<uint8_t> f(sim::uimage_header_size, 0);
    put_be32(&f[0], sim::uimage_magic);
    put_be32(&f[8], 0x65000000);
    put_be32(&f[12], static_cast<uint32_t>(data.size()));
    put_be32(&f[16], h.load);
    put_be32(&f[20], h.entry);
    put_be32(&f[24], static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size()))));
    f[28] = h.os;
    f[29] = h.arch;
    f[30] = h.type;
    f[31] = h.comp;
    std::strncpy(reinterpret_cast<char *>(&f[32]), h.name, 32);
    put_be32(&f[4], static_cast<uint32_t>(crc32(0, f.data(), static_cast<uInt>(f.size()))));
    f.insert(f.end(), data.begin(), data.end());
    return f;
}

std::vector<uint8_t> cat(std::vector<uint8_t> a, const std::vector<uint8_t> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<uint8_t> read_file(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// A small tree of its own, told apart from the board's by its model.
std::vector<uint8_t> tree(const char *model)
{
    std::vector<uint8_t> t(1024);
    EXPECT_EQ(fdt_create_empty_tree(t.data(), static_cast<int>(t.size())), 0);
    EXPECT_EQ(fdt_setprop_u32(t.data(), 0, "#address-cells", 1), 0);
    EXPECT_EQ(fdt_setprop_u32(t.data(), 0, "#size-cells", 1), 0);
    EXPECT_EQ(fdt_setprop_string(t.data(), 0, "model", model), 0);
    fdt_pack(t.data());
    t.resize(fdt_totalsize(t.data()));
    return t;
}

class UImageTest : public BoardTest {
protected:
    // A kernel that compresses but is not all one byte.
    std::vector<uint8_t> kernel(size_t size = 0x23456)
    {
        std::vector<uint8_t> k(size);
        for (size_t i = 0; i < size; i++)
            k[i] = static_cast<uint8_t>((i >> 6) * 13 + (i % 7 == 0 ? i : 0));
        return k;
    }
    bool boot(const std::vector<uint8_t> &file, bool only = true,
              std::optional<std::vector<uint8_t>> dtb = std::nullopt)
    {
        sim::BootConfig c;
        c.kernel = file;
        c.uimage_only = only;
        c.dtb = dtb ? dtb : read_file(OVRIN_SIM_DTB);
        err.clear();
        return sim::prepare_boot(*m, c, info, err);
    }
    std::vector<uint8_t> ram(uint32_t addr, size_t len)
    {
        std::vector<uint8_t> v(len);
        EXPECT_TRUE(m->peek(addr, v.data(), len));
        return v;
    }
    std::string model_in_ram()
    {
        const void *fdt = m->ram() + (info.data_addr - m->ram_base());
        const char *p = static_cast<const char *>(fdt_getprop(fdt, 0, "model", nullptr));
        return p ? p : "<none>";
    }

    sim::BootInfo info;
    std::string err;
};

TEST_F(UImageTest, EachCompressionPutsTheKernelAtItsLoadAddress)
{
    const auto k = kernel();
    struct Case {
        const char *what;
        uint8_t comp;
        std::function<std::vector<uint8_t>(const std::vector<uint8_t> &)> pack;
    } cases[] = {
        {"none", sim::uimage_comp_none, [](const auto &d) { return d; }},
        {"gzip", sim::uimage_comp_gzip, gzip},
        {"lzma", sim::uimage_comp_lzma, [](const auto &d) { return xz_encode(d, true); }},
        {"xz", sim::uimage_comp_lzma, [](const auto &d) { return xz_encode(d, false); }},
    };
    for (const auto &c : cases) {
        make();
        Header h;
        h.comp = c.comp;
        h.load = 0x10000;
        h.entry = 0x10040;
        ASSERT_TRUE(boot(wrap(c.pack(k), h))) << c.what << ": " << err;
        EXPECT_TRUE(info.uimage) << c.what;
        EXPECT_EQ(info.uimage_name, "test kernel") << c.what;
        EXPECT_EQ(info.kernel_start, 0x10000u) << c.what;
        EXPECT_EQ(info.kernel_end, 0x10000u + k.size()) << c.what;
        EXPECT_EQ(info.entry, 0x10040u) << c.what;
        EXPECT_EQ(ram(0x10000, k.size()), k) << c.what;
        EXPECT_EQ(ram(0x10000 + k.size(), 16), std::vector<uint8_t>(16, 0)) << c.what << ": nothing past the kernel";
        EXPECT_FALSE(info.appended_dtb) << c.what;
        EXPECT_EQ(info.r2, info.data_addr) << c.what << ": the loader's own tree is passed";
        EXPECT_EQ(model_in_ram(), "Ovrin simulated Kirkwood board") << c.what;
    }
}

// The boards that cannot pass a tree boot a kernel with the tree appended:
// it is the tree the kernel gets, whatever the loader holds, on the ATAG
// board too.  Trailing bytes that are no tree are ignored.
TEST_F(UImageTest, ATreeAppendedToTheKernelIsTheBootsTree)
{
    const auto k = kernel();
    const auto own = tree("appended");
    struct Case {
        const char *what;
        sim::BoardKind board;
        uint8_t comp;
        std::vector<uint8_t> data;
        std::optional<std::vector<uint8_t>> loader_tree;
        const char *model;
    } cases[] = {
        {"gzip + tree on kirkwood", sim::BoardKind::kirkwood, sim::uimage_comp_gzip, cat(gzip(k), own), std::nullopt,
         "appended"},
        {"lzma + tree, the loader given another", sim::BoardKind::kirkwood, sim::uimage_comp_lzma,
         cat(xz_encode(k, true), own), tree("given"), "appended"},
        {"xz + tree on the ATAG board", sim::BoardKind::mv2120, sim::uimage_comp_lzma, cat(xz_encode(k, false), own),
         std::nullopt, "appended"},
        {"gzip + padding", sim::BoardKind::kirkwood, sim::uimage_comp_gzip, cat(gzip(k), std::vector<uint8_t>(12, 0)),
         std::nullopt, "Ovrin simulated Kirkwood board"},
    };
    for (const auto &c : cases) {
        make(c.board);
        sim::BootConfig cfg;
        Header h;
        h.comp = c.comp;
        cfg.kernel = wrap(c.data, h);
        cfg.uimage_only = true;
        if (c.loader_tree)
            cfg.dtb = c.loader_tree;
        else if (c.board == sim::BoardKind::kirkwood)
            cfg.dtb = read_file(OVRIN_SIM_DTB);
        ASSERT_TRUE(sim::prepare_boot(*m, cfg, info, err)) << c.what << ": " << err;
        EXPECT_EQ(ram(0x8000, k.size()), k) << c.what;
        EXPECT_FALSE(info.atags) << c.what;
        EXPECT_EQ(info.r2, info.data_addr) << c.what;
        EXPECT_EQ(model_in_ram(), c.model) << c.what;
        EXPECT_EQ(info.appended_dtb, std::string(c.model) == "appended") << c.what;
    }
}

// Debian's mkimage makes the header the loader reads (its default
// operating-system type is the one the boards boot).
TEST_F(UImageTest, AnImageMadeByMkimageBoots)
{
#ifndef OVRIN_MKIMAGE
    GTEST_SKIP() << "mkimage not found at configure time";
#else
    const auto k = kernel();
    char dir[] = "/tmp/uimage-test-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string payload = std::string(dir) + "/payload", image = std::string(dir) + "/uImage";
    auto gz = gzip(k);
    std::ofstream(payload, std::ios::binary)
        .write(reinterpret_cast<const char *>(gz.data()), static_cast<std::streamsize>(gz.size()));
    std::string cmd = std::string(OVRIN_MKIMAGE) +
                      " -A arm -T kernel -C gzip -a 0x8000 -e 0x8000 -n 'mkimage made' -d " + payload + " " + image +
                      " >/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    auto file = read_file(image);
    std::remove(payload.c_str());
    std::remove(image.c_str());
    rmdir(dir);
    ASSERT_TRUE(boot(file)) << err;
    EXPECT_EQ(info.uimage_name, "mkimage made");
    EXPECT_EQ(info.entry, 0x8000u);
    EXPECT_EQ(ram(0x8000, k.size()), k);
#endif
}

TEST_F(UImageTest, BadImagesAreRefusedWithTheirReasonAndNothingIsLoaded)
{
    const auto k = kernel();
    const auto good = wrap(gzip(k));
    auto with = [&](std::function<void(std::vector<uint8_t> &)> edit) {
        auto f = good;
        edit(f);
        return f;
    };
    auto header = [&](std::function<void(Header &)> edit, std::vector<uint8_t> data) {
        Header h;
        edit(h);
        return wrap(data, h);
    };
    auto corrupt_gzip = gzip(k);
    corrupt_gzip[corrupt_gzip.size() / 2] ^= 0xff;
    auto short_gzip = gzip(k);
    short_gzip.resize(short_gzip.size() - 20);
    std::vector<uint8_t> big(20u << 20, 0);
    auto damaged_tree = tree("damaged");
    damaged_tree.resize(30);
    struct Case {
        const char *what;
        std::vector<uint8_t> file;
        const char *message;
    } cases[] = {
        {"a raw Image", k, "uImage: bad magic 0x"},
        {"an empty file", {}, "the kernel file is empty"},
        {"a three-byte file", {0x27, 0x05, 0x19}, "uImage: bad magic (file too short), expected 0x27051956"},
        {"a byte-swapped magic", with([](auto &f) {
             std::swap(f[0], f[3]);
             std::swap(f[1], f[2]);
         }),
         "uImage: bad magic 0x56190527, expected 0x27051956"},
        {"a cut header", std::vector<uint8_t>(good.begin(), good.begin() + 40),
         "uImage: the file is shorter than its 64-byte header"},
        {"a changed name", with([](auto &f) { f[40] ^= 1; }), "uImage: bad header CRC 0x"},
        {"a changed load address", with([](auto &f) { f[18] = 0x10; }), "uImage: bad header CRC 0x"},
        {"a changed data byte", with([](auto &f) { f[100] ^= 0x40; }), "uImage: bad data CRC 0x"},
        {"cut data", std::vector<uint8_t>(good.begin(), good.end() - 1), "data bytes, the file holds"},
        {"another architecture", header([](Header &h) { h.arch = 5; }, gzip(k)),
         "uImage: unsupported architecture 5, expected ARM (2)"},
        {"another operating system", header([](Header &h) { h.os = 1; }, gzip(k)),
         "uImage: unsupported operating-system type 1, expected 5"},
        {"a ramdisk image", header([](Header &h) { h.type = 3; }, gzip(k)),
         "uImage: unsupported image type 3, expected a kernel image (2)"},
        {"bzip2", header([](Header &h) { h.comp = sim::uimage_comp_bzip2; }, gzip(k)),
         "uImage: unsupported compression bzip2 (2)"},
        {"zstd", header([](Header &h) { h.comp = sim::uimage_comp_zstd; }, gzip(k)),
         "uImage: unsupported compression zstd (6)"},
        {"an unknown compression", header([](Header &h) { h.comp = 42; }, gzip(k)),
         "uImage: unsupported compression unknown (42)"},
        {"gzip data marked lzma", header([](Header &h) { h.comp = sim::uimage_comp_lzma; }, gzip(k)),
         "uImage: cannot decompress the lzma data"},
        {"corrupt gzip data with a right CRC", wrap(corrupt_gzip), "uImage: cannot decompress the gzip data"},
        {"gzip data cut short with a right CRC", wrap(short_gzip),
         "uImage: cannot decompress the gzip data: it ends early"},
        {"a load address outside RAM", header([](Header &h) { h.load = 0x40000000; }, gzip(k)),
         "uImage: the kernel does not fit in RAM: its load address 0x40000000 is outside RAM"},
        {"a kernel larger than RAM", wrap(gzip(big)),
         "uImage: the kernel does not fit in RAM: more than 16744448 bytes from its load address 0x00008000"},
        {"an lzma kernel larger than RAM",
         header([](Header &h) { h.comp = sim::uimage_comp_lzma; }, xz_encode(big, true)),
         "uImage: the kernel does not fit in RAM: more than 16744448"},
        {"a kernel one byte larger than the RAM left",
         header([](Header &h) { h.load = (16u << 20) - 0x100; }, gzip(kernel(0x101))),
         "uImage: the kernel does not fit in RAM: more than 256 bytes"},
        {"an appended tree that is damaged", wrap(cat(gzip(k), damaged_tree)),
         "uImage: the device tree appended to the kernel is not valid"},
    };
    for (const auto &c : cases) {
        make(sim::BoardKind::kirkwood, 16u << 20);
        EXPECT_FALSE(boot(c.file)) << c.what;
        EXPECT_NE(err.find(c.message), std::string::npos) << c.what << ": " << err;
        EXPECT_EQ(ram(0x8000, 0x1000), std::vector<uint8_t>(0x1000, 0)) << c.what << ": nothing was loaded";
    }
}

// Without --uimage a raw Image still boots, and a file with the magic is
// still checked as a uImage.
TEST_F(UImageTest, TheMagicChoosesTheUImagePathWithoutTheOption)
{
    const auto k = kernel(0x1000);
    ASSERT_TRUE(boot(k, false)) << err;
    EXPECT_FALSE(info.uimage);
    EXPECT_EQ(ram(0x8000, k.size()), k);
    make();
    auto bad = wrap(gzip(k));
    bad[70] ^= 1;
    EXPECT_FALSE(boot(bad, false));
    EXPECT_NE(err.find("uImage: bad data CRC"), std::string::npos) << err;
}

} // namespace
