// Symbol lookup for crash reports: a System.map file ("nm -n" output:
// address, type letter, name per line) turned into "name+0xoff" for the
// addresses in the core's instruction trace and register dump.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

class SymbolMap {
public:
    // False when the file cannot be read; lines that do not parse are skipped.
    bool load(const std::string &path);
    void parse(const std::string &text);

    // "name+0xoff" for the symbol at or below addr, or empty when addr lies
    // below the first symbol or beyond 1 MiB past the last one.
    std::string lookup(uint32_t addr) const;
    // A trace line "pc: word  text" with "<name+0xoff> " inserted after the pc.
    std::string annotate(const std::string &line) const;
    bool empty() const
    {
        return syms_.empty();
    }
    // The address of the symbol named name, or 0 when there is none.
    uint32_t address(const std::string &name) const;

private:
    struct Sym {
        uint32_t addr;
        std::string name;
    };
    std::vector<Sym> syms_; // sorted by address
};

} // namespace sim
