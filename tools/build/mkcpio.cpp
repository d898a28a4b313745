// ovrin-mkcpio SPEC OUT: writes a "newc" cpio archive described line by line
// in SPEC, for the initramfs fixtures of the test images.  Every field is
// given or fixed, so the archive is the same on every machine.
//
//   dir NAME MODE MTIME                  a directory (mode in octal)
//   file NAME MODE MTIME INO NLINK DATA  a regular file; DATA is literal text,
//                                        "-" for none, or @SIZE:SEED for SIZE
//                                        bytes of text-like filler
//   slink NAME TARGET                    a symbolic link
//   nod NAME MODE MAJOR MINOR            a device node (mode with its type)
//   entry MAGIC NAMESIZE NAME MODE DATA  a header with the given magic, name
//                                        size (the name cut or padded to it)
//                                        and mode, for broken archives
//   trailer                              the archive's last entry
//   raw TEXT                             bytes as they stand
//   cut N                                the output stops after N bytes
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string out;
unsigned next_ino = 100;

void hex8(unsigned long v)
{
	char b[9];
	std::snprintf(b, sizeof b, "%08lx", v);
	out += b;
}

void pad4()
{
	while (out.size() % 4)
		out += '\0';
}

void header(const char *magic, unsigned long ino, unsigned long mode, unsigned long nlink, unsigned long mtime,
	    unsigned long size, unsigned long rmaj, unsigned long rmin, const std::string &name,
	    unsigned long namesize)
{
	out += magic;
	for (unsigned long f : {ino, mode, 0ul, 0ul, nlink, mtime, size, 0ul, 0ul, rmaj, rmin, namesize, 0ul})
		hex8(f);
	// Exactly namesize bytes: the name cut or NUL-padded to it.
	std::string area = name.substr(0, namesize);
	area.resize(namesize, '\0');
	out += area;
	pad4();
}

std::string filler(unsigned long size, unsigned long seed)
{
	static const char *const words[] = {"memory ", "page ", "cache ", "line ", "kernel ", "boot ",
					    "archive ", "root\n", "device ", "table "};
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

} // namespace

int main(int argc, char **argv)
{
	if (argc != 3) {
		std::fprintf(stderr, "usage: ovrin-mkcpio SPEC OUT\n");
		return 2;
	}
	std::ifstream spec(argv[1]);
	if (!spec) {
		std::fprintf(stderr, "ovrin-mkcpio: cannot read %s\n", argv[1]);
		return 1;
	}
	unsigned long cut = ~0ul;
	std::string line;
	while (std::getline(spec, line)) {
		std::istringstream in(line);
		std::string kind, name;
		in >> kind;
		if (kind.empty() || kind[0] == '#')
			continue;
		if (kind == "dir") {
			unsigned long mode, mtime;
			in >> name >> std::oct >> mode >> std::dec >> mtime;
			header("070701", next_ino++, 040000 | mode, 2, mtime, 0, 0, 0, name, name.size() + 1);
		} else if (kind == "file") {
			unsigned long mode, mtime, ino, nlink;
			std::string data;
			in >> name >> std::oct >> mode >> std::dec >> mtime >> ino >> nlink >> data;
			if (data == "-")
				data.clear();
			else if (data[0] == '@')
				data = filler(std::strtoul(data.c_str() + 1, nullptr, 10),
					      std::strtoul(data.c_str() + data.find(':') + 1, nullptr, 10));
			header("070701", ino, 0100000 | mode, nlink, mtime, data.size(), 0, 0, name, name.size() + 1);
			out += data;
			pad4();
		} else if (kind == "slink") {
			std::string target;
			in >> name >> target;
			header("070701", next_ino++, 0120777, 1, 0, target.size(), 0, 0, name, name.size() + 1);
			out += target;
			pad4();
		} else if (kind == "nod") {
			unsigned long mode, maj, min;
			in >> name >> std::oct >> mode >> std::dec >> maj >> min;
			header("070701", next_ino++, mode, 1, 0, 0, maj, min, name, name.size() + 1);
		} else if (kind == "entry") {
			std::string magic, data;
			unsigned long namesize, mode;
			in >> magic >> namesize >> name >> std::oct >> mode >> std::dec >> data;
			if (data == "-")
				data.clear();
			header(magic.c_str(), next_ino++, mode, 1, 0, data.size(), 0, 0, name, namesize);
			out += data;
			pad4();
		} else if (kind == "trailer") {
			header("070701", 0, 0, 1, 0, 0, 0, 0, "TRAILER!!!", 11);
		} else if (kind == "raw") {
			std::string text;
			std::getline(in >> std::ws, text);
			out += text;
		} else if (kind == "cut") {
			in >> cut;
		} else {
			std::fprintf(stderr, "ovrin-mkcpio: %s: unknown line: %s\n", argv[1], line.c_str());
			return 1;
		}
	}
	if (out.size() > cut)
		out.resize(cut);
	std::ofstream o(argv[2], std::ios::binary);
	o.write(out.data(), std::streamsize(out.size()));
	return o ? 0 : 1;
}
