// The report of the kernel code a campaign reached (make fuzz-coverage):
// each function of System.map put in its source file by the link map, the
// lines of every file marked from the debug line tables, and the whole
// added up by folder, file and function, as text and as HTML pages.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "coverage_file.h"
#include "kernel_code.h"

namespace ovrin::fuzz {

// The input sections of the link map's text: [lo, hi) and the source (or
// archive member) they came from.
struct Section {
	uint32_t lo = 0, hi = 0;
	std::string source;
};

// The text sections of a linker map (ld -Map), sorted by address: the
// object's build path turned back into its source's ("CMakeFiles/x.dir/
// fs/open.cpp.obj" is fs/open.cpp; an archive member stays as it is).
std::vector<Section> parse_link_map(const std::string &text);
std::string source_of_object(const std::string &object);
// The source of the section holding addr, "" when none does.
std::string source_at(const std::vector<Section> &sections, uint32_t addr);

// The lines of each source file that have code, and whether any of their
// instruction words ran, from objdump --dwarf=decodedline's listing.
// Code the coverage's range does not hold (the start-up text) is left out.
struct LineMarks {
	// file -> line -> reached
	std::map<std::string, std::map<uint32_t, bool>> files;
};
LineMarks mark_lines(const std::string &decoded_lines, const sim::cov::CoverageMaps &m);

// A tally of functions and words.
struct Tally {
	uint64_t functions = 0, functions_reached = 0, words = 0, words_reached = 0;
	void add(const Function &f)
	{
		functions++;
		functions_reached += f.reached > 0;
		words += f.words;
		words_reached += f.reached;
	}
};

// A family's system calls whose handlers (sys_NAME in System.map) never
// ran, by family.
struct FamilyGap {
	std::string family;
	unsigned handlers = 0;		    // its calls' handlers found in the map
	std::vector<std::string> unreached; // of those, the ones that never ran
};

struct CodeReport {
	Tally total;
	std::map<std::string, Tally> folders, files;
	// The functions with their sources, in address order.
	std::vector<std::pair<Function, std::string>> functions;
	std::vector<FamilyGap> families;
	LineMarks lines;
};

// families: each family's name with its calls' names (a variant's "$..."
// is dropped), as the generator's tables give them.
CodeReport make_report(std::vector<Function> fns, const std::vector<Section> &sections, const sim::cov::CoverageMaps &m,
		       const std::vector<std::pair<std::string, std::vector<std::string>>> &families,
		       const std::string &decoded_lines);

// The text report: totals, folders, files, the families' unreached
// handlers, then every function.
std::string report_text(const CodeReport &r);
// The HTML pages: "index.html" and one page per source file that has
// code, under "files/"; sources are read from source_root (a file that
// cannot be read gets its functions' table alone).  Name -> contents.
std::map<std::string, std::string> report_html(const CodeReport &r, const std::string &source_root);
// The page's name of a source file ("files/fs_open.cpp.html").
std::string page_of(const std::string &source);

} // namespace ovrin::fuzz
