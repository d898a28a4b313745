// Build-time sorting of the image's exception table.
#include "extable_sort.h"

#include <algorithm>
#include <array>

namespace ovrin {

bool sort_image_extable(const Elf32 &elf, std::vector<uint8_t> &bytes, std::string &err)
{
    auto start = elf.symbol("__start___ex_table"), stop = elf.symbol("__stop___ex_table");
    if (!start || !stop || *stop < *start || (*stop - *start) % 8) {
        err = "no __start___ex_table/__stop___ex_table bounds";
        return false;
    }
    using Entry = std::array<uint8_t, 8>;
    std::vector<Entry> entries((*stop - *start) / 8);
    auto off = elf.file_offset(*start, *stop - *start);
    if (!entries.empty() && !off) {
        err = "the exception table lies outside the file";
        return false;
    }
    for (size_t i = 0; i < entries.size(); i++)
        std::copy_n(bytes.begin() + *off + 8 * i, 8, entries[i].begin());
    auto insn = [](const Entry &e) { return uint32_t(e[0] | e[1] << 8 | e[2] << 16 | uint32_t(e[3]) << 24); };
    std::stable_sort(entries.begin(), entries.end(), [&](const Entry &a, const Entry &b) { return insn(a) < insn(b); });
    for (size_t i = 0; i < entries.size(); i++)
        std::copy_n(entries[i].begin(), 8, bytes.begin() + *off + 8 * i);

    if (auto flag = elf.symbol("main_extable_sort_needed")) {
        auto at = elf.file_offset(*flag, 4);
        if (!at) {
            err = "main_extable_sort_needed lies outside the file";
            return false;
        }
        std::fill_n(bytes.begin() + *at, 4, 0);
    }
    return true;
}

} // namespace ovrin
