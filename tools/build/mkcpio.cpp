// ovrin-mkcpio LIST OUT: writes a "newc" cpio archive described line by line
// in LIST, for the initramfs fixtures of the test images and the initramfs
// images of user programs.  Every field is given or fixed, so the archive is
// the same on every machine.
//
//   dir NAME MODE MTIME [UID GID]        a directory (mode in octal), root's
//                                        unless an owner is given
//   file NAME MODE MTIME INO NLINK DATA  a regular file; DATA is literal text,
//                                        "-" for none, or @SIZE:SEED for SIZE
//                                        bytes of text-like filler
//   copy NAME MODE SOURCE                a regular file holding the bytes of
//                                        the host file SOURCE (mtime 0)
//   slink NAME TARGET                    a symbolic link
//   nod NAME MODE MAJOR MINOR            a device node (mode with its type)
//   entry MAGIC NAMESIZE NAME MODE DATA  a header with the given magic, name
//                                        size (the name cut or padded to it)
//                                        and mode, for broken archives
//   trailer                              the archive's last entry
//   raw TEXT                             bytes as they stand
//   cut N                                the output stops after N bytes
#include "cpio_archive.h"

#include <cstdio>
#include <fstream>

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: ovrin-mkcpio LIST OUT\n");
        return 2;
    }
    std::ifstream list(argv[1]);
    if (!list) {
        std::fprintf(stderr, "ovrin-mkcpio: cannot read %s\n", argv[1]);
        return 1;
    }
    std::string out;
    std::string err = ovrin::cpio::build_from_list(list, out);
    if (!err.empty()) {
        std::fprintf(stderr, "ovrin-mkcpio: %s: %s\n", argv[1], err.c_str());
        return 1;
    }
    std::ofstream o(argv[2], std::ios::binary);
    o.write(out.data(), std::streamsize(out.size()));
    return o ? 0 : 1;
}
