// ovrin-ksymtab: makes the image's export and CRC tables from a link, and
// checks the final image against them.
//
//   ovrin-ksymtab --empty <out.S>                 (the first link's placeholder)
//   ovrin-ksymtab --emit <stage.elf> <out.S>
//   ovrin-ksymtab --verify <final.elf> [<symbol-versions>]
//
// --verify also writes the symbol-versions file modules are built against.
#include "export_table.h"

#include <cstdio>
#include <fstream>

using namespace ovrin;

namespace {

int usage()
{
    std::fprintf(stderr, "usage: ovrin-ksymtab --empty OUT.S | --emit ELF OUT.S | --verify ELF [VERSIONS]\n");
    return 2;
}

int fail(const std::string &what, const std::string &why)
{
    std::fprintf(stderr, "ovrin-ksymtab: %s: %s\n", what.c_str(), why.c_str());
    return 1;
}

int write(const std::string &path, const std::string &text)
{
    std::ofstream out(path);
    out << text;
    return out ? 0 : fail(path, "cannot write");
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3)
        return usage();
    std::string mode = argv[1], err;
    if (mode == "--empty" && argc == 3)
        return write(argv[2], export_tables_source({}));
    auto elf = Elf32::load(argv[2], err);
    if (!elf)
        return fail(argv[2], err);
    std::vector<Export> exports;
    if (!read_exports(*elf, exports, err))
        return fail(argv[2], err);
    if (mode == "--emit" && argc == 4)
        return write(argv[3], export_tables_source(exports));
    if (mode == "--verify" && (argc == 3 || argc == 4)) {
        bool layout = false;
        for (const auto &e : exports)
            layout |= e.name == "module_layout";
        if (!layout)
            return fail(argv[2], "module_layout is not exported: no module could be checked against the image");
        if (!verify_export_tables(*elf, exports, err))
            return fail(argv[2], err);
        return argc == 4 ? write(argv[3], symbol_versions_text(exports, "vmovrin")) : 0;
    }
    return usage();
}
