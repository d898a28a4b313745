// The boot loader: kernel, DTB or ATAG list, initrd, entry registers.
#include "loader.h"
#include "uimage.h"

extern "C" {
#include <libfdt.h>
}

#include <algorithm>
#include <cstring>

namespace sim {

namespace {

constexpr uint32_t page_offset = 0xc0000000;
constexpr uint32_t mib = 0x100000;

uint32_t le32(const std::vector<uint8_t> &b, size_t off)
{
    return uint32_t(b[off]) | uint32_t(b[off + 1]) << 8 | uint32_t(b[off + 2]) << 16 | uint32_t(b[off + 3]) << 24;
}
uint16_t le16(const std::vector<uint8_t> &b, size_t off)
{
    return uint16_t(b[off] | b[off + 1] << 8);
}

bool is_elf(const std::vector<uint8_t> &k)
{
    return k.size() >= 52 && k[0] == 0x7f && k[1] == 'E' && k[2] == 'L' && k[3] == 'F';
}

uint32_t to_phys(uint32_t va, uint32_t ram_base)
{
    return va >= page_offset ? va - page_offset + ram_base : va;
}

bool load_elf(Machine &m, const std::vector<uint8_t> &k, BootInfo &info, std::string &err)
{
    if (k[4] != 1 || k[5] != 1) {
        err = "the kernel ELF file is not 32-bit little-endian";
        return false;
    }
    uint32_t phoff = le32(k, 28);
    uint16_t phentsize = le16(k, 42), phnum = le16(k, 44);
    if (phentsize < 32 || uint64_t(phoff) + uint64_t(phnum) * phentsize > k.size()) {
        err = "the kernel ELF file has a damaged program header table";
        return false;
    }
    uint32_t lo = 0xffffffff, hi = 0;
    for (unsigned i = 0; i < phnum; i++) {
        size_t ph = phoff + size_t(i) * phentsize;
        if (le32(k, ph) != 1) // PT_LOAD
            continue;
        uint32_t off = le32(k, ph + 4), va = le32(k, ph + 8), filesz = le32(k, ph + 16), memsz = le32(k, ph + 20);
        if (filesz > memsz || uint64_t(off) + filesz > k.size()) {
            err = "the kernel ELF file has a segment outside the file";
            return false;
        }
        uint32_t pa = to_phys(va, m.ram_base());
        // Checked before the segment is built: a damaged size must not make
        // the simulator allocate gigabytes only to refuse them.
        if (pa < m.ram_base() || uint64_t(pa - m.ram_base()) + memsz > m.ram_size()) {
            char buf[96];
            std::snprintf(buf, sizeof buf, "an ELF segment at 0x%08x (+0x%x) does not fit in RAM", pa, memsz);
            err = buf;
            return false;
        }
        std::vector<uint8_t> seg(memsz, 0);
        std::memcpy(seg.data(), k.data() + off, filesz);
        m.load(pa, seg.data(), seg.size());
        lo = std::min(lo, pa);
        hi = std::max(hi, pa + memsz);
    }
    if (lo > hi) {
        err = "the kernel ELF file has nothing to load";
        return false;
    }
    info.elf = true;
    info.kernel_start = lo;
    info.kernel_end = hi;
    info.entry = to_phys(le32(k, 24), m.ram_base());
    return true;
}

bool overlaps(uint32_t a, uint32_t alen, uint32_t b, uint32_t blen)
{
    return uint64_t(a) < uint64_t(b) + blen && uint64_t(b) < uint64_t(a) + alen;
}

std::string fdt_message(const char *what, int code)
{
    return std::string(what) + ": " + fdt_strerror(code);
}

} // namespace

std::vector<uint32_t> build_atags(uint32_t ram_base, uint64_t ram_size, const std::optional<std::string> &cmdline,
                                  uint32_t initrd_start, uint32_t initrd_size)
{
    std::vector<uint32_t> t;
    // core: flags 0 (root read-write), page size, root device 0
    t.insert(t.end(), {5, 0x54410001, 0, 4096, 0});
    t.insert(t.end(), {4, 0x54410002, static_cast<uint32_t>(ram_size), ram_base});
    if (cmdline) {
        std::string s = cmdline->substr(0, 1023);
        size_t words = (s.size() + 1 + 3) / 4;
        std::vector<uint32_t> text(words, 0);
        std::memcpy(text.data(), s.data(), s.size());
        t.push_back(static_cast<uint32_t>(2 + words));
        t.push_back(0x54410009);
        t.insert(t.end(), text.begin(), text.end());
    }
    if (initrd_size)
        t.insert(t.end(), {4, 0x54420005, initrd_start, initrd_size});
    t.insert(t.end(), {0, 0});
    return t;
}

bool fixup_dtb(std::vector<uint8_t> &dtb, uint32_t ram_base, uint64_t ram_size, const BootConfig &cfg,
               uint32_t initrd_start, uint32_t initrd_end, std::string &err)
{
    if (dtb.size() < sizeof(fdt_header) || fdt_check_header(dtb.data()) != 0) {
        err = "the device tree blob is not valid";
        return false;
    }
    size_t extra = 4096 + (cfg.bootargs ? cfg.bootargs->size() : 0) + (cfg.stdout_path ? cfg.stdout_path->size() : 0) +
                   (cfg.rng_seed ? cfg.rng_seed->size() : 0);
    std::vector<uint8_t> out(fdt_totalsize(dtb.data()) + extra);
    int rc = fdt_open_into(dtb.data(), out.data(), static_cast<int>(out.size()));
    if (rc) {
        err = fdt_message("cannot open the device tree", rc);
        return false;
    }
    void *fdt = out.data();

    int ac = fdt_address_cells(fdt, 0), sc = fdt_size_cells(fdt, 0);
    if (ac < 1 || ac > 2 || sc < 1 || sc > 2) {
        err = "the device tree root has unsupported #address-cells/#size-cells";
        return false;
    }
    int mem = fdt_node_offset_by_prop_value(fdt, -1, "device_type", "memory", sizeof "memory");
    if (mem < 0) {
        char name[32];
        std::snprintf(name, sizeof name, "memory@%x", ram_base);
        mem = fdt_add_subnode(fdt, 0, name);
        if (mem < 0 || (rc = fdt_setprop_string(fdt, mem, "device_type", "memory")) != 0) {
            err = fdt_message("cannot add a memory node", mem < 0 ? mem : rc);
            return false;
        }
    }
    std::vector<fdt32_t> reg;
    if (ac == 2)
        reg.push_back(cpu_to_fdt32(0));
    reg.push_back(cpu_to_fdt32(ram_base));
    if (sc == 2)
        reg.push_back(cpu_to_fdt32(static_cast<uint32_t>(ram_size >> 32)));
    reg.push_back(cpu_to_fdt32(static_cast<uint32_t>(ram_size)));
    if ((rc = fdt_setprop(fdt, mem, "reg", reg.data(), static_cast<int>(reg.size() * 4))) != 0) {
        err = fdt_message("cannot set the memory node", rc);
        return false;
    }

    int chosen = fdt_path_offset(fdt, "/chosen");
    if (chosen < 0)
        chosen = fdt_add_subnode(fdt, 0, "chosen");
    if (chosen < 0) {
        err = fdt_message("cannot add /chosen", chosen);
        return false;
    }
    if (cfg.bootargs && (rc = fdt_setprop_string(fdt, chosen, "bootargs", cfg.bootargs->c_str())) != 0) {
        err = fdt_message("cannot set bootargs", rc);
        return false;
    }
    if (cfg.stdout_path && (rc = fdt_setprop_string(fdt, chosen, "stdout-path", cfg.stdout_path->c_str())) != 0) {
        err = fdt_message("cannot set stdout-path", rc);
        return false;
    }
    if (cfg.rng_seed && (rc = fdt_setprop(fdt, chosen, "rng-seed", cfg.rng_seed->data(),
                                          static_cast<int>(cfg.rng_seed->size()))) != 0) {
        err = fdt_message("cannot set rng-seed", rc);
        return false;
    }
    if (initrd_end > initrd_start) {
        if ((rc = fdt_setprop_u32(fdt, chosen, "ovrin,initrd-start", initrd_start)) != 0 ||
            (rc = fdt_setprop_u32(fdt, chosen, "ovrin,initrd-end", initrd_end)) != 0) {
            err = fdt_message("cannot set the initrd properties", rc);
            return false;
        }
    } else {
        // A tree handed in with stale initrd properties must not point the
        // kernel at whatever lies there now.
        fdt_delprop(fdt, chosen, "ovrin,initrd-start");
        fdt_delprop(fdt, chosen, "ovrin,initrd-end");
    }
    fdt_pack(fdt);
    out.resize(fdt_totalsize(fdt));
    dtb = std::move(out);
    return true;
}

bool prepare_boot(Machine &m, const BootConfig &cfg, BootInfo &info, std::string &err)
{
    info = BootInfo{};
    const uint32_t ram = m.ram_base();
    const uint64_t ram_size = m.ram_size();

    if (cfg.kernel.empty()) {
        err = "the kernel file is empty";
        return false;
    }
    // A device tree appended to a uImage's kernel is the board's tree: it
    // takes the place of the one the loader would pass.
    std::optional<std::vector<uint8_t>> appended_dtb;
    if (cfg.uimage_only || is_uimage(cfg.kernel)) {
        UImage u;
        if (!unpack_uimage(cfg.kernel, ram, ram_size, u, err))
            return false;
        info.kernel_start = u.load;
        info.kernel_end = static_cast<uint32_t>(u.load + u.kernel.size());
        if (!m.load(info.kernel_start, u.kernel.data(), u.kernel.size())) {
            err = "the kernel Image does not fit in RAM";
            return false;
        }
        info.entry = u.entry;
        info.uimage = true;
        info.uimage_comp = u.comp;
        info.uimage_name = u.name;
        info.uimage_data_size = static_cast<uint32_t>(u.data_size);
        if (u.appended_dtb) {
            info.appended_dtb = true;
            appended_dtb = std::move(u.appended_dtb);
        }
    } else if (is_elf(cfg.kernel)) {
        if (!load_elf(m, cfg.kernel, info, err))
            return false;
    } else {
        info.kernel_start = ram + image_offset;
        info.kernel_end = static_cast<uint32_t>(info.kernel_start + cfg.kernel.size());
        if (!m.load(info.kernel_start, cfg.kernel.data(), cfg.kernel.size())) {
            err = "the kernel Image does not fit in RAM";
            return false;
        }
        info.entry = info.kernel_start;
    }

    const BoardSpec &spec = m.spec();
    info.r1 = cfg.r1 ? *cfg.r1 : spec.machine_nr;
    const std::optional<std::vector<uint8_t>> &tree = appended_dtb ? appended_dtb : cfg.dtb;
    bool dt = tree.has_value() || spec.boot == BootProtocol::device_tree;
    if (dt && !tree && !cfg.no_boot_data) {
        err = "this board boots with a device tree and none was given";
        return false;
    }
    uint32_t lowmem_top = static_cast<uint32_t>(ram + std::min<uint64_t>(ram_size, 128u * mib));

    // Boot data size first: the initrd goes below it.
    std::vector<uint8_t> data;
    uint32_t initrd_size = cfg.initrd ? static_cast<uint32_t>(cfg.initrd->size()) : 0;
    uint32_t initrd_start = 0;
    auto place_initrd = [&](uint32_t below) -> bool {
        if (!initrd_size)
            return true;
        if (cfg.initrd_addr) {
            initrd_start = *cfg.initrd_addr;
        } else {
            if (below < ram + initrd_size) {
                err = "the initrd does not fit in RAM";
                return false;
            }
            initrd_start = (below - initrd_size) & ~0xfffu;
        }
        if (overlaps(initrd_start, initrd_size, info.kernel_start, info.kernel_end - info.kernel_start) ||
            overlaps(initrd_start, initrd_size, ram + 0x4000, 0x4000)) {
            err = "the initrd would overlap the kernel or its first page table";
            return false;
        }
        if (!m.load(initrd_start, cfg.initrd->data(), initrd_size)) {
            err = "the initrd does not fit in RAM";
            return false;
        }
        return true;
    };

    if (cfg.no_boot_data) {
        if (!place_initrd(lowmem_top - mib))
            return false;
        info.initrd_start = initrd_start;
        info.initrd_end = initrd_start + initrd_size;
        info.r2 = cfg.r2 ? *cfg.r2 : 0;
        return true;
    }
    if (dt) {
        // The DTB's final size does not depend on the initrd's address.
        std::vector<uint8_t> probe = *tree;
        if (!fixup_dtb(probe, ram, ram_size, cfg, initrd_size ? 0x1000 : 0, initrd_size ? 0x1000 + initrd_size : 0,
                       err))
            return false;
        uint32_t size = static_cast<uint32_t>(probe.size());
        uint32_t at = cfg.dtb_addr ? *cfg.dtb_addr : ((lowmem_top - size) & ~(mib - 1));
        if (!place_initrd(at))
            return false;
        data = *tree;
        if (!fixup_dtb(data, ram, ram_size, cfg, initrd_start, initrd_start + initrd_size, err))
            return false;
        info.data_addr = at;
        info.data_size = static_cast<uint32_t>(data.size());
    } else {
        if (!place_initrd(lowmem_top - mib))
            return false;
        std::vector<uint32_t> tags = build_atags(ram, ram_size, cfg.bootargs, initrd_start, initrd_size);
        data.resize(tags.size() * 4);
        std::memcpy(data.data(), tags.data(), data.size());
        info.atags = true;
        info.data_addr = cfg.dtb_addr ? *cfg.dtb_addr : ram + atag_offset;
        info.data_size = static_cast<uint32_t>(data.size());
    }
    if (overlaps(info.data_addr, info.data_size, info.kernel_start, info.kernel_end - info.kernel_start)) {
        err = "the boot data would overlap the kernel";
        return false;
    }
    if (initrd_size && overlaps(info.data_addr, info.data_size, initrd_start, initrd_size)) {
        err = "the boot data would overlap the initrd";
        return false;
    }
    if (!m.load(info.data_addr, data.data(), data.size())) {
        err = "the boot data does not fit in RAM at the given address";
        return false;
    }
    info.initrd_start = initrd_start;
    info.initrd_end = initrd_start + initrd_size;
    info.r0 = 0;
    info.r2 = cfg.r2 ? *cfg.r2 : info.data_addr;
    return true;
}

void enter_kernel(Cpu &cpu, const BootInfo &info)
{
    cpu.reset();
    cpu.set_cpsr(0xd3); // SVC, IRQ and FIQ masked, ARM state
    cpu.set_reg(0, info.r0);
    cpu.set_reg(1, info.r1);
    cpu.set_reg(2, info.r2);
    cpu.set_reg(15, info.entry);
}

} // namespace sim
