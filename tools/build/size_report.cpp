// The image's bytes by subsystem, from the linker's map.
#include "size_report.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>

namespace ovrin {

namespace {

std::vector<std::string> words(const std::string &line)
{
    std::vector<std::string> out;
    std::istringstream in(line);
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}

bool hex(const std::string &s, uint64_t &v)
{
    if (s.size() < 3 || s[0] != '0' || s[1] != 'x')
        return false;
    v = 0;
    for (size_t i = 2; i < s.size(); i++) {
        char c = s[i];
        int d = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
        if (d < 0 || v >> 60)
            return false;
        v = v * 16 + d;
    }
    return true;
}

// What follows the address and size of an input-section line: the object
// (paths with spaces, such as "linker stubs", kept whole).
std::string rest_after(const std::string &line, size_t fields)
{
    size_t pos = 0;
    for (size_t i = 0; i < fields; i++) {
        pos = line.find_first_not_of(' ', pos);
        pos = line.find(' ', pos);
        if (pos == std::string::npos)
            return "";
    }
    pos = line.find_first_not_of(' ', pos);
    if (pos == std::string::npos)
        return "";
    size_t end = line.find_last_not_of(' ');
    return line.substr(pos, end - pos + 1);
}

bool is_indented(const std::string &line)
{
    return !line.empty() && line[0] == ' ';
}

} // namespace

uint64_t SizeRow::total() const
{
    uint64_t t = 0;
    for (uint64_t b : bytes)
        t += b;
    return t;
}

bool size_kind(const std::string &output, SizeKind &kind)
{
    static const std::map<std::string, SizeKind> kinds = {
        {".head.text", SizeKind::text},   {".text", SizeKind::text},        {".rodata", SizeKind::rodata},
        {".ARM.exidx", SizeKind::rodata}, {".ARM.extab", SizeKind::rodata}, {".notes", SizeKind::rodata},
        {".data", SizeKind::data},        {".init.text", SizeKind::init},   {".init.data", SizeKind::init},
    };
    auto it = kinds.find(output);
    if (it == kinds.end())
        return false;
    kind = it->second;
    return true;
}

bool read_link_map(const std::string &text, LinkMap &out, std::string &err)
{
    out = LinkMap{};
    std::vector<std::string> lines;
    {
        std::istringstream in(text);
        for (std::string l; std::getline(in, l);) {
            if (!l.empty() && l.back() == '\r')
                l.pop_back();
            lines.push_back(l);
        }
    }
    size_t i = 0;
    while (i < lines.size() && lines[i].rfind("Linker script and memory map", 0) != 0)
        i++;
    if (i == lines.size()) {
        err = "no \"Linker script and memory map\" part: not a linker map";
        return false;
    }
    std::string output;  // the output section the lines below belong to
    std::string pending; // an input section whose name filled its line
    for (i++; i < lines.size(); i++) {
        const std::string &l = lines[i];
        auto w = words(l);
        if (w.empty())
            continue;
        uint64_t addr, size;
        if (!is_indented(l)) {
            // An output section (its address and size on the same line,
            // or on the next when the name is long), or a statement of
            // the script's own (LOAD, OUTPUT, ...), which ends the last.
            pending.clear();
            output.clear();
            if (w.size() >= 3 && hex(w[1], addr) && hex(w[2], size)) {
                output = w[0];
                out.outputs.push_back({output, size});
            } else if (w.size() == 1 && i + 1 < lines.size() && is_indented(lines[i + 1])) {
                auto n = words(lines[i + 1]);
                if (n.size() >= 2 && hex(n[0], addr) && hex(n[1], size)) {
                    output = w[0];
                    out.outputs.push_back({output, size});
                    i++;
                }
            }
            continue;
        }
        if (output.empty())
            continue;
        if (w[0] == "*fill*") {
            if (w.size() >= 3 && hex(w[1], addr) && hex(w[2], size))
                out.inputs.push_back({output, "*fill*", addr, size, ""});
            pending.clear();
            continue;
        }
        if (l.size() > 1 && l[1] != ' ') {
            pending.clear();
            if (w[0][0] == '*') // the script's input pattern, " *(.text .text.*)"
                continue;
            if (w.size() == 1) {
                pending = w[0];
                continue;
            }
            if (w.size() >= 3 && hex(w[1], addr) && hex(w[2], size))
                out.inputs.push_back({output, w[0], addr, size, rest_after(l, 3)});
            continue;
        }
        // Deeper lines: a long-named input section's address, size and
        // object; otherwise symbols, assignments and sizes before relaxing.
        if (!pending.empty() && w.size() >= 2 && hex(w[0], addr) && hex(w[1], size))
            out.inputs.push_back({output, pending, addr, size, rest_after(l, 2)});
        pending.clear();
    }
    if (out.outputs.empty()) {
        err = "the memory map names no output section";
        return false;
    }
    // A merged string section ends where the next input starts.
    for (size_t k = 0; k + 1 < out.inputs.size(); k++) {
        MapInput &a = out.inputs[k];
        const MapInput &b = out.inputs[k + 1];
        if (a.output == b.output && b.addr >= a.addr && b.addr - a.addr < a.size)
            a.size = b.addr - a.addr;
    }
    // Every loaded byte is accounted for, or a line was misread.
    std::map<std::string, uint64_t> sums;
    for (const auto &in : out.inputs)
        sums[in.output] += in.size;
    for (const auto &o : out.outputs) {
        SizeKind k;
        if (size_kind(o.name, k) && sums[o.name] != o.size) {
            err = "the input sections of " + o.name + " add up to " + std::to_string(sums[o.name]) +
                  " bytes, the section has " + std::to_string(o.size);
            return false;
        }
    }
    return true;
}

std::string size_group(const std::string &file, int depth)
{
    if (file.empty())
        return "(padding)";
    // A library archive's member: "/usr/lib/.../libz.a(inflate.o)".
    size_t paren = file.find(".a(");
    if (paren != std::string::npos) {
        std::string archive = file.substr(0, paren + 2);
        size_t slash = archive.rfind('/');
        return slash == std::string::npos ? archive : archive.substr(slash + 1);
    }
    // The build's objects: "CMakeFiles/<target>.dir/<source path>.obj".
    std::string path = file;
    size_t dir = path.find(".dir/");
    if (path.rfind("CMakeFiles/", 0) != 0 || dir == std::string::npos)
        return "(linker)";
    path = path.substr(dir + 5);
    std::vector<std::string> parts;
    for (size_t pos = 0;;) {
        size_t slash = path.find('/', pos);
        if (slash == std::string::npos)
            break;
        parts.push_back(path.substr(pos, slash - pos));
        pos = slash + 1;
    }
    if (parts.empty())
        return "(linker)";
    if (parts[0] == "generated") {
        // "generated/vmovrin.stage3-kallsyms.S.obj": the table's name.
        std::string name = path.substr(path.rfind('/') + 1);
        size_t dash = name.rfind('-'), dot = name.find('.', dash == std::string::npos ? 0 : dash);
        if (dash != std::string::npos && dot != std::string::npos)
            name = name.substr(dash + 1, dot - dash - 1);
        return "generated/" + name;
    }
    size_t keep = static_cast<size_t>(std::max(depth, 1)) + (parts[0] == "arch" ? 1 : 0);
    std::string group;
    for (size_t k = 0; k < parts.size() && k < keep; k++)
        group += (k ? "/" : "") + parts[k];
    return group;
}

SizeTable size_table(const LinkMap &map, int depth)
{
    std::map<std::string, SizeRow> rows;
    SizeTable t;
    t.sum.group = "total";
    for (const auto &in : map.inputs) {
        SizeKind k;
        if (!size_kind(in.output, k))
            continue;
        std::string g = size_group(in.file, depth);
        SizeRow &r = rows[g];
        r.group = g;
        r.bytes[static_cast<int>(k)] += in.size;
        t.sum.bytes[static_cast<int>(k)] += in.size;
    }
    for (auto &[g, r] : rows)
        t.rows.push_back(r);
    std::stable_sort(t.rows.begin(), t.rows.end(),
                     [](const SizeRow &a, const SizeRow &b) { return a.total() > b.total(); });
    return t;
}

std::string group_digits(int64_t v)
{
    std::string s = std::to_string(v < 0 ? -v : v), out;
    for (size_t i = 0; i < s.size(); i++) {
        if (i && (s.size() - i) % 3 == 0)
            out += ',';
        out += s[i];
    }
    return (v < 0 ? "-" : "") + out;
}

std::string format_size_table(const SizeTable &t, const SizeTable *base)
{
    std::map<std::string, uint64_t> before;
    if (base)
        for (const auto &r : base->rows)
            before[r.group] = r.total();
    size_t width = 9;
    for (const auto &r : t.rows)
        width = std::max(width, r.group.size());
    std::string out;
    char line[256];
    auto row = [&](const std::string &g, const std::string c[5], const std::string &growth) {
        std::snprintf(line, sizeof line, "%-*s %11s %11s %9s %9s %11s", static_cast<int>(width), g.c_str(),
                      c[0].c_str(), c[1].c_str(), c[2].c_str(), c[3].c_str(), c[4].c_str());
        out += line;
        if (base) {
            std::snprintf(line, sizeof line, " %9s", growth.c_str());
            out += line;
        }
        out += '\n';
    };
    const std::string head[5] = {"text", "rodata", "data", "init", "total"};
    row("subsystem", head, "growth");
    auto cells = [](const SizeRow &r, std::string c[5]) {
        for (int k = 0; k < SIZE_KINDS; k++)
            c[k] = group_digits(static_cast<int64_t>(r.bytes[k]));
        c[4] = group_digits(static_cast<int64_t>(r.total()));
    };
    auto growth = [](int64_t d) { return d > 0 ? "+" + group_digits(d) : group_digits(d); };
    std::string c[5];
    for (const auto &r : t.rows) {
        cells(r, c);
        auto it = before.find(r.group);
        row(r.group, c,
            growth(static_cast<int64_t>(r.total()) - static_cast<int64_t>(it == before.end() ? 0 : it->second)));
        before.erase(r.group);
    }
    // Subsystems the base had and this image no longer has.
    for (const auto &[g, bytes] : before) {
        const std::string gone[5] = {"-", "-", "-", "-", "0"};
        row(g, gone, growth(-static_cast<int64_t>(bytes)));
    }
    cells(t.sum, c);
    row(t.sum.group, c,
        base ? growth(static_cast<int64_t>(t.sum.total()) - static_cast<int64_t>(base->sum.total())) : "");
    return out;
}

std::string format_size_figures(const SizeTable &t)
{
    std::string out;
    char line[512];
    for (const auto &r : t.rows) {
        std::string name = "size." + r.group;
        std::snprintf(line, sizeof line, "BENCH %-32s %12llu bytes (text %llu, rodata %llu, data %llu, init %llu)\n",
                      name.c_str(), static_cast<unsigned long long>(r.total()),
                      static_cast<unsigned long long>(r.bytes[0]), static_cast<unsigned long long>(r.bytes[1]),
                      static_cast<unsigned long long>(r.bytes[2]), static_cast<unsigned long long>(r.bytes[3]));
        out += line;
    }
    return out;
}

} // namespace ovrin
