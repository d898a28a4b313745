// Builds small ELF32 images in memory for the build helpers' tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ovrin::test {

class ElfBuilder {
public:
    struct Sec {
        std::string name;
        uint32_t type, flags, addr;
        std::vector<uint8_t> data;
        uint32_t link = 0, info = 0, align = 0, entsize = 0, nobits_size = 0;
    };
    // A link field that names the symbol table, whatever its index.
    static constexpr uint32_t SYMTAB_LINK = 0xffffffff;
    struct Sym {
        std::string name;
        uint32_t value;
        uint16_t shndx;
        uint8_t info;
    };

    // Adds a section with contents; returns its index (1-based, 0 is null).
    uint16_t section(const std::string &name, uint32_t flags, uint32_t addr, const std::vector<uint32_t> &words)
    {
        std::vector<uint8_t> d;
        for (uint32_t w : words)
            for (int i = 0; i < 4; i++)
                d.push_back(uint8_t(w >> (8 * i)));
        secs_.push_back({name, 1, flags, addr, d, 0, 0, 4, 0, 0});
        return uint16_t(secs_.size());
    }
    // info: binding << 4 | type; a global function by default.
    void symbol(const std::string &name, uint32_t value, uint16_t shndx, uint8_t info = 0x12)
    {
        syms_.push_back({name, value, shndx, info});
    }
    // A section of raw bytes.
    uint16_t bytes_section(const std::string &name, uint32_t flags, uint32_t addr, const std::vector<uint8_t> &data)
    {
        secs_.push_back({name, 1, flags, addr, data, 0, 0, 4, 0, 0});
        return uint16_t(secs_.size());
    }

    // Any section: its type, flags, contents and header fields.
    uint16_t raw_section(const std::string &name, uint32_t type, uint32_t flags, const std::vector<uint8_t> &data,
                         uint32_t link = 0, uint32_t info = 0, uint32_t align = 4, uint32_t entsize = 0)
    {
        secs_.push_back({name, type, flags, 0, data, link, info, align, entsize, 0});
        return uint16_t(secs_.size());
    }
    // A section without contents in the file.
    uint16_t nobits(const std::string &name, uint32_t flags, uint32_t size, uint32_t align = 4)
    {
        secs_.push_back({name, 8, flags, 0, {}, 0, 0, align, 0, size});
        return uint16_t(secs_.size());
    }
    // The file's type (ET_EXEC 2 by default; ET_REL 1 for a module).
    void set_type(uint16_t type)
    {
        type_ = type;
    }

    std::vector<uint8_t> build() const
    {
        // Layout: header, section contents, .symtab, .strtab, .shstrtab, section headers.
        std::vector<uint8_t> out(52, 0);
        auto put32 = [](std::vector<uint8_t> &b, size_t off, uint32_t v) {
            for (int i = 0; i < 4; i++)
                b[off + i] = uint8_t(v >> (8 * i));
        };
        auto add32 = [](std::vector<uint8_t> &b, uint32_t v) {
            for (int i = 0; i < 4; i++)
                b.push_back(uint8_t(v >> (8 * i)));
        };
        std::vector<Sec> all = secs_;
        std::vector<uint8_t> strtab{0}, symtab(16, 0), shstr{0};
        for (const auto &s : syms_) {
            add32(symtab, uint32_t(strtab.size()));
            add32(symtab, s.value);
            add32(symtab, 0);
            symtab.push_back(s.info);
            symtab.push_back(0);
            symtab.push_back(uint8_t(s.shndx));
            symtab.push_back(uint8_t(s.shndx >> 8));
            strtab.insert(strtab.end(), s.name.begin(), s.name.end());
            strtab.push_back(0);
        }
        uint16_t symidx = uint16_t(all.size() + 1);
        all.push_back({".symtab", 2, 0, 0, symtab, 0, 0, 4, 16, 0});
        all.push_back({".strtab", 3, 0, 0, strtab, 0, 0, 1, 0, 0});
        all.push_back({".shstrtab", 3, 0, 0, {}, 0, 0, 1, 0, 0});
        std::vector<uint32_t> name_off;
        for (auto &s : all) {
            name_off.push_back(uint32_t(shstr.size()));
            shstr.insert(shstr.end(), s.name.begin(), s.name.end());
            shstr.push_back(0);
        }
        all.back().data = shstr;
        std::vector<uint32_t> offs;
        for (auto &s : all) {
            while (out.size() % 4)
                out.push_back(0);
            offs.push_back(uint32_t(out.size()));
            out.insert(out.end(), s.data.begin(), s.data.end());
        }
        while (out.size() % 4)
            out.push_back(0);
        uint32_t shoff = uint32_t(out.size());
        out.resize(out.size() + 40, 0); // null section header
        for (size_t i = 0; i < all.size(); i++) {
            size_t h = out.size();
            out.resize(h + 40, 0);
            put32(out, h, name_off[i]);
            put32(out, h + 4, all[i].type);
            put32(out, h + 8, all[i].flags);
            put32(out, h + 12, all[i].addr);
            put32(out, h + 16, offs[i]);
            put32(out, h + 20, all[i].type == 8 ? all[i].nobits_size : uint32_t(all[i].data.size()));
            uint32_t link = all[i].link == SYMTAB_LINK ? symidx : all[i].link;
            put32(out, h + 24, all[i].type == 2 ? symidx + 1u : link);
            put32(out, h + 28, all[i].info);
            put32(out, h + 32, all[i].align);
            put32(out, h + 36, all[i].type == 2 ? 16 : all[i].entsize);
        }
        out[0] = 0x7f;
        out[1] = 'E';
        out[2] = 'L';
        out[3] = 'F';
        out[4] = 1;
        out[5] = 1;
        out[6] = 1;
        out[16] = uint8_t(type_);
        out[18] = 40;
        put32(out, 20, 1);
        put32(out, 24, secs_.empty() ? 0 : secs_[0].addr);
        put32(out, 32, shoff);
        out[40] = 52;
        out[46] = 40;
        uint16_t shnum = uint16_t(all.size() + 1);
        out[48] = uint8_t(shnum);
        out[49] = uint8_t(shnum >> 8);
        uint16_t shstrndx = uint16_t(all.size());
        out[50] = uint8_t(shstrndx);
        out[51] = uint8_t(shstrndx >> 8);
        return out;
    }

private:
    uint16_t type_ = 2;
    std::vector<Sec> secs_;
    std::vector<Sym> syms_;
};

} // namespace ovrin::test
