// ovrin-bl-absolute: the Image as stored in the boards' uImage: the
// symbol table's offsets and the unwind index packed (stored_tables.h),
// then the calls of its code made absolute (bl_absolute.h), with the two
// stretches in the entry's table, so that the kernel turns them all back.
//
//   ovrin-bl-absolute IMAGE SYSTEM_MAP OUT
#include "bl_absolute.h"
#include "stored_tables.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

using namespace ovrin;

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: ovrin-bl-absolute IMAGE SYSTEM_MAP OUT\n");
        return 2;
    }
    std::ifstream image_in(argv[1], std::ios::binary), map_in(argv[2]);
    if (!image_in || !map_in) {
        std::fprintf(stderr, "ovrin-bl-absolute: cannot read %s or %s\n", argv[1], argv[2]);
        return 1;
    }
    std::vector<uint8_t> image((std::istreambuf_iterator<char>(image_in)), std::istreambuf_iterator<char>());
    std::stringstream map;
    map << map_in.rdbuf();
    BlStretches st;
    std::string err;
    if (!bl_offsets_from_map(map.str(), st, err)) {
        std::fprintf(stderr, "ovrin-bl-absolute: %s\n", err.c_str());
        return 1;
    }
    if (st.init_to > image.size()) {
        std::fprintf(stderr, "ovrin-bl-absolute: the image is shorter than its code\n");
        return 1;
    }
    for (int i = 0; i < 16; i++) {
        if (image[st.table + i]) {
            std::fprintf(stderr, "ovrin-bl-absolute: the image's calls are stored so already\n");
            return 1;
        }
    }
    StoredTables tables;
    if (!stored_tables_from_map(map.str(), tables, err) || !store_tables(image, tables, err)) {
        std::fprintf(stderr, "ovrin-bl-absolute: %s\n", err.c_str());
        return 1;
    }
    bl_make_absolute(image, st.text_from, st.text_to);
    bl_make_absolute(image, st.init_from, st.init_to);
    const uint32_t table[4] = {st.text_from, st.text_to, st.init_from, st.init_to};
    for (int w = 0; w < 4; w++)
        for (int i = 0; i < 4; i++)
            image[st.table + 4 * w + i] = uint8_t(table[w] >> (8 * i));
    std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(image.data()), std::streamsize(image.size()));
    if (!out) {
        std::fprintf(stderr, "ovrin-bl-absolute: cannot write %s\n", argv[3]);
        return 1;
    }
    return 0;
}
