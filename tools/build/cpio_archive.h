// "newc" cpio archives for initramfs images: a writer driven by a list
// of entry lines (ovrin-mkcpio) and a reader that takes an archive apart again, so
// that what the writer produced can be checked entry by entry.
#pragma once

#include <istream>
#include <string>
#include <vector>

namespace ovrin::cpio {

struct Entry {
    std::string name;
    unsigned long ino = 0, mode = 0, uid = 0, gid = 0, nlink = 0, mtime = 0;
    unsigned long devmajor = 0, devminor = 0, rdevmajor = 0, rdevminor = 0;
    std::string data;
};

// Builds the archive a list describes (one entry per line, see
// mkcpio.cpp).  Returns an empty string, or what is wrong with the list.
std::string build_from_list(std::istream &list, std::string &out);

// Reads the entries up to and without the trailer.  Returns an empty
// string, or why the archive is malformed (bad magic, a field that is not
// hex, a name without its NUL, an entry running past the end, no trailer).
std::string read_archive(const std::string &archive, std::vector<Entry> &entries);

} // namespace ovrin::cpio
