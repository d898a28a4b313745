// Exported symbols: records, CRCs, the image's tables and the
// symbol-versions file.
#include "export_table.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <sstream>
#include <zlib.h>

namespace ovrin {

const char *const EXPORT_TABLES[3] = {"", "_gpl", "_gpl_future"};

namespace {

int table_rank(const std::string &table)
{
    for (int i = 0; i < 3; i++)
        if (table == EXPORT_TABLES[i])
            return i;
    return -1;
}

// The part of the compiler's text that names the types.
std::string declaration_core(const std::string &decl)
{
    size_t open = decl.find("[with ");
    if (open == std::string::npos || decl.empty() || decl.back() != ']')
        return decl;
    return decl.substr(open + 6, decl.size() - open - 7);
}

std::string hex(uint32_t v)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08x", v);
    return buf;
}

bool read_string(const Elf32 &elf, uint32_t addr, std::string &out)
{
    out.clear();
    for (;;) {
        auto off = elf.file_offset(addr, 1);
        if (!off)
            return false;
        uint8_t c = elf.bytes()[*off];
        if (!c)
            return true;
        out.push_back(char(c));
        addr++;
    }
}

// A global (or weak) definition of name.
std::optional<uint32_t> global_symbol(const Elf32 &elf, const std::string &name)
{
    for (const auto &s : elf.symbols())
        if (s.name == name && s.shndx != Elf32::SHN_UNDEF && (s.info >> 4) != Elf32::STB_LOCAL)
            return s.value;
    return std::nullopt;
}

} // namespace

uint32_t export_crc(const std::string &name, const std::string &decl)
{
    std::string text = name + " " + declaration_core(decl);
    return uint32_t(crc32(0, reinterpret_cast<const Bytef *>(text.data()), uInt(text.size())));
}

bool parse_export_records(const std::vector<uint8_t> &bytes, std::vector<Export> &out, std::string &err)
{
    out.clear();
    size_t i = 0;
    auto field = [&](std::string &f) {
        f.clear();
        while (i < bytes.size() && bytes[i])
            f.push_back(char(bytes[i++]));
        if (i >= bytes.size())
            return false;
        i++;
        return true;
    };
    std::set<std::string> seen;
    while (i < bytes.size()) {
        // Records are padded apart with NUL bytes.
        if (!bytes[i]) {
            i++;
            continue;
        }
        Export e;
        if (!field(e.name) || !field(e.table) || !field(e.decl) || e.decl.empty()) {
            err = "unterminated export record at byte " + std::to_string(i);
            return false;
        }
        if (table_rank(e.table) < 0) {
            err = e.name + ": unknown export table \"" + e.table + "\"";
            return false;
        }
        if (!seen.insert(e.name).second) {
            err = e.name + " is exported twice";
            return false;
        }
        e.crc = export_crc(e.name, e.decl);
        out.push_back(std::move(e));
    }
    std::sort(out.begin(), out.end(), [](const Export &a, const Export &b) {
        int ra = table_rank(a.table), rb = table_rank(b.table);
        return ra != rb ? ra < rb : a.name < b.name;
    });
    return true;
}

bool read_exports(const Elf32 &elf, std::vector<Export> &out, std::string &err)
{
    const ElfSection *s = elf.section(".export_decl");
    if (!s) {
        out.clear();
        return true;
    }
    std::vector<uint8_t> bytes(elf.bytes().begin() + s->offset, elf.bytes().begin() + s->offset + s->size);
    return parse_export_records(bytes, out, err);
}

std::string export_tables_source(const std::vector<Export> &exports)
{
    std::ostringstream o;
    o << "/* The exported symbols' tables and CRCs (tools/build/export_table.h). */\n";
    if (exports.empty())
        return o.str();
    for (const char *table : EXPORT_TABLES) {
        o << "\t.section __ksymtab" << table << ", \"a\"\n\t.balign 4\n";
        for (const auto &e : exports)
            if (e.table == table)
                o << "\t.word " << e.name << ", .Lname_" << e.name << ", .Lno_namespace\n";
        o << "\t.section __kcrctab" << table << ", \"a\"\n\t.balign 4\n";
        for (const auto &e : exports)
            if (e.table == table)
                o << "\t.word " << hex(e.crc) << "\t/* " << e.name << " */\n";
    }
    o << "\t.section __ksymtab_strings, \"a\"\n";
    for (const auto &e : exports)
        o << ".Lname_" << e.name << ":\n\t.asciz \"" << e.name << "\"\n";
    o << ".Lno_namespace:\n\t.asciz \"\"\n";
    return o.str();
}

bool verify_export_tables(const Elf32 &elf, const std::vector<Export> &exports, std::string &err)
{
    for (const char *table : EXPORT_TABLES) {
        std::string t = table;
        auto start = elf.symbol("__start___ksymtab" + t), stop = elf.symbol("__stop___ksymtab" + t);
        auto crcs = elf.symbol("__start___kcrctab" + t);
        if (!start || !stop || !crcs) {
            err = "the image has no bounds of __ksymtab" + t + " or __kcrctab" + t;
            return false;
        }
        std::vector<const Export *> want;
        for (const auto &e : exports)
            if (e.table == t)
                want.push_back(&e);
        if ((*stop - *start) != 12 * want.size()) {
            err = "__ksymtab" + t + " has " + std::to_string((*stop - *start) / 12) + " entries, the image exports " +
                  std::to_string(want.size()) + " (the last link moved the table)";
            return false;
        }
        for (size_t i = 0; i < want.size(); i++) {
            uint32_t at = *start + uint32_t(12 * i);
            auto value = elf.word_at(at), name = elf.word_at(at + 4), ns = elf.word_at(at + 8);
            auto crc = elf.word_at(*crcs + uint32_t(4 * i));
            std::string got, nsname;
            if (!value || !name || !ns || !crc || !read_string(elf, *name, got) || !read_string(elf, *ns, nsname)) {
                err = "__ksymtab" + t + " entry " + std::to_string(i) + " cannot be read";
                return false;
            }
            const Export &e = *want[i];
            if (got != e.name) {
                err = "__ksymtab" + t + " entry " + std::to_string(i) + " is " + got + ", expected " + e.name;
                return false;
            }
            // A link that wraps the symbol (--wrap) points the table at the wrapper.
            if (global_symbol(elf, e.name) != value && global_symbol(elf, "__wrap_" + e.name) != value) {
                err = e.name + ": the table's address is not the symbol's";
                return false;
            }
            if (*crc != e.crc || !nsname.empty()) {
                err = e.name + ": the table's CRC or namespace is wrong";
                return false;
            }
        }
    }
    return true;
}

std::string symbol_versions_text(const std::vector<Export> &exports, const std::string &owner)
{
    std::vector<const Export *> sorted;
    for (const auto &e : exports)
        sorted.push_back(&e);
    std::sort(sorted.begin(), sorted.end(), [](const Export *a, const Export *b) { return a->name < b->name; });
    std::ostringstream o;
    for (const Export *e : sorted)
        o << e->name << ' ' << hex(e->crc) << ' ' << (e->table.empty() ? "-" : e->table.substr(1)) << ' ' << owner
          << '\n';
    return o.str();
}

bool parse_symbol_versions(const std::string &text, std::map<std::string, SymbolVersion> &out, std::string &err)
{
    std::istringstream in(text);
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        n++;
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream f(line);
        std::string name, crc, table, owner;
        if (!(f >> name >> crc >> table >> owner) || crc.size() != 10 || crc.compare(0, 2, "0x")) {
            err = "line " + std::to_string(n) + " is not \"NAME 0xCRC TABLE OWNER\"";
            return false;
        }
        SymbolVersion v;
        v.crc = uint32_t(std::stoul(crc, nullptr, 16));
        v.table = table == "-" ? "" : "_" + table;
        v.owner = owner;
        if (!out.emplace(name, v).second) {
            err = name + " is listed twice";
            return false;
        }
    }
    return true;
}

} // namespace ovrin
