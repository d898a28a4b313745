// ovrin-kallsyms: makes the kernel symbol table from a first link and
// checks that the final image's table names every symbol of its text.
//
//   ovrin-kallsyms --emit <stage.elf> <out.S>
//   ovrin-kallsyms --empty <out.S>       (the first link's placeholder)
//   ovrin-kallsyms --verify <final.elf>
#include "kallsyms_table.h"

#include <cstdio>
#include <fstream>

using namespace ovrin;

namespace {

int usage()
{
    std::fprintf(stderr, "usage: ovrin-kallsyms --emit ELF OUT.S [LINKED.S] | --empty OUT.S | --verify ELF\n");
    return 2;
}

int fail(const std::string &what, const std::string &why)
{
    std::fprintf(stderr, "ovrin-kallsyms: %s: %s\n", what.c_str(), why.c_str());
    return 1;
}

int write(const std::string &path, const KallsymsTable &t)
{
    std::ofstream out(path);
    out << kallsyms_table_source(t);
    return out ? 0 : fail(path, "cannot write");
}

int verify(const Elf32 &elf, const std::string &path)
{
    std::string err;
    std::vector<Ksym> want, have;
    KallsymsTable t;
    if (!select_kallsyms(elf, want, err) || !read_kallsyms_table(elf, t, err) || !expand_kallsyms_table(t, have, err))
        return fail(path, err);
    if (t.base != *elf.symbol("_stext"))
        return fail(path, "the table's base is not _stext");
    for (size_t i = 0; i < want.size() && i < have.size(); i++)
        if (!(want[i] == have[i]))
            return fail(path, "entry " + std::to_string(i) + " is " + have[i].name + ", the image has " + want[i].name +
                                  " (the last link moved code)");
    if (want.size() != have.size())
        return fail(path, "the table has " + std::to_string(have.size()) + " symbols, the image " +
                              std::to_string(want.size()));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3)
        return usage();
    std::string mode = argv[1], err;
    if (mode == "--empty" && argc == 3)
        return write(argv[2], build_kallsyms_table({}, 0));
    auto elf = Elf32::load(argv[2], err);
    if (!elf)
        return fail(argv[2], err);
    if (mode == "--emit" && (argc == 4 || argc == 5)) {
        std::vector<Ksym> syms;
        if (!select_kallsyms(*elf, syms, err))
            return fail(argv[2], err);
        KallsymsTable t = build_kallsyms_table(syms, *elf->symbol("_stext"));
        // Never smaller than the table the image was linked with.
        if (argc == 5) {
            std::ifstream in(argv[4]);
            std::string prev((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            uint32_t want = kallsyms_source_bytes(prev), have = kallsyms_table_bytes(t);
            if (want > have)
                t.pad = want - have;
        }
        return write(argv[3], t);
    }
    if (mode == "--verify" && argc == 3)
        return verify(*elf, argv[2]);
    return usage();
}
