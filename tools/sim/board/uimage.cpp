// The legacy boot-loader image: header checks, data CRC and decompression
// with Debian's zlib and liblzma.
#include "uimage.h"

extern "C" {
#include <libfdt.h>
}
#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace sim {

namespace {

constexpr size_t chunk = 256 * 1024;

uint32_t be32(const uint8_t *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

std::string hex(uint32_t v)
{
    char b[16];
    std::snprintf(b, sizeof b, "0x%08x", v);
    return b;
}

std::string too_big(uint32_t load, uint64_t room)
{
    return "uImage: the kernel does not fit in RAM: more than " + std::to_string(room) +
           " bytes from its load address " + hex(load);
}

// Inflates one gzip member; `rest` is what follows it.
bool gunzip(const uint8_t *in, size_t len, uint64_t room, uint32_t load, std::vector<uint8_t> &out, size_t &rest,
            std::string &err)
{
    z_stream s{};
    if (inflateInit2(&s, 16 + MAX_WBITS) != Z_OK) {
        err = "uImage: cannot start the gzip decompressor";
        return false;
    }
    s.next_in = const_cast<Bytef *>(in);
    s.avail_in = static_cast<uInt>(len);
    int rc = Z_OK;
    while (rc == Z_OK) {
        size_t have = out.size();
        if (have >= room) {
            // Full: one more byte to come means it does not fit.
            uint8_t probe;
            s.next_out = &probe;
            s.avail_out = 1;
            rc = inflate(&s, Z_NO_FLUSH);
            if (s.avail_out == 0) {
                inflateEnd(&s);
                err = too_big(load, room);
                return false;
            }
            break;
        }
        size_t want = static_cast<size_t>(std::min<uint64_t>(chunk, room - have));
        out.resize(have + want);
        s.next_out = out.data() + have;
        s.avail_out = static_cast<uInt>(want);
        rc = inflate(&s, Z_NO_FLUSH);
        out.resize(have + want - s.avail_out);
        if (rc == Z_BUF_ERROR && s.avail_in == 0)
            break;
    }
    std::string msg = s.msg ? s.msg : "";
    rest = s.avail_in;
    inflateEnd(&s);
    if (rc == Z_STREAM_END)
        return true;
    err = "uImage: cannot decompress the gzip data: " + (rc == Z_BUF_ERROR || (rc == Z_OK && s.avail_in == 0)
                                                             ? std::string("it ends early")
                                                         : msg.empty() ? "error " + std::to_string(rc)
                                                                       : msg);
    return false;
}

// Decodes an lzma ("alone") stream, or an xz stream when the data carries
// the xz magic.
bool unlzma(const uint8_t *in, size_t len, uint64_t room, uint32_t load, std::vector<uint8_t> &out, size_t &rest,
            std::string &err)
{
    static const uint8_t xz_magic[6] = {0xfd, '7', 'z', 'X', 'Z', 0};
    bool xz = len >= sizeof xz_magic && std::memcmp(in, xz_magic, sizeof xz_magic) == 0;
    const char *kind = xz ? "xz" : "lzma";
    lzma_stream s = LZMA_STREAM_INIT;
    lzma_ret rc = xz ? lzma_stream_decoder(&s, UINT64_MAX, 0) : lzma_alone_decoder(&s, UINT64_MAX);
    if (rc != LZMA_OK) {
        err = std::string("uImage: cannot start the ") + kind + " decompressor";
        return false;
    }
    s.next_in = in;
    s.avail_in = len;
    for (;;) {
        size_t have = out.size();
        if (have >= room) {
            uint8_t probe;
            s.next_out = &probe;
            s.avail_out = 1;
            rc = lzma_code(&s, LZMA_FINISH);
            if (s.avail_out == 0) {
                lzma_end(&s);
                err = too_big(load, room);
                return false;
            }
            break;
        }
        size_t want = static_cast<size_t>(std::min<uint64_t>(chunk, room - have));
        out.resize(have + want);
        s.next_out = out.data() + have;
        s.avail_out = want;
        rc = lzma_code(&s, LZMA_FINISH);
        out.resize(have + want - s.avail_out);
        if (rc != LZMA_OK)
            break;
    }
    rest = s.avail_in;
    lzma_end(&s);
    if (rc == LZMA_STREAM_END)
        return true;
    const char *why = rc == LZMA_BUF_ERROR       ? "it ends early"
                      : rc == LZMA_FORMAT_ERROR  ? "not in its format"
                      : rc == LZMA_OPTIONS_ERROR ? "unsupported options"
                      : rc == LZMA_MEM_ERROR     ? "out of memory"
                                                 : "corrupt data";
    err = std::string("uImage: cannot decompress the ") + kind + " data: " + why;
    return false;
}

} // namespace

bool is_uimage(const std::vector<uint8_t> &file)
{
    return file.size() >= 4 && be32(file.data()) == uimage_magic;
}

const char *uimage_comp_name(uint8_t comp)
{
    switch (comp) {
    case uimage_comp_none:
        return "none";
    case uimage_comp_gzip:
        return "gzip";
    case uimage_comp_bzip2:
        return "bzip2";
    case uimage_comp_lzma:
        return "lzma";
    case uimage_comp_lzo:
        return "lzo";
    case uimage_comp_lz4:
        return "lz4";
    case uimage_comp_zstd:
        return "zstd";
    }
    return "unknown";
}

bool unpack_uimage(const std::vector<uint8_t> &file, uint32_t ram_base, uint64_t ram_size, UImage &out,
                   std::string &err)
{
    out = UImage{};
    if (file.size() < 4 || be32(file.data()) != uimage_magic) {
        err = "uImage: bad magic " + (file.size() >= 4 ? hex(be32(file.data())) : std::string("(file too short)")) +
              ", expected " + hex(uimage_magic);
        return false;
    }
    if (file.size() < uimage_header_size) {
        err = "uImage: the file is shorter than its 64-byte header";
        return false;
    }
    const uint8_t *h = file.data();
    uint8_t header[uimage_header_size];
    std::memcpy(header, h, sizeof header);
    std::memset(header + 4, 0, 4);
    uint32_t hcrc = be32(h + 4), hcrc_now = static_cast<uint32_t>(crc32(0, header, sizeof header));
    if (hcrc != hcrc_now) {
        err = "uImage: bad header CRC " + hex(hcrc) + ", computed " + hex(hcrc_now);
        return false;
    }
    uint32_t size = be32(h + 12);
    if (size > file.size() - uimage_header_size) {
        err = "uImage: the header promises " + std::to_string(size) + " data bytes, the file holds " +
              std::to_string(file.size() - uimage_header_size);
        return false;
    }
    const uint8_t *data = h + uimage_header_size;
    uint32_t dcrc = be32(h + 24), dcrc_now = static_cast<uint32_t>(crc32(0, data, size));
    if (dcrc != dcrc_now) {
        err = "uImage: bad data CRC " + hex(dcrc) + ", computed " + hex(dcrc_now);
        return false;
    }
    uint8_t os = h[28], arch = h[29], type = h[30], comp = h[31];
    if (arch != uimage_arch_arm) {
        err = "uImage: unsupported architecture " + std::to_string(arch) + ", expected ARM (2)";
        return false;
    }
    if (os != uimage_os_kernel) {
        err = "uImage: unsupported operating-system type " + std::to_string(os) + ", expected 5";
        return false;
    }
    if (type != uimage_type_kernel) {
        err = "uImage: unsupported image type " + std::to_string(type) + ", expected a kernel image (2)";
        return false;
    }
    if (comp != uimage_comp_none && comp != uimage_comp_gzip && comp != uimage_comp_lzma) {
        err = std::string("uImage: unsupported compression ") + uimage_comp_name(comp) + " (" + std::to_string(comp) +
              "); gzip, lzma, xz and none are supported";
        return false;
    }
    out.load = be32(h + 16);
    out.entry = be32(h + 20);
    out.comp = comp;
    out.data_size = size;
    out.name.assign(reinterpret_cast<const char *>(h + 32), strnlen(reinterpret_cast<const char *>(h + 32), 32));
    if (out.load < ram_base || uint64_t(out.load - ram_base) >= ram_size) {
        err = "uImage: the kernel does not fit in RAM: its load address " + hex(out.load) + " is outside RAM";
        return false;
    }
    uint64_t room = ram_size - (out.load - ram_base);

    size_t rest = 0;
    if (comp == uimage_comp_none) {
        if (size > room) {
            err = too_big(out.load, room);
            return false;
        }
        out.kernel.assign(data, data + size);
    } else if (comp == uimage_comp_gzip) {
        if (!gunzip(data, size, room, out.load, out.kernel, rest, err))
            return false;
    } else if (!unlzma(data, size, room, out.load, out.kernel, rest, err)) {
        return false;
    }
    if (rest >= 4 && be32(data + size - rest) == FDT_MAGIC) {
        std::vector<uint8_t> dtb(data + size - rest, data + size);
        if (dtb.size() < sizeof(fdt_header) || fdt_check_header(dtb.data()) != 0 ||
            fdt_totalsize(dtb.data()) > dtb.size()) {
            err = "uImage: the device tree appended to the kernel is not valid";
            return false;
        }
        dtb.resize(fdt_totalsize(dtb.data()));
        out.appended_dtb = std::move(dtb);
    }
    return true;
}

} // namespace sim
