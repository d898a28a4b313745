// ovrin-mcount-table: gathers the profiling call sites of a first link into
// the table the second link carries, and checks the final image against it.
//
//   ovrin-mcount-table --emit <stage1.elf> <out.S>
//   ovrin-mcount-table --verify <final.elf>
#include "mcount_scan.h"

#include <cstdio>
#include <fstream>

using namespace ovrin;

static int usage()
{
    std::fprintf(stderr, "usage: ovrin-mcount-table --emit ELF OUT.S | --verify ELF\n");
    return 2;
}

int main(int argc, char **argv)
{
    if (argc < 3)
        return usage();
    std::string mode = argv[1], err;
    auto elf = Elf32::load(argv[2], err);
    if (!elf) {
        std::fprintf(stderr, "ovrin-mcount-table: %s: %s\n", argv[2], err.c_str());
        return 1;
    }
    auto sites = find_mcount_sites(*elf);
    if (mode == "--emit" && argc == 4) {
        std::ofstream out(argv[3]);
        out << mcount_table_source(sites);
        return out ? 0 : 1;
    }
    if (mode == "--verify" && argc == 3) {
        std::vector<uint32_t> table;
        if (!read_mcount_table(*elf, table, err)) {
            std::fprintf(stderr, "ovrin-mcount-table: %s\n", err.c_str());
            return 1;
        }
        if (table != sites) {
            std::fprintf(stderr,
                         "ovrin-mcount-table: %s: table has %zu entries, image has %zu call sites "
                         "(the second link moved code)\n",
                         argv[2], table.size(), sites.size());
            return 1;
        }
        return 0;
    }
    return usage();
}
