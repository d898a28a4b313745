// The newc writer behind ovrin-mkcpio and the reader its tests use.
#include "cpio_archive.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace ovrin::cpio {

namespace {

constexpr unsigned long header_size = 110;

class Writer {
public:
    explicit Writer(std::string &out) : out_(out)
    {
    }

    void header(const char *magic, unsigned long ino, unsigned long mode, unsigned long nlink, unsigned long mtime,
                unsigned long size, unsigned long rmaj, unsigned long rmin, const std::string &name,
                unsigned long namesize, unsigned long uid = 0, unsigned long gid = 0)
    {
        out_ += magic;
        for (unsigned long f : {ino, mode, uid, gid, nlink, mtime, size, 0ul, 0ul, rmaj, rmin, namesize, 0ul})
            hex8(f);
        // Exactly namesize bytes: the name cut or NUL-padded to it.
        std::string area = name.substr(0, namesize);
        area.resize(namesize, '\0');
        out_ += area;
        pad4();
    }

    void entry(unsigned long ino, unsigned long mode, unsigned long nlink, unsigned long mtime, const std::string &name,
               const std::string &data, unsigned long rmaj = 0, unsigned long rmin = 0, unsigned long uid = 0,
               unsigned long gid = 0)
    {
        header("070701", ino, mode, nlink, mtime, data.size(), rmaj, rmin, name, name.size() + 1, uid, gid);
        body(data);
    }

    void body(const std::string &data)
    {
        out_ += data;
        pad4();
    }

    void raw(const std::string &text)
    {
        out_ += text;
    }

    unsigned long next_ino()
    {
        return next_ino_++;
    }

private:
    void hex8(unsigned long v)
    {
        char b[9];
        std::snprintf(b, sizeof b, "%08lx", v);
        out_ += b;
    }

    void pad4()
    {
        while (out_.size() % 4)
            out_ += '\0';
    }

    std::string &out_;
    unsigned long next_ino_ = 100;
};

std::string filler(unsigned long size, unsigned long seed)
{
    static const char *const words[] = {"memory ", "page ",    "cache ", "line ",   "kernel ",
                                        "boot ",   "archive ", "root\n", "device ", "table "};
    std::string s;
    unsigned long x = seed * 2654435761u + 1;
    while (s.size() < size) {
        x = x * 1103515245 + 12345;
        s += words[(x >> 16) % 10];
        if ((x >> 8) % 7 == 0)
            s += std::to_string(x % 1000);
    }
    s.resize(size);
    return s;
}

bool hex_field(const std::string &a, size_t at, unsigned long &v)
{
    v = 0;
    for (size_t i = at; i < at + 8; i++) {
        char c = a[i];
        unsigned d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return false;
        v = v * 16 + d;
    }
    return true;
}

size_t align4(size_t n)
{
    return (n + 3) & ~size_t(3);
}

} // namespace

std::string build_from_list(std::istream &list, std::string &out)
{
    Writer w(out);
    unsigned long cut = ~0ul;
    std::string line;
    while (std::getline(list, line)) {
        std::istringstream in(line);
        std::string kind, name;
        in >> kind;
        if (kind.empty() || kind[0] == '#')
            continue;
        if (kind == "dir") {
            unsigned long mode, mtime, uid = 0, gid = 0;
            in >> name >> std::oct >> mode >> std::dec >> mtime;
            // An owner, when given, is both numbers.
            std::string owner;
            if (!in.fail()) {
                if (in >> owner) {
                    uid = std::strtoul(owner.c_str(), nullptr, 10);
                    in >> gid;
                } else {
                    in.clear(std::ios::eofbit);
                }
            }
            w.entry(w.next_ino(), 040000 | mode, 2, mtime, name, "", 0, 0, uid, gid);
        } else if (kind == "file") {
            unsigned long mode, mtime, ino, nlink;
            std::string data;
            in >> name >> std::oct >> mode >> std::dec >> mtime >> ino >> nlink >> data;
            if (data == "-")
                data.clear();
            else if (data[0] == '@')
                data = filler(std::strtoul(data.c_str() + 1, nullptr, 10),
                              std::strtoul(data.c_str() + data.find(':') + 1, nullptr, 10));
            w.entry(ino, 0100000 | mode, nlink, mtime, name, data);
        } else if (kind == "copy") {
            unsigned long mode;
            std::string source;
            in >> name >> std::oct >> mode >> source;
            std::ifstream f(source, std::ios::binary);
            if (!f)
                return "cannot read " + source;
            std::string data{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
            w.entry(w.next_ino(), 0100000 | mode, 1, 0, name, data);
        } else if (kind == "slink") {
            std::string target;
            in >> name >> target;
            w.entry(w.next_ino(), 0120777, 1, 0, name, target);
        } else if (kind == "nod") {
            unsigned long mode, maj, min;
            in >> name >> std::oct >> mode >> std::dec >> maj >> min;
            w.entry(w.next_ino(), mode, 1, 0, name, "", maj, min);
        } else if (kind == "entry") {
            std::string magic, data;
            unsigned long namesize, mode;
            in >> magic >> namesize >> name >> std::oct >> mode >> std::dec >> data;
            if (data == "-")
                data.clear();
            w.header(magic.c_str(), w.next_ino(), mode, 1, 0, data.size(), 0, 0, name, namesize);
            w.body(data);
        } else if (kind == "trailer") {
            w.header("070701", 0, 0, 1, 0, 0, 0, 0, "TRAILER!!!", 11);
        } else if (kind == "raw") {
            std::string text;
            std::getline(in >> std::ws, text);
            w.raw(text);
        } else if (kind == "cut") {
            in >> cut;
        } else {
            return "unknown line: " + line;
        }
        if (in.fail() && kind != "raw")
            return "incomplete line: " + line;
    }
    if (out.size() > cut)
        out.resize(cut);
    return "";
}

std::string read_archive(const std::string &a, std::vector<Entry> &entries)
{
    size_t at = 0;
    while (at + header_size <= a.size()) {
        if (a.compare(at, 6, "070701") != 0 && a.compare(at, 6, "070702") != 0)
            return "bad magic at " + std::to_string(at);
        unsigned long f[13];
        for (int i = 0; i < 13; i++)
            if (!hex_field(a, at + 6 + 8 * i, f[i]))
                return "bad header field at " + std::to_string(at);
        unsigned long namesize = f[11], size = f[6];
        size_t name_at = at + header_size;
        if (namesize == 0 || name_at + namesize > a.size() || a[name_at + namesize - 1] != '\0')
            return "bad name at " + std::to_string(at);
        Entry e;
        e.name = a.substr(name_at, namesize - 1);
        size_t data_at = align4(name_at + namesize);
        if (data_at + size > a.size())
            return e.name + " runs past the end";
        if (e.name == "TRAILER!!!")
            return "";
        e.ino = f[0], e.mode = f[1], e.uid = f[2], e.gid = f[3], e.nlink = f[4], e.mtime = f[5];
        e.devmajor = f[7], e.devminor = f[8], e.rdevmajor = f[9], e.rdevminor = f[10];
        e.data = a.substr(data_at, size);
        entries.push_back(e);
        at = align4(data_at + size);
    }
    return "no trailer";
}

} // namespace ovrin::cpio
