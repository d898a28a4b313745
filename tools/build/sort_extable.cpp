// ovrin-sortextable: sorts a linked image's exception table in place.
//
//   ovrin-sortextable <image.elf>
#include "extable_sort.h"

#include <cstdio>
#include <fstream>

using namespace ovrin;

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: ovrin-sortextable ELF\n");
        return 2;
    }
    std::string err;
    auto elf = Elf32::load(argv[1], err);
    std::vector<uint8_t> bytes;
    if (elf) {
        bytes = elf->bytes();
        if (sort_image_extable(*elf, bytes, err)) {
            std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
            if (out)
                return 0;
            err = "cannot write";
        }
    }
    std::fprintf(stderr, "ovrin-sortextable: %s: %s\n", argv[1], err.c_str());
    return 1;
}
