// Exported symbols: the records the sources' EXPORT_SYMBOL marks leave in
// ".export_decl" (include/ovrin/export.h), the CRC of each declaration,
// the image's export and CRC tables made from them, and the
// symbol-versions file modules are built against.
//
// A record is "NAME\0TABLE\0DECLARATION\0", NUL bytes between records;
// TABLE is "", "_gpl" or "_gpl_future" and DECLARATION the compiler's
// spelling of the symbol's type (and of the values an export covers).
// The CRC is the CRC-32 (zlib's) of "NAME DECLARATION", the declaration
// cut to what lies between "[with " and the closing "]" when it has that
// form: the same declaration gives the same CRC in every image and module
// of a build, and any change to a parameter or result type, or to a value
// an export covers, gives another.
#pragma once

#include "elf32.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace ovrin {

struct Export {
    std::string name;
    std::string table; // "", "_gpl", "_gpl_future"
    std::string decl;
    uint32_t crc = 0;
    bool operator==(const Export &o) const
    {
        return name == o.name && table == o.table && decl == o.decl && crc == o.crc;
    }
};

// The tables, in the order a look-up searches them.
extern const char *const EXPORT_TABLES[3];

uint32_t export_crc(const std::string &name, const std::string &decl);

// Parses record bytes; sorted by table (search order), then by name in
// byte order.  False (with err) for a malformed record, an unknown table
// or a name exported twice.
bool parse_export_records(const std::vector<uint8_t> &bytes, std::vector<Export> &out, std::string &err);
// The records of an object or image (no ".export_decl": none).
bool read_exports(const Elf32 &elf, std::vector<Export> &out, std::string &err);

// Assembly source of the image's tables: "__ksymtab<TABLE>" (value, name,
// namespace), "__kcrctab<TABLE>" and the names in "__ksymtab_strings".
std::string export_tables_source(const std::vector<Export> &exports);
// Checks that the image's tables hold exactly these exports, in order,
// each with its symbol's address and CRC.
bool verify_export_tables(const Elf32 &elf, const std::vector<Export> &exports, std::string &err);

// The symbol-versions file: one line per export, "NAME 0xCRC TABLE OWNER"
// (TABLE "-" for the plain table), sorted by name.
std::string symbol_versions_text(const std::vector<Export> &exports, const std::string &owner);
struct SymbolVersion {
    uint32_t crc = 0;
    std::string table;
    std::string owner;
};
bool parse_symbol_versions(const std::string &text, std::map<std::string, SymbolVersion> &out, std::string &err);

} // namespace ovrin
