// Finishing a module file: the partial link of a module's objects (with
// the module script, cmake/module/module.lds) gets what the loader checks
// and binds by, made from the symbol versions it is built against:
//
//   "__versions"   "module_layout" first, then each symbol the module
//                  imports (an import nobody it is built against exports
//                  fails the build), with the exporter's CRC; in the
//                  symbol table's order, or in the order the module lists
//                  (which must then name its imports exactly);
//   ".modinfo"     the module's own tags, then "name", "vermagic",
//                  "intree" (modules of the tree) and "depends" (the
//                  modules it imports from);
//   "__kcrctab*"   the CRCs of its own exports, in the order of its sorted
//                  "__ksymtab*" tables;
//   "__mcount_loc" its profiling call sites.
//
// Its export records (".export_decl") are kept out of module memory, and
// listed for the modules built against it.
#pragma once

#include "export_table.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace ovrin {

struct ModuleFinishOptions {
    std::string name;
    bool intree = false;
    bool vermagic = true;
    std::string vermagic_text;
    bool versions = true;
    std::vector<std::string> extra_tags; // "tag=value"
    // When given, the order of the "__versions" records after
    // module_layout: exactly the module's imports, each once.
    std::vector<std::string> import_order;
};

constexpr const char *MODULE_VERMAGIC = "5.10.0-0.tvn8.35-marvell mod_unload modversions ARMv5 p2v8 ";

bool finish_module(const std::vector<uint8_t> &partial, const std::map<std::string, SymbolVersion> &versions,
                   const ModuleFinishOptions &opt, std::vector<uint8_t> &out, std::vector<Export> &exports,
                   std::string &err);

} // namespace ovrin
