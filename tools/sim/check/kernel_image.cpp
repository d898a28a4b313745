// The kernel image's symbols and unwind index (kernel_image.h).
#include "kernel_image.h"

#include "kallsyms_table.h"

#include <algorithm>
#include <cstdio>

namespace sim::check {

namespace {

// The address a 31-bit place-relative word at `at` points to.
uint32_t prel31(uint32_t at, uint32_t word)
{
    return at + uint32_t(int32_t(word << 1) >> 1);
}

} // namespace

std::unique_ptr<KernelImage> KernelImage::load(const std::string &path, std::string &err)
{
    auto elf = ovrin::Elf32::load(path, err);
    if (!elf) {
        err = path + ": " + err;
        return nullptr;
    }
    auto k = from(std::move(*elf), err);
    if (!k)
        err = path + ": " + err;
    return k;
}

std::unique_ptr<KernelImage> KernelImage::from(ovrin::Elf32 elf, std::string &err)
{
    if (elf.machine() != ovrin::Elf32::EM_ARM) {
        err = "not an ARM image";
        return nullptr;
    }
    std::unique_ptr<KernelImage> k(new KernelImage(std::move(elf)));
    std::vector<ovrin::Ksym> text;
    if (!ovrin::select_kallsyms(k->elf_, text, err))
        return nullptr;
    for (const auto &s : text)
        k->text_.push_back({s.addr, s.name});
    auto stext = k->elf_.symbol("_stext"), einit = k->elf_.symbol("_einittext");
    k->text_start_ = *stext;
    k->text_end_ = std::max(*einit, *k->elf_.symbol("_etext"));
    bool first = true;
    for (const auto &sec : k->elf_.sections())
        if ((sec.flags & ovrin::Elf32::SHF_ALLOC) && sec.size && (first || sec.addr < k->image_start_)) {
            k->image_start_ = sec.addr;
            first = false;
        }
    // A local function is also known by its file: "vmalloc.cpp:free_work".
    std::string file;
    for (const auto &s : k->elf_.symbols()) {
        if ((s.info & 0xf) == ovrin::Elf32::STT_FILE) {
            file = s.name.size() > 4 && s.name.compare(s.name.size() - 4, 4, ".obj") == 0
                       ? s.name.substr(0, s.name.size() - 4)
                       : s.name;
            continue;
        }
        if (s.shndx == ovrin::Elf32::SHN_UNDEF || s.shndx >= k->elf_.sections().size())
            continue;
        if ((s.info >> 4) == ovrin::Elf32::STB_LOCAL && (s.info & 0xf) == ovrin::Elf32::STT_FUNC)
            k->by_name_.emplace(file + ":" + ovrin::readable_name(s.name), s.value);
        if (!(k->elf_.sections()[s.shndx].flags & ovrin::Elf32::SHF_ALLOC))
            continue;
        k->by_name_.emplace(s.name, s.value);
        if ((s.info & 0xf) == ovrin::Elf32::STT_OBJECT)
            k->data_.push_back({s.value, ovrin::readable_name(s.name)});
    }
    // The readable names after the link-time ones, which they never hide.
    for (const auto &s : k->text_)
        k->by_name_.emplace(s.name, s.addr);
    std::sort(k->data_.begin(), k->data_.end(), [](const Sym &a, const Sym &b) { return a.addr < b.addr; });
    if (!k->index(err))
        return nullptr;
    return k;
}

bool KernelImage::index(std::string &err)
{
    const ovrin::ElfSection *ex = elf_.section(".ARM.exidx");
    if (!ex || ex->size % 8) {
        err = "no unwind index (.ARM.exidx)";
        return false;
    }
    for (uint32_t at = ex->addr; at < ex->addr + ex->size; at += 8) {
        auto w0 = elf_.word_at(at), w1 = elf_.word_at(at + 4);
        if (!w0 || !w1) {
            err = "unreadable unwind index";
            return false;
        }
        uint32_t data = *w1;
        auto kind = data == 1 ? UnwindEntry::cannot : (data & 0x80000000u) ? UnwindEntry::held : UnwindEntry::table;
        if (kind == UnwindEntry::table)
            data = prel31(at + 4, data);
        unwind_.push_back({prel31(at, *w0), data, kind});
    }
    std::stable_sort(unwind_.begin(), unwind_.end(),
                     [](const UnwindEntry &a, const UnwindEntry &b) { return a.fn < b.fn; });
    return true;
}

std::optional<uint32_t> KernelImage::symbol(const std::string &name) const
{
    auto it = by_name_.find(name);
    if (it == by_name_.end())
        return std::nullopt;
    return it->second;
}

std::string KernelImage::function_at(uint32_t addr, uint32_t *start) const
{
    if (!in_text(addr))
        return {};
    auto it = std::upper_bound(text_.begin(), text_.end(), addr, [](uint32_t a, const Sym &s) { return a < s.addr; });
    if (it == text_.begin())
        return {};
    --it;
    if (start)
        *start = it->addr;
    return it->name;
}

std::string KernelImage::describe(uint32_t addr) const
{
    char buf[24];
    uint32_t start = 0;
    std::string name = function_at(addr, &start);
    if (name.empty()) {
        auto it =
            std::upper_bound(data_.begin(), data_.end(), addr, [](uint32_t a, const Sym &s) { return a < s.addr; });
        // Data symbols carry no usable size for every kind of object:
        // within 64 KiB of the symbol below is taken as its.
        if (it != data_.begin() && addr - (it - 1)->addr < 0x10000) {
            --it;
            name = it->name;
            start = it->addr;
        }
    }
    if (name.empty()) {
        std::snprintf(buf, sizeof buf, "0x%08x", addr);
        return buf;
    }
    std::snprintf(buf, sizeof buf, "+0x%x", addr - start);
    return name + buf;
}

std::vector<uint32_t> KernelImage::functions_starting(const std::string &prefix) const
{
    std::vector<uint32_t> out;
    for (const auto &s : text_)
        if (s.name.compare(0, prefix.size(), prefix) == 0)
            out.push_back(s.addr);
    return out;
}

const KernelImage::UnwindEntry *KernelImage::unwind_entry(uint32_t pc) const
{
    auto it =
        std::upper_bound(unwind_.begin(), unwind_.end(), pc, [](uint32_t a, const UnwindEntry &e) { return a < e.fn; });
    if (it == unwind_.begin())
        return nullptr;
    return &*(it - 1);
}

std::optional<uint32_t> KernelImage::word(uint32_t addr) const
{
    return elf_.word_at(addr);
}

} // namespace sim::check
