// Symbols exported to modules.  A module reaches the kernel (and other
// modules) only through names marked here, next to their definitions:
//
//   void *memcpy(void *dest, const void *src, size_t n) { ... }
//   EXPORT_SYMBOL(memcpy);
//
// The mark records the name, its table and the declaration as the compiler
// spells its type ("void*(void*, const void*, unsigned int)") in the
// section ".export_decl", which the link keeps out of the loaded image.
// The build's export tool (tools/build/ksymtab) reads those records from
// each link, sorts the names, computes a CRC of each declaration and emits
// the image's "__ksymtab", "__ksymtab_gpl" and "__kcrctab*" tables for the
// next link, and a symbol-versions file that modules are built against: a
// module whose recorded CRC of a symbol differs from the image's is
// refused.  In a module the mark also makes the module's own table entry
// ("__ksymtab+NAME", sorted by name by the module script).
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

// One exported symbol; the tables are arrays of these, sorted by name.
// (namespace_name is the symbol namespace; every export of the image has
// the empty one.)
struct kernel_symbol {
	unsigned long value;
	const char *name;
	const char *namespace_name;
};
static_assert(sizeof(struct kernel_symbol) == 12, "kernel_symbol is shared with module files");

// A module's expected CRC of one symbol it uses ("__versions").
struct modversion_info {
	unsigned long crc;
	char name[60];
};
static_assert(sizeof(struct modversion_info) == 64, "modversion_info is shared with module files");

#ifdef __cplusplus
namespace ovrin::export_detail {

// The compiler's own spelling of T (and of any values given with it).
template <typename T, auto... Extra>
constexpr const char *decl_text()
{
	return __PRETTY_FUNCTION__;
}

constexpr size_t text_length(const char *p)
{
	size_t n = 0;
	while (p[n])
		n++;
	return n;
}

template <size_t N>
struct record {
	char text[N];
};

// "NAME\0TABLE\0DECLARATION\0": the name, the table's suffix ("", "_gpl",
// "_gpl_future") and the declaration text.
template <size_t NameLen, size_t TableLen, size_t DeclLen>
constexpr record<NameLen + TableLen + DeclLen + 1> make_record(const char (&name)[NameLen],
							       const char (&table)[TableLen], const char *decl)
{
	record<NameLen + TableLen + DeclLen + 1> r{};
	size_t at = 0;
	for (size_t i = 0; i < NameLen; i++)
		r.text[at++] = name[i];
	for (size_t i = 0; i < TableLen; i++)
		r.text[at++] = table[i];
	for (size_t i = 0; i < DeclLen; i++)
		r.text[at++] = decl[i];
	r.text[at] = 0;
	return r;
}

} // namespace ovrin::export_detail

#define __EXPORT_DECL(sym, table, ...)                                                                         \
	[[gnu::section(".export_decl"), gnu::used]] static constexpr auto __export_decl_##sym =                \
		ovrin::export_detail::make_record<                                                             \
			sizeof(#sym), sizeof(table),                                                           \
			ovrin::export_detail::text_length(                                                     \
				ovrin::export_detail::decl_text<decltype(sym) __VA_OPT__(, ) __VA_ARGS__>())>( \
			#sym, table, ovrin::export_detail::decl_text<decltype(sym) __VA_OPT__(, ) __VA_ARGS__>())

#ifdef MODULE
// The module's own table entry: value, name, namespace; the names go to
// "__ksymtab_strings".
#define __EXPORT_ENTRY(sym, table)                                             \
	__asm__(".pushsection \"__ksymtab" table "+" #sym "\", \"a\"\n\t"      \
		".balign 4\n\t"                                                \
		".word " #sym ", __kstrtab_" #sym ", __kstrtabns_" #sym "\n\t" \
		".popsection\n\t"                                              \
		".pushsection __ksymtab_strings, \"a\"\n"                      \
		"__kstrtab_" #sym ":\n\t"                                      \
		".asciz \"" #sym "\"\n"                                        \
		"__kstrtabns_" #sym ":\n\t"                                    \
		".asciz \"\"\n\t"                                              \
		".popsection")
#else
// The image's tables come from the export tool.
#define __EXPORT_ENTRY(sym, table) static_assert(true, "")
#endif

#define EXPORT_SYMBOL(sym)      \
	__EXPORT_DECL(sym, ""); \
	__EXPORT_ENTRY(sym, "")
#define EXPORT_SYMBOL_GPL(sym)      \
	__EXPORT_DECL(sym, "_gpl"); \
	__EXPORT_ENTRY(sym, "_gpl")
#define EXPORT_SYMBOL_GPL_FUTURE(sym)      \
	__EXPORT_DECL(sym, "_gpl_future"); \
	__EXPORT_ENTRY(sym, "_gpl_future")
// An export whose CRC also covers the given values (sizes and offsets of
// the records the symbol's users share with it).
#define EXPORT_SYMBOL_COVERING(sym, ...)     \
	__EXPORT_DECL(sym, "", __VA_ARGS__); \
	__EXPORT_ENTRY(sym, "")
#endif // __cplusplus
