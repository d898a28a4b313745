// The kernel the checks watch, as its ELF file (vmovrin, or a test image's)
// describes it: the symbols of its text, with the names the kernel's own
// symbol table gives them, its data symbols, and its unwind index, which
// the checks' own frame walk reads (unwind.h).
#pragma once

#include "elf32.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace sim::check {

class KernelImage {
public:
    // Null (and err) when the file is not a kernel image with a symbol
    // table and an unwind index.
    static std::unique_ptr<KernelImage> load(const std::string &path, std::string &err);
    static std::unique_ptr<KernelImage> from(ovrin::Elf32 elf, std::string &err);

    // A symbol's address: its link-time name first (C names, data), then
    // the readable name of a text symbol ("free_work" for a function of an
    // anonymous namespace), or of a file's local function
    // ("vmalloc.cpp:free_work").
    std::optional<uint32_t> symbol(const std::string &name) const;
    // "name+0xoff" of the text or data symbol at or below addr, or the
    // address in hex when none covers it.
    std::string describe(uint32_t addr) const;
    // The text symbol holding addr ("" when none), and its start.
    std::string function_at(uint32_t addr, uint32_t *start = nullptr) const;
    bool in_text(uint32_t addr) const
    {
        return addr >= text_start_ && addr < text_end_;
    }
    // The text symbols whose readable names start with prefix.
    std::vector<uint32_t> functions_starting(const std::string &prefix) const;

    // The unwind index: the function holding pc and what unwinds it.
    struct UnwindEntry {
        enum Kind : uint8_t { cannot, held, table };
        uint32_t fn;
        uint32_t data; // held: the instructions; table: their address in .ARM.extab
        Kind kind;
    };
    const UnwindEntry *unwind_entry(uint32_t pc) const;
    // A word of the image's loaded sections as linked.
    std::optional<uint32_t> word(uint32_t addr) const;

    // The first address of the image and the physical address the boards'
    // loader puts it at (RAM + 0x8000): the linear map's offset follows.
    uint32_t image_start() const
    {
        return image_start_;
    }
    const ovrin::Elf32 &elf() const
    {
        return elf_;
    }

private:
    explicit KernelImage(ovrin::Elf32 elf) : elf_(std::move(elf))
    {
    }
    bool index(std::string &err);

    ovrin::Elf32 elf_;
    struct Sym {
        uint32_t addr;
        std::string name;
    };
    std::vector<Sym> text_; // by address
    std::vector<Sym> data_; // objects, by address
    std::unordered_map<std::string, uint32_t> by_name_;
    std::vector<UnwindEntry> unwind_;
    uint32_t text_start_ = 0, text_end_ = 0, image_start_ = 0;
};

} // namespace sim::check
