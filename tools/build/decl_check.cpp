// ovrin-decl-check: fails when a source file declares a function or an
// external object by hand instead of including the header that declares
// it (see decl_scan.h).
//
//   ovrin-decl-check DIR...
#include "decl_scan.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: ovrin-decl-check DIR...\n");
        return 2;
    }
    std::vector<fs::path> files;
    for (int i = 1; i < argc; i++) {
        std::error_code ec;
        for (fs::recursive_directory_iterator it(argv[i], ec), end; !ec && it != end; it.increment(ec))
            if (it->is_regular_file() && (it->path().extension() == ".cpp" || it->path().extension() == ".c"))
                files.push_back(it->path());
        if (ec) {
            std::fprintf(stderr, "ovrin-decl-check: %s: %s\n", argv[i], ec.message().c_str());
            return 2;
        }
    }
    std::sort(files.begin(), files.end());
    int found = 0;
    for (const fs::path &f : files) {
        std::ifstream in(f);
        std::stringstream text;
        text << in.rdbuf();
        for (const auto &d : ovrin::find_stray_declarations(text.str())) {
            std::printf("%s:%d: declared by hand, not through its subsystem's header: %s;\n", f.string().c_str(),
                        d.line, d.text.c_str());
            found++;
        }
    }
    return found ? 1 : 0;
}
