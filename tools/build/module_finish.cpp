// Finishing a module file from its partial link.
#include "module_finish.h"
#include "elf_rel.h"

#include <algorithm>
#include <set>

namespace ovrin {

namespace {

constexpr uint32_t SHT_PROGBITS = 1, SHT_SYMTAB = 2, SHT_REL = 9;
constexpr uint32_t SHF_ALLOC = 2, SHF_EXECINSTR = 4, SHF_INFO_LINK = 0x40;
constexpr uint8_t STB_WEAK = 2, STT_SECTION = 3;
constexpr uint8_t R_ARM_PC24 = 1, R_ARM_ABS32 = 2, R_ARM_CALL = 28, R_ARM_JUMP24 = 29;

void add32(std::vector<uint8_t> &b, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        b.push_back(uint8_t(v >> (8 * i)));
}

void add_string(std::vector<uint8_t> &b, const std::string &s)
{
    b.insert(b.end(), s.begin(), s.end());
    b.push_back(0);
}

RelSection data_section(const std::string &name, uint32_t flags, uint32_t align, std::vector<uint8_t> data)
{
    RelSection s;
    s.name = name;
    s.type = SHT_PROGBITS;
    s.flags = flags;
    s.addralign = align;
    s.data = std::move(data);
    return s;
}

// The profiling call sites: calls of __gnu_mcount_nc in code sections,
// each as (section, offset).
bool add_mcount_loc(RelObject &obj, const std::vector<RelSymbol> &syms, std::string &err)
{
    std::vector<std::pair<unsigned, uint32_t>> sites;
    for (unsigned i = 1; i < obj.sections().size(); i++) {
        const RelSection &rel = obj.sections()[i];
        if (rel.type != SHT_REL || rel.info >= obj.sections().size() ||
            !(obj.sections()[rel.info].flags & SHF_EXECINSTR))
            continue;
        for (const RelEntry &r : obj.relocations(i)) {
            if (r.sym() >= syms.size() || syms[r.sym()].name != "__gnu_mcount_nc")
                continue;
            if (r.type() == R_ARM_CALL || r.type() == R_ARM_PC24 || r.type() == R_ARM_JUMP24)
                sites.push_back({rel.info, r.offset});
        }
    }
    if (sites.empty())
        return true;
    std::sort(sites.begin(), sites.end());
    std::vector<uint8_t> words, rels;
    for (size_t n = 0; n < sites.size(); n++) {
        unsigned secsym = 0;
        for (unsigned s = 0; s < syms.size(); s++)
            if (syms[s].type() == STT_SECTION && syms[s].shndx == sites[n].first)
                secsym = s;
        if (!secsym) {
            err = "no section symbol for " + obj.sections()[sites[n].first].name;
            return false;
        }
        add32(words, sites[n].second);
        add32(rels, uint32_t(4 * n));
        add32(rels, secsym << 8 | R_ARM_ABS32);
    }
    unsigned loc = obj.find("__mcount_loc");
    if (loc)
        obj.sections()[loc].data = words;
    else
        loc = obj.add(data_section("__mcount_loc", SHF_ALLOC, 4, words));
    RelSection rel;
    rel.name = ".rel__mcount_loc";
    rel.type = SHT_REL;
    rel.flags = SHF_INFO_LINK;
    rel.link = obj.symtab();
    rel.info = loc;
    rel.addralign = 4;
    rel.entsize = 8;
    rel.data = rels;
    obj.add(rel);
    return true;
}

} // namespace

bool finish_module(const std::vector<uint8_t> &partial, const std::map<std::string, SymbolVersion> &versions,
                   const ModuleFinishOptions &opt, std::vector<uint8_t> &out, std::vector<Export> &exports,
                   std::string &err)
{
    auto parsed = RelObject::parse(partial, err);
    if (!parsed)
        return false;
    RelObject &obj = *parsed;
    if (obj.type() != 1 || obj.machine() != 40) {
        err = "not a relocatable ARM object";
        return false;
    }
    if (!obj.symtab()) {
        err = "no symbol table";
        return false;
    }
    if (!obj.find(".gnu.linkonce.this_module") || obj.sections()[obj.find(".gnu.linkonce.this_module")].size() != 512) {
        err = "no 512-byte module record (.gnu.linkonce.this_module)";
        return false;
    }
    if (obj.find(".init_array") || obj.find(".ctors")) {
        err = "static constructors are not allowed in a module";
        return false;
    }
    const std::vector<RelSymbol> syms = obj.symbols();

    // Imports, in symbol-table order, with the modules they come from.
    auto layout = versions.find("module_layout");
    if (layout == versions.end()) {
        err = "the symbol versions have no module_layout";
        return false;
    }
    std::vector<std::pair<std::string, uint32_t>> imports{{"module_layout", layout->second.crc}};
    std::set<std::string> seen{"module_layout"}, depends;
    for (const RelSymbol &s : syms) {
        if (s.shndx != 0 || s.name.empty() || s.bind() == STB_WEAK || !seen.insert(s.name).second)
            continue;
        auto v = versions.find(s.name);
        if (v == versions.end()) {
            err = opt.name + ": " + s.name + " is not exported by the image or by any module it is built against";
            return false;
        }
        if (s.name.size() >= 60) {
            err = s.name + ": the name is too long for a version record";
            return false;
        }
        imports.push_back({s.name, v->second.crc});
        if (v->second.owner != "vmovrin")
            depends.insert(v->second.owner);
    }
    if (!opt.import_order.empty()) {
        std::map<std::string, uint32_t> crcs(imports.begin() + 1, imports.end());
        std::vector<std::pair<std::string, uint32_t>> ordered{imports.front()};
        for (const std::string &name : opt.import_order) {
            auto c = crcs.find(name);
            if (c == crcs.end()) {
                err = opt.name + ": " + name + " is in the import order but not imported (or listed twice)";
                return false;
            }
            ordered.push_back(*c);
            crcs.erase(c);
        }
        if (!crcs.empty()) {
            err = opt.name + ": " + crcs.begin()->first + " is imported but not in the import order";
            return false;
        }
        imports = std::move(ordered);
    }
    if (opt.versions) {
        std::vector<uint8_t> records;
        for (const auto &[name, crc] : imports) {
            add32(records, crc);
            std::vector<uint8_t> field(60, 0);
            std::copy(name.begin(), name.end(), field.begin());
            records.insert(records.end(), field.begin(), field.end());
        }
        obj.add(data_section("__versions", SHF_ALLOC, 4, records));
    }

    // Its own exports: their CRC tables, parallel to the sorted tables.
    unsigned decl = obj.find(".export_decl");
    exports.clear();
    if (decl) {
        if (!parse_export_records(obj.sections()[decl].data, exports, err))
            return false;
        obj.sections()[decl].flags &= ~SHF_ALLOC;
    }
    for (const char *table : EXPORT_TABLES) {
        std::vector<uint8_t> crcs;
        size_t n = 0;
        for (const auto &e : exports) {
            if (e.table != table)
                continue;
            add32(crcs, e.crc);
            n++;
        }
        unsigned ks = obj.find(std::string("__ksymtab") + table);
        size_t have = ks ? obj.sections()[ks].size() / 12 : 0;
        if (have != n) {
            err = std::string("__ksymtab") + table + " holds " + std::to_string(have) + " entries, the module marks " +
                  std::to_string(n) + " exports";
            return false;
        }
        if (n)
            obj.add(data_section(std::string("__kcrctab") + table, SHF_ALLOC, 4, crcs));
    }

    // The module information: its own tags, then the build's.
    std::vector<uint8_t> info;
    unsigned modinfo = obj.find(".modinfo");
    if (modinfo) {
        info = obj.sections()[modinfo].data;
        while (!info.empty() && info.back() == 0)
            info.pop_back();
        if (!info.empty())
            info.push_back(0);
    }
    add_string(info, "name=" + opt.name);
    if (opt.vermagic)
        add_string(info, "vermagic=" + (opt.vermagic_text.empty() ? std::string(MODULE_VERMAGIC) : opt.vermagic_text));
    if (opt.intree)
        add_string(info, "intree=Y");
    std::string deps;
    for (const auto &d : depends)
        deps += (deps.empty() ? "" : ",") + d;
    add_string(info, "depends=" + deps);
    for (const auto &t : opt.extra_tags)
        add_string(info, t);
    if (modinfo)
        obj.sections()[modinfo].data = info;
    else
        obj.add(data_section(".modinfo", SHF_ALLOC, 1, info));

    if (!add_mcount_loc(obj, syms, err))
        return false;
    out = obj.write();
    return true;
}

} // namespace ovrin
