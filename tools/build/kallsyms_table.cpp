// The kernel symbol table: choosing the symbols, making the tokens, and
// reading a linked table back.
#include "kallsyms_table.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>
#include <tuple>

namespace ovrin {

namespace {

constexpr size_t MARKER_EVERY = 256;

// Mapping symbols mark ARM code, Thumb code and data inside a section;
// local labels are the assembler's.  Neither names anything.
bool is_label(const std::string &name)
{
    return name.empty() || name[0] == '$' || name.compare(0, 2, ".L") == 0;
}

struct Candidate {
    Ksym sym;
    int rank; // lower first among symbols at one address
};

int rank_of(uint8_t info)
{
    int type = info & 0xf, bind = info >> 4;
    int r = type == Elf32::STT_FUNC ? 0 : 3;
    return r + (bind == Elf32::STB_GLOBAL ? 0 : bind == Elf32::STB_WEAK ? 1 : 2);
}

char letter_of(uint8_t info)
{
    int bind = info >> 4;
    return bind == Elf32::STB_GLOBAL ? 'T' : bind == Elf32::STB_WEAK ? 'W' : 't';
}

// The 256 tokens: each character the names use stands for itself, the
// other numbers for nothing.  Names of pair tokens would be less than
// half as long in the raw Image, but the boards load it compressed, and
// lzma packs the plain names tighter (some 18 KB of the uImage) than the
// near-random token numbers.
std::vector<std::string> learn_tokens(const std::vector<std::vector<uint8_t>> &seqs)
{
    std::vector<std::string> tokens(256);
    for (const auto &s : seqs)
        for (uint8_t c : s)
            tokens[c] = std::string(1, char(c));
    return tokens;
}

// The demangled form without its parameter list (the outermost trailing
// parentheses and the qualifiers after them) and without a return type
// (what stands before the last space outside brackets).
std::string qualified_name(std::string s)
{
    for (bool cut = true; cut;) {
        cut = false;
        for (const char *q : {" const", " volatile", " &&", " &"}) {
            size_t n = std::char_traits<char>::length(q);
            if (s.size() > n && s.compare(s.size() - n, n, q) == 0) {
                s.resize(s.size() - n);
                cut = true;
            }
        }
    }
    if (!s.empty() && s.back() == ')') {
        int depth = 0;
        for (size_t i = s.size(); i-- > 0;) {
            depth += s[i] == ')' ? 1 : s[i] == '(' ? -1 : 0;
            if (depth == 0) {
                s.resize(i);
                break;
            }
        }
    }
    int depth = 0;
    for (size_t i = s.size(); i-- > 0;) {
        char c = s[i];
        if (c == ')' || c == '>' || c == '}')
            depth++;
        else if (c == '(' || c == '<' || c == '{')
            depth--;
        else if (c == ' ' && depth == 0)
            return s.substr(i + 1);
    }
    return s;
}

std::optional<std::vector<uint8_t>> read_bytes(const Elf32 &elf, uint32_t addr, uint32_t len)
{
    auto off = elf.file_offset(addr, len);
    if (!off)
        return std::nullopt;
    const auto &b = elf.bytes();
    return std::vector<uint8_t>(b.begin() + *off, b.begin() + *off + len);
}

} // namespace

std::string readable_name(const std::string &name)
{
    if (name.compare(0, 2, "_Z") != 0)
        return name;
    // A compiler's clone of a function (".isra.0", ".constprop.0") keeps
    // its suffix after the name, as for any other function.
    size_t dot = name.find('.');
    std::string mangled = name.substr(0, dot), suffix = dot == std::string::npos ? "" : name.substr(dot);
    int status = 0;
    char *d = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
    if (!d)
        return name;
    std::string full = qualified_name(d);
    std::free(d);
    // Drop the anonymous namespace, template arguments and lambda
    // parameters: what is left names the code without a space in it.
    static const std::string anon = "(anonymous namespace)::", call = "operator()";
    std::string out;
    int depth = 0;
    for (size_t i = 0; i < full.size(); i++) {
        if (full.compare(i, anon.size(), anon) == 0) {
            i += anon.size() - 1;
        } else if (depth == 0 && full.compare(i, call.size(), call) == 0) {
            out += call;
            i += call.size() - 1;
        } else if (full[i] == '(' || full[i] == '<') {
            depth++;
        } else if (full[i] == ')' || full[i] == '>') {
            depth -= depth > 0;
        } else if (depth == 0) {
            out += full[i];
        }
    }
    return out.empty() ? name : out + suffix;
}

bool select_kallsyms(const Elf32 &elf, std::vector<Ksym> &out, std::string &err)
{
    auto stext = elf.symbol("_stext"), etext = elf.symbol("_etext");
    auto sinit = elf.symbol("_sinittext"), einit = elf.symbol("_einittext");
    if (!stext || !etext || !sinit || !einit) {
        err = "no _stext/_etext/_sinittext/_einittext bounds";
        return false;
    }
    std::vector<Candidate> found;
    for (const auto &s : elf.symbols()) {
        int type = s.info & 0xf;
        if (s.shndx == Elf32::SHN_UNDEF || type == Elf32::STT_SECTION || type == Elf32::STT_FILE || is_label(s.name))
            continue;
        // A symbol of a section the image does not load (the export
        // declarations) has an offset for a value, which may look like a
        // text address.
        if (s.shndx < elf.sections().size() && !(elf.sections()[s.shndx].flags & Elf32::SHF_ALLOC))
            continue;
        bool in_text = s.value >= *stext && s.value <= *etext;
        bool in_init = s.value >= *sinit && s.value <= *einit;
        if (!in_text && !in_init)
            continue;
        // The kernel's name buffers hold 127 characters: a longer name
        // is cut, which still names its code.
        found.push_back(
            {{s.value, letter_of(s.info), readable_name(s.name).substr(0, KSYM_NAME_MAX)}, rank_of(s.info)});
    }
    std::sort(found.begin(), found.end(), [](const Candidate &x, const Candidate &y) {
        return std::tie(x.sym.addr, x.rank, x.sym.name) < std::tie(y.sym.addr, y.rank, y.sym.name);
    });
    out.clear();
    for (const auto &c : found)
        out.push_back(c.sym);
    return true;
}

KallsymsTable build_kallsyms_table(const std::vector<Ksym> &syms, uint32_t base)
{
    KallsymsTable t;
    t.base = base;
    std::vector<std::vector<uint8_t>> seqs;
    for (const auto &s : syms) {
        t.offsets.push_back(s.addr - base);
        std::vector<uint8_t> seq{uint8_t(s.type)};
        seq.insert(seq.end(), s.name.begin(), s.name.end());
        seqs.push_back(std::move(seq));
    }
    t.tokens = learn_tokens(seqs);
    for (size_t i = 0; i < seqs.size(); i++) {
        if (i % MARKER_EVERY == 0)
            t.markers.push_back(uint32_t(t.names.size()));
        t.names.push_back(uint8_t(seqs[i].size()));
        t.names.insert(t.names.end(), seqs[i].begin(), seqs[i].end());
    }
    return t;
}

bool expand_kallsyms_table(const KallsymsTable &t, std::vector<Ksym> &out, std::string &err)
{
    out.clear();
    if (t.tokens.size() != 256) {
        err = "the token table does not have 256 entries";
        return false;
    }
    if (t.markers.size() != (t.offsets.size() + MARKER_EVERY - 1) / MARKER_EVERY) {
        err = "wrong number of markers";
        return false;
    }
    size_t off = 0;
    for (size_t i = 0; i < t.offsets.size(); i++) {
        if (i && t.offsets[i] < t.offsets[i - 1]) {
            err = "addresses not in ascending order";
            return false;
        }
        if (i % MARKER_EVERY == 0 && t.markers[i / MARKER_EVERY] != off) {
            err = "marker does not point at its name";
            return false;
        }
        if (off >= t.names.size() || off + 1 + t.names[off] > t.names.size()) {
            err = "names run past the table";
            return false;
        }
        std::string text;
        for (size_t k = 0; k < t.names[off]; k++)
            text += t.tokens[t.names[off + 1 + k]];
        off += 1 + t.names[off];
        if (text.size() < 2 || text.size() > KSYM_NAME_MAX + 1) {
            err = "name of impossible length";
            return false;
        }
        out.push_back({t.base + t.offsets[i], text[0], text.substr(1)});
    }
    return true;
}

bool read_kallsyms_table(const Elf32 &elf, KallsymsTable &t, std::string &err)
{
    auto num = elf.symbol("kallsyms_num_syms"), base = elf.symbol("kallsyms_relative_base");
    auto offsets = elf.symbol("kallsyms_offsets"), names = elf.symbol("kallsyms_names");
    auto markers = elf.symbol("kallsyms_markers"), table = elf.symbol("kallsyms_token_table");
    auto index = elf.symbol("kallsyms_token_index");
    if (!num || !base || !offsets || !names || !markers || !table || !index) {
        err = "the image has no kallsyms_* arrays";
        return false;
    }
    auto n = elf.word_at(*num), b = elf.word_at(*base);
    if (!n || !b) {
        err = "kallsyms_num_syms or kallsyms_relative_base outside the image";
        return false;
    }
    t = {};
    t.base = *b;
    for (uint32_t i = 0; i < *n; i++) {
        auto w = elf.word_at(*offsets + 4 * i);
        if (!w) {
            err = "kallsyms_offsets outside the image";
            return false;
        }
        t.offsets.push_back(*w);
    }
    for (uint32_t i = 0, off = 0; i < *n; i++) {
        auto len = read_bytes(elf, *names + off, 1);
        auto entry = len ? read_bytes(elf, *names + off, 1 + (*len)[0]) : std::nullopt;
        if (!entry) {
            err = "kallsyms_names outside the image";
            return false;
        }
        t.names.insert(t.names.end(), entry->begin(), entry->end());
        off += uint32_t(entry->size());
    }
    for (uint32_t i = 0; i < (*n + MARKER_EVERY - 1) / MARKER_EVERY; i++) {
        auto w = elf.word_at(*markers + 4 * i);
        if (!w) {
            err = "kallsyms_markers outside the image";
            return false;
        }
        t.markers.push_back(*w);
    }
    auto idx = read_bytes(elf, *index, 512);
    if (!idx) {
        err = "kallsyms_token_index outside the image";
        return false;
    }
    for (int i = 0; i < 256; i++) {
        uint32_t at = *table + ((*idx)[2 * i] | (*idx)[2 * i + 1] << 8);
        std::string token;
        for (;;) {
            auto c = read_bytes(elf, at++, 1);
            if (!c || token.size() > KSYM_NAME_MAX + 1) {
                err = "kallsyms_token_table outside the image";
                return false;
            }
            if (!(*c)[0])
                break;
            token.push_back(char((*c)[0]));
        }
        t.tokens.push_back(token);
    }
    return true;
}

namespace {

uint32_t align_up(uint32_t v, uint32_t a)
{
    return (v + a - 1) / a * a;
}

std::vector<uint8_t> token_bytes(const KallsymsTable &t, std::vector<uint32_t> &index)
{
    std::vector<uint8_t> table;
    for (const auto &tok : t.tokens) {
        index.push_back(uint32_t(table.size()));
        table.insert(table.end(), tok.begin(), tok.end());
        table.push_back(0);
    }
    return table;
}

} // namespace

uint32_t kallsyms_table_bytes(const KallsymsTable &t)
{
    std::vector<uint32_t> index;
    uint32_t tokens = uint32_t(token_bytes(t, index).size());
    uint32_t at = 8 + 4 * uint32_t(t.offsets.size()) + uint32_t(t.names.size());
    at = align_up(at, 4) + 4 * uint32_t(t.markers.size()) + tokens;
    return align_up(at, 2) + 2 * uint32_t(index.size()) + t.pad;
}

uint32_t kallsyms_source_bytes(const std::string &source)
{
    static const char key[] = "\n/* bytes: ";
    size_t at = source.find(key);
    return at == std::string::npos ? 0 : uint32_t(std::strtoul(source.c_str() + at + sizeof key - 1, nullptr, 10));
}

std::string kallsyms_table_source(const KallsymsTable &t)
{
    std::string out = "/* Generated: the kernel symbol table. */\n"
                      "/* bytes: " +
                      std::to_string(kallsyms_table_bytes(t)) +
                      " */\n"
                      "\t.section .rodata.kallsyms, \"a\"\n";
    char line[64];
    auto label = [&](const std::string &name, int align) {
        out += "\t.balign " + std::to_string(align) + "\n\t.globl " + name + "\n" + name + ":\n";
    };
    auto words = [&](const std::vector<uint32_t> &v) {
        for (uint32_t w : v) {
            std::snprintf(line, sizeof line, "\t.long 0x%08x\n", w);
            out += line;
        }
    };
    auto bytes = [&](const std::vector<uint8_t> &v) {
        for (size_t i = 0; i < v.size(); i += 16) {
            out += "\t.byte ";
            for (size_t k = i; k < v.size() && k < i + 16; k++) {
                std::snprintf(line, sizeof line, "%s%u", k == i ? "" : ",", v[k]);
                out += line;
            }
            out += "\n";
        }
    };

    label("kallsyms_num_syms", 4);
    words({uint32_t(t.offsets.size())});
    label("kallsyms_relative_base", 4);
    out += "\t.long _stext\n";
    label("kallsyms_offsets", 4);
    words(t.offsets);
    label("kallsyms_names", 1);
    bytes(t.names);
    label("kallsyms_markers", 4);
    words(t.markers);

    std::vector<uint32_t> index;
    std::vector<uint8_t> table = token_bytes(t, index);
    label("kallsyms_token_table", 1);
    bytes(table);
    label("kallsyms_token_index", 2);
    for (uint32_t i : index) {
        std::snprintf(line, sizeof line, "\t.short %u\n", i);
        out += line;
    }
    if (t.pad)
        out += "\t.space " + std::to_string(t.pad) + "\n";
    return out;
}

} // namespace ovrin
