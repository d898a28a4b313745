// ovrin-badmodules: writes the module images of the loader's checks,
// built with the ELF builder: one that loads (so that each other image
// fails for the one thing it changes), and images that break one rule
// each.  The modules test program (usr/modules) loads them and expects
// each refusal.
//
//   ovrin-badmodules OUTDIR SYMBOL-VERSIONS
#include "elf_builder.h"
#include "elf32.h"
#include "export_table.h"
#include "module_finish.h"

#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

using namespace ovrin;
using ovrin::test::ElfBuilder;

namespace {

constexpr uint32_t SHF_WRITE = 1, SHF_ALLOC = 2, SHF_EXECINSTR = 4;
constexpr uint32_t SHT_PROGBITS = 1, SHT_SYMTAB = 2, SHT_RELA = 4, SHT_REL = 9;
constexpr uint32_t MOV_PC_LR = 0xe1a0f00e;

struct Recipe {
    std::string name = "bad";
    bool vermagic = true;
    std::string magic = MODULE_VERMAGIC;
    bool versions = true;
    uint32_t layout_crc_xor = 0;
    bool symbols = true;
    bool plt = true;
    bool modinfo_terminated = true;
    std::vector<std::string> tags;
    std::function<void(ElfBuilder &, uint16_t text)> extra;
};

std::vector<uint8_t> words(std::initializer_list<uint32_t> w)
{
    std::vector<uint8_t> d;
    for (uint32_t v : w)
        for (int i = 0; i < 4; i++)
            d.push_back(uint8_t(v >> (8 * i)));
    return d;
}

std::vector<uint8_t> build(const Recipe &s, uint32_t layout_crc)
{
    ElfBuilder b;
    b.set_type(1);
    uint16_t text = b.raw_section(".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, words({MOV_PC_LR, MOV_PC_LR}));
    uint16_t init = b.raw_section(".init.text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, words({MOV_PC_LR}));
    std::vector<uint8_t> record(512, 0);
    std::copy(s.name.begin(), s.name.end(), record.begin() + 12);
    b.raw_section(".gnu.linkonce.this_module", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, record);
    std::vector<uint8_t> info;
    auto tag = [&](const std::string &t) {
        info.insert(info.end(), t.begin(), t.end());
        info.push_back(0);
    };
    tag("name=" + s.name);
    if (s.vermagic)
        tag("vermagic=" + s.magic);
    for (const auto &t : s.tags)
        tag(t);
    if (!s.modinfo_terminated)
        info.pop_back();
    b.raw_section(".modinfo", SHT_PROGBITS, SHF_ALLOC, info, 0, 0, 1);
    if (s.versions) {
        std::vector<uint8_t> v = words({layout_crc ^ s.layout_crc_xor});
        std::string n = "module_layout";
        std::vector<uint8_t> field(60, 0);
        std::copy(n.begin(), n.end(), field.begin());
        v.insert(v.end(), field.begin(), field.end());
        b.raw_section("__versions", SHT_PROGBITS, SHF_ALLOC, v);
    }
    if (s.plt) {
        b.nobits(".plt", SHF_ALLOC | SHF_EXECINSTR, 1);
        b.nobits(".init.plt", SHF_ALLOC | SHF_EXECINSTR, 1);
    }
    if (s.extra)
        s.extra(b, text);
    if (s.symbols) {
        b.symbol("bad_text", 0, text);
        b.symbol("bad_init", 0, init);
    }
    auto out = b.build();
    if (!s.symbols) {
        // The builder always writes a table: make it something else.
        std::string err;
        auto e = Elf32::parse(out, err);
        uint32_t shoff = e->bytes()[32] | e->bytes()[33] << 8 | e->bytes()[34] << 16 | uint32_t(e->bytes()[35]) << 24;
        for (size_t i = 0; i < e->sections().size(); i++)
            if (e->sections()[i].type == Elf32::SHT_SYMTAB)
                out[shoff + 40 * i + 4] = SHT_PROGBITS;
    }
    return out;
}

uint32_t get32(const std::vector<uint8_t> &b, size_t off)
{
    return b[off] | b[off + 1] << 8 | b[off + 2] << 16 | uint32_t(b[off + 3]) << 24;
}

void put32(std::vector<uint8_t> &b, size_t off, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        b[off + i] = uint8_t(v >> (8 * i));
}

// Where a section's header and contents lie in a built image, and its
// index.
struct Where {
    size_t header, offset;
    uint32_t index;
};

Where section(const std::vector<uint8_t> &img, const std::string &name)
{
    std::string err;
    auto e = Elf32::parse(img, err);
    uint32_t shoff = get32(img, 32);
    for (size_t i = 0; i < e->sections().size(); i++)
        if (e->sections()[i].name == name)
            return {shoff + 40 * i, e->sections()[i].offset, uint32_t(i)};
    return {0, 0, 0};
}

// Header fields, by their offset in a section header.
constexpr size_t SH_TYPE = 4, SH_OFFSET = 16, SH_SIZE = 20, SH_LINK = 24, SH_INFO = 28;
constexpr uint32_t FAR_AWAY = 0x7ffffff0;
constexpr uint32_t R_ARM_ABS32 = 2, R_ARM_CALL = 28;

// Symbol n (1 is the first after the null one) of the image's table.
size_t symbol_at(const std::vector<uint8_t> &img, unsigned n)
{
    return section(img, ".symtab").offset + 16 * n;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: ovrin-badmodules OUTDIR SYMBOL-VERSIONS\n");
        return 2;
    }
    std::string dir = argv[1], err;
    std::ifstream vf(argv[2]);
    std::stringstream vs;
    vs << vf.rdbuf();
    std::map<std::string, SymbolVersion> versions;
    if (!vf || !parse_symbol_versions(vs.str(), versions, err) || !versions.count("module_layout")) {
        std::fprintf(stderr, "ovrin-badmodules: %s: %s\n", argv[2], err.empty() ? "no module_layout" : err.c_str());
        return 1;
    }
    uint32_t layout = versions["module_layout"].crc;

    std::map<std::string, std::vector<uint8_t>> images;
    auto make = [&](const std::string &file, const Recipe &s) { images[file] = build(s, layout); };
    Recipe good;
    make("good.ko", good);

    // Header and section table.
    images["short.ko"] = std::vector<uint8_t>(images["good.ko"].begin(), images["good.ko"].begin() + 51);
    images["notelf.ko"] = images["good.ko"];
    images["notelf.ko"][1] = 'e';
    images["exec.ko"] = images["good.ko"];
    images["exec.ko"][16] = 2;
    images["shstrndx.ko"] = images["good.ko"];
    images["shstrndx.ko"][50] = 0xff;
    {
        auto img = images["good.ko"];
        put32(img, section(img, ".text").header + 16, uint32_t(img.size() - 4)); // contents past the end
        images["section_past_end.ko"] = img;
    }
    {
        auto img = images["good.ko"];
        put32(img, section(img, ".plt").header, 0x7ffffff0); // a name far past the names
        images["section_name.ko"] = img;
    }
    {
        auto img = images["good.ko"];
        put32(img, section(img, ".strtab").header, 0x7ffffff0); // the same for a section never loaded
        images["section_name_unallocated.ko"] = img;
    }

    // What the loader reads through the symbol table and the record.
    {
        auto img = images["good.ko"];
        img[symbol_at(img, 1) + 14] = 0xf0; // section index 240, far past e_shnum
        images["symbol_section.ko"] = img;
    }
    {
        auto img = images["good.ko"];
        put32(img, symbol_at(img, 2), 0x00fffff0); // name far past the string table
        images["symbol_name.ko"] = img;
    }
    {
        Recipe s;
        s.name = std::string(60, 'x');
        make("record_name.ko", s);
    }
    {
        Recipe s;
        s.modinfo_terminated = false;
        make("modinfo_unterminated.ko", s);
    }

    // Relocations.
    {
        Recipe s;
        s.extra = [](ElfBuilder &b, uint16_t text) {
            b.raw_section(".rela.text", SHT_RELA, 0, words({0, 1u << 8 | 2, 0}), ElfBuilder::SYMTAB_LINK, text, 4, 12);
        };
        make("rela.ko", s);
    }
    {
        Recipe s;
        s.extra = [](ElfBuilder &b, uint16_t text) {
            // A call (which the PLT sizing looks at) through symbol 0xfffff0.
            b.raw_section(".rel.text", SHT_REL, 0, words({0, 0xfffff0u << 8 | 28}), ElfBuilder::SYMTAB_LINK, text, 4,
                          8);
        };
        make("reloc_symbol.ko", s);
    }
    {
        Recipe s;
        s.extra = [](ElfBuilder &b, uint16_t text) {
            // A call placed far past the end of the text.
            b.raw_section(".rel.text", SHT_REL, 0, words({0x7ffffff0, 1u << 8 | 28}), ElfBuilder::SYMTAB_LINK, text, 4,
                          8);
        };
        make("reloc_offset.ko", s);
    }

    // Recipe.
    {
        Recipe s;
        s.plt = false;
        make("no_plt.ko", s);
    }
    {
        Recipe s;
        // Big enough to wrap the module's size around 4 GiB.
        s.extra = [](ElfBuilder &b, uint16_t) { b.nobits(".bss", SHF_ALLOC | SHF_WRITE, 0xfffff000); };
        make("huge_bss.ko", s);
    }
    {
        Recipe s;
        s.extra = [](ElfBuilder &b, uint16_t) {
            b.raw_section(".data", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, words({1}), 0, 0, 3);
        };
        make("odd_alignment.ko", s);
    }
    {
        Recipe s;
        s.symbols = false;
        make("no_symbols.ko", s);
    }
    {
        Recipe s;
        s.extra = [](ElfBuilder &b, uint16_t) { b.symbol("shared_buffer", 4, 0xfff2, 0x11); };
        make("common.ko", s);
    }

    // Inactive (null) headers keep their names but not their checks: the
    // loader must not look sections up among them.  Without the module
    // information or the versions a module still loads (forced); without
    // the record or the symbol names it does not.
    const std::pair<const char *, const char *> inactive[] = {
        {".modinfo", "null_modinfo.ko"},
        {"__versions", "null_versions.ko"},
        {".gnu.linkonce.this_module", "null_record.ko"},
        {".strtab", "null_strtab.ko"},
    };
    for (const auto &[name, file] : inactive) {
        auto img = images["good.ko"];
        Where w = section(img, name);
        put32(img, w.header + SH_TYPE, 0);
        put32(img, w.header + SH_OFFSET, FAR_AWAY);
        images[file] = img;
    }

    // What the loader writes or moves after checking: the section headers
    // under the symbol table (some symbols' names are the headers'
    // addresses, rewritten after the check), a relocation of the symbol
    // table, the symbol names in the module record (moved to the init
    // area with them), and a relocation of the record's name.
    {
        auto img = images["good.ko"];
        Where sym = section(img, ".symtab");
        put32(img, sym.header + SH_OFFSET, get32(img, 32) + 12);
        put32(img, sym.header + SH_SIZE, 6 * 16);
        images["symtab_over_headers.ko"] = img;
    }
    {
        Recipe s;
        s.extra = [](ElfBuilder &b, uint16_t text) {
            b.raw_section(".rel.text", SHT_REL, 0, words({0, 1u << 8 | R_ARM_ABS32}), ElfBuilder::SYMTAB_LINK, text, 4,
                          8);
        };
        auto img = build(s, layout);
        put32(img, section(img, ".rel.text").header + SH_INFO, section(img, ".symtab").index);
        images["reloc_symtab.ko"] = img;
    }
    {
        auto img = images["good.ko"];
        put32(img, section(img, ".symtab").header + SH_LINK, section(img, ".gnu.linkonce.this_module").index);
        images["strtab_record.ko"] = img;
    }
    // A symbol table whose strings are not a string table (itself), and
    // a second symbol table (only the null symbol, the same strings).
    {
        auto img = images["good.ko"];
        Where sym = section(img, ".symtab");
        put32(img, sym.header + SH_LINK, sym.index);
        images["strtab_self.ko"] = img;
    }
    {
        Recipe s;
        s.extra = [](ElfBuilder &b, uint16_t) {
            b.raw_section(".symtab.more", SHT_SYMTAB, 0, std::vector<uint8_t>(16, 0));
        };
        make("two_symtabs.ko", s);
    }
    {
        Recipe s;
        s.extra = [](ElfBuilder &b, uint16_t text) {
            // "bad" and a '!' where its NUL was.
            b.symbol("bad_mark", '!', 0xfff1);
            b.raw_section(".rel.this_module", SHT_REL, 0, words({12 + 3, 1u << 8 | R_ARM_ABS32}),
                          ElfBuilder::SYMTAB_LINK, text, 4, 8);
        };
        auto img = build(s, layout);
        put32(img, section(img, ".rel.this_module").header + SH_INFO, section(img, ".gnu.linkonce.this_module").index);
        images["reloc_name.ko"] = img;
    }
    {
        auto img = images["good.ko"];
        put32(img, symbol_at(img, 1) + 12, 0xff000012); // section 0xff00, reserved for the processor
        images["symbol_reserved.ko"] = img;
    }

    // Sections read through their place in the image without a check of
    // it: code without contents in the file that a call relocates (the
    // veneer count reads the call), and a BUG table or a translation
    // table the file does not load (found by name, taken from the image).
    {
        Recipe s;
        s.extra = [](ElfBuilder &b, uint16_t) {
            uint16_t code = b.nobits(".text.nobits", SHF_ALLOC | SHF_EXECINSTR, 8);
            b.raw_section(".rel.text.nobits", SHT_REL, 0, words({0, 1u << 8 | R_ARM_CALL}), ElfBuilder::SYMTAB_LINK,
                          code, 4, 8);
        };
        auto img = build(s, layout);
        put32(img, section(img, ".text.nobits").header + SH_OFFSET, FAR_AWAY);
        images["reloc_nobits.ko"] = img;
    }
    const std::pair<const char *, const char *> unloaded[] = {
        {"__bug_table", "bug_table_unloaded.ko"},
        {".pv_table", "pv_table_unloaded.ko"},
    };
    for (const auto &[name, file] : unloaded) {
        Recipe s;
        s.extra = [name = name](ElfBuilder &b, uint16_t) { b.nobits(name, 0, 12); };
        auto img = build(s, layout);
        put32(img, section(img, name).header + SH_OFFSET, FAR_AWAY);
        images[file] = img;
    }

    // The edges of the checks, each image made from one that loads (with a
    // relocation of the text's last word and a one-byte section that is
    // never loaded) by patching one field to the first value the checks
    // refuse: a relocation whose four bytes start one to three bytes
    // before its section's end, a symbol name or a section name starting
    // at its table's size, the section name table at e_shnum, a
    // relocation of the symbol names, and a section whose last byte is
    // the section headers' first or whose first is their last.  The text
    // moved right up to the headers still loads.
    {
        Recipe s;
        s.extra = [](ElfBuilder &b, uint16_t text) {
            b.raw_section(".rel.text", SHT_REL, 0, words({4, 1u << 8 | R_ARM_ABS32}), ElfBuilder::SYMTAB_LINK, text, 4,
                          8);
            b.raw_section(".comment", SHT_PROGBITS, 0, {0}, 0, 0, 1);
        };
        auto img = build(s, layout);
        images["edge_good.ko"] = img;
        uint32_t shoff = get32(img, 32), shend = shoff + 40 * (img[48] | img[49] << 8);
        Where rel = section(img, ".rel.text"), text = section(img, ".text"), comment = section(img, ".comment");
        for (uint32_t before = 1; before <= 3; before++) {
            auto e = img;
            put32(e, rel.offset, 8 - before);
            images["edge_reloc_end_" + std::to_string(before) + ".ko"] = e;
        }
        auto e = img;
        put32(e, symbol_at(e, 1), get32(e, section(e, ".strtab").header + SH_SIZE));
        images["edge_symbol_name.ko"] = e;
        e = img;
        put32(e, comment.header, get32(e, section(e, ".shstrtab").header + SH_SIZE));
        images["edge_section_name.ko"] = e;
        e = img;
        e[50] = e[48];
        e[51] = e[49];
        images["edge_shstrndx.ko"] = e;
        e = img;
        put32(e, rel.header + SH_INFO, section(e, ".strtab").index);
        images["edge_reloc_strtab.ko"] = e;
        e = img;
        put32(e, text.header + SH_OFFSET, shoff - 7);
        images["edge_end_in_headers.ko"] = e;
        e = img;
        put32(e, comment.header + SH_OFFSET, shend - 1);
        images["edge_start_in_headers.ko"] = e;
        e = img;
        put32(e, text.header + SH_OFFSET, shoff - 8);
        images["edge_text_at_headers.ko"] = e;
    }

    // Module information and versions.
    {
        Recipe s;
        s.magic = "9.9.9-other mod_unload modversions ARMv5 p2v8 ";
        make("magic_release.ko", s);
        s.versions = false;
        make("magic_release_unversioned.ko", s);
    }
    {
        Recipe s;
        s.layout_crc_xor = 1;
        make("layout_crc.ko", s);
    }
    {
        Recipe s;
        s.tags = {"livepatch=Y"};
        make("livepatch.ko", s);
    }
    {
        Recipe s;
        s.name = "mt_black";
        make("blacklisted.ko", s);
    }

    for (const auto &[file, bytes] : images) {
        std::ofstream o(dir + "/" + file, std::ios::binary);
        o.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
        if (!o) {
            std::fprintf(stderr, "ovrin-badmodules: cannot write %s/%s\n", dir.c_str(), file.c_str());
            return 1;
        }
    }
    return 0;
}
