// ovrin-modfinish: makes a module file from the partial link of its
// objects (tools/build/module_finish.h).
//
//   ovrin-modfinish --name NAME --versions FILE [--versions FILE...]
//                   [--intree] [--no-vermagic] [--vermagic TEXT] [--no-versions]
//                   [--tag TAG=VALUE...] [--import-order FILE] [--exports OUT]
//                   PARTIAL.o OUT.ko
//
// Every --versions file (the image's, and those of the modules it imports
// from) is read; --exports writes the module's own exports as a
// symbol-versions file for the modules built against it.  --import-order
// names the imports one a line, in the order of the "__versions" records
// ('#' starts a comment line).
#include "module_finish.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

using namespace ovrin;

namespace {

int fail(const std::string &why)
{
    std::fprintf(stderr, "ovrin-modfinish: %s\n", why.c_str());
    return 1;
}

bool read_file(const std::string &path, std::string &out)
{
    std::ifstream f(path, std::ios::binary);
    if (!f)
        return false;
    std::ostringstream s;
    s << f.rdbuf();
    out = s.str();
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    ModuleFinishOptions opt;
    std::map<std::string, SymbolVersion> versions;
    std::string exports_out, err;
    std::vector<std::string> files;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--name")
            opt.name = value();
        else if (a == "--intree")
            opt.intree = true;
        else if (a == "--no-vermagic")
            opt.vermagic = false;
        else if (a == "--vermagic")
            opt.vermagic_text = value();
        else if (a == "--no-versions")
            opt.versions = false;
        else if (a == "--tag")
            opt.extra_tags.push_back(value());
        else if (a == "--import-order") {
            std::string path = value(), text;
            if (!read_file(path, text))
                return fail("cannot read " + path);
            std::istringstream lines(text);
            for (std::string l; std::getline(lines, l);)
                if (!l.empty() && l[0] != '#')
                    opt.import_order.push_back(l);
        } else if (a == "--exports")
            exports_out = value();
        else if (a == "--versions") {
            std::string path = value(), text;
            if (!read_file(path, text))
                return fail("cannot read " + path);
            if (!parse_symbol_versions(text, versions, err))
                return fail(path + ": " + err);
        } else
            files.push_back(a);
    }
    if (opt.name.empty() || files.size() != 2)
        return fail("usage: ovrin-modfinish --name NAME --versions FILE... [options] PARTIAL.o OUT.ko");
    std::string partial;
    if (!read_file(files[0], partial))
        return fail("cannot read " + files[0]);
    std::vector<uint8_t> out;
    std::vector<Export> exports;
    if (!finish_module(std::vector<uint8_t>(partial.begin(), partial.end()), versions, opt, out, exports, err))
        return fail(files[0] + ": " + err);
    std::ofstream o(files[1], std::ios::binary);
    o.write(reinterpret_cast<const char *>(out.data()), std::streamsize(out.size()));
    if (!o)
        return fail("cannot write " + files[1]);
    if (!exports_out.empty()) {
        std::ofstream e(exports_out);
        e << symbol_versions_text(exports, opt.name);
        if (!e)
            return fail("cannot write " + exports_out);
    }
    return 0;
}
