// Symbol lookup for crash reports.
#include "symbols.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace sim {

bool SymbolMap::load(const std::string &path)
{
    std::ifstream f(path);
    if (!f)
        return false;
    std::stringstream ss;
    ss << f.rdbuf();
    parse(ss.str());
    return true;
}

void SymbolMap::parse(const std::string &text)
{
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string addr, type, name;
        if (!(ls >> addr >> type >> name) || type.size() != 1)
            continue;
        // Absolute symbols and local labels of the assembler say nothing useful.
        char t = type[0];
        if (t == 'a' || t == 'A' || t == 'N' || t == 'n' || name.rfind("$", 0) == 0 || name.rfind(".L", 0) == 0)
            continue;
        char *end = nullptr;
        unsigned long v = std::strtoul(addr.c_str(), &end, 16);
        if (!end || *end || addr.empty())
            continue;
        syms_.push_back({static_cast<uint32_t>(v), name});
    }
    std::stable_sort(syms_.begin(), syms_.end(), [](const Sym &a, const Sym &b) { return a.addr < b.addr; });
}

std::string SymbolMap::lookup(uint32_t addr) const
{
    auto it = std::upper_bound(syms_.begin(), syms_.end(), addr, [](uint32_t a, const Sym &s) { return a < s.addr; });
    if (it == syms_.begin())
        return {};
    const Sym &s = *(it - 1);
    if (it == syms_.end() && addr - s.addr >= 0x100000)
        return {};
    char buf[32];
    std::snprintf(buf, sizeof buf, "+0x%x", addr - s.addr);
    return s.name + buf;
}

std::string SymbolMap::annotate(const std::string &line) const
{
    size_t i = 0;
    while (i < line.size() && line[i] == ' ')
        i++;
    size_t start = i;
    while (i < line.size() && std::isxdigit(static_cast<unsigned char>(line[i])))
        i++;
    if (i == start || i - start > 8 || i >= line.size() || line[i] != ':')
        return line;
    uint32_t pc = static_cast<uint32_t>(std::strtoul(line.substr(start, i - start).c_str(), nullptr, 16));
    std::string sym = lookup(pc);
    if (sym.empty())
        return line;
    return line.substr(0, i + 1) + " <" + sym + ">" + line.substr(i + 1);
}

uint32_t SymbolMap::address(const std::string &name) const
{
    for (const Sym &s : syms_)
        if (s.name == name)
            return s.addr;
    return 0;
}

} // namespace sim
