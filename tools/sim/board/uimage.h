// The legacy boot-loader image ("uImage") as the boards' loader takes it: a
// 64-byte big-endian header (magic, header CRC, time, data size, load
// address, entry point, data CRC, operating system, architecture, image
// type, compression, name) and the data, a kernel image compressed with
// gzip or lzma (an xz stream under the lzma type is taken too) or stored
// as it is.
//
// The loader checks, in this order, the magic, the header CRC, the data
// size against the file, the data CRC, the architecture (ARM), the
// operating-system type (the one the boards' loader starts kernels of, 5),
// the image type (kernel), the compression and the load address, then
// decompresses the kernel to the load address: nothing is placed in RAM
// unless every check passed and the whole kernel fits.
//
// A compressed kernel may be followed, inside the data, by a flattened
// device tree: the boards that cannot pass one append it to the kernel
// they load.  Bytes after the compressed stream that are not a device
// tree are ignored, as the boards' loader ignores them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

constexpr uint32_t uimage_magic = 0x27051956;
constexpr size_t uimage_header_size = 64;

// Header values (one byte each in the header).
enum UImageValue : uint8_t {
    uimage_os_kernel = 5, // the operating-system type the boards' loader boots
    uimage_arch_arm = 2,
    uimage_type_kernel = 2,
    uimage_comp_none = 0,
    uimage_comp_gzip = 1,
    uimage_comp_bzip2 = 2,
    uimage_comp_lzma = 3,
    uimage_comp_lzo = 4,
    uimage_comp_lz4 = 5,
    uimage_comp_zstd = 6,
};

struct UImage {
    uint32_t load = 0, entry = 0;
    uint8_t comp = 0;
    std::string name;
    size_t data_size = 0;        // the data as stored
    std::vector<uint8_t> kernel; // decompressed
    std::optional<std::vector<uint8_t>> appended_dtb;
};

// True when the file starts with the uImage magic.
bool is_uimage(const std::vector<uint8_t> &file);

// The name of a compression value ("gzip", "lzma", ... or "unknown").
const char *uimage_comp_name(uint8_t comp);

// Checks the image and decompresses its kernel for a board whose RAM is
// [ram_base, ram_base + ram_size).  False with the reason otherwise.
bool unpack_uimage(const std::vector<uint8_t> &file, uint32_t ram_base, uint64_t ram_size, UImage &out,
                   std::string &err);

} // namespace sim
