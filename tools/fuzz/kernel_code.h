// The kernel's functions as a campaign's coverage counts them: each text
// symbol of System.map spans up to the next one, and is reached when one of
// its instruction words ran in a marked call.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "coverage_file.h"

namespace ovrin::fuzz {

struct Function {
	std::string name;
	uint32_t addr = 0, end = 0; // [addr, end)
	uint32_t words = 0, reached = 0;
};

// The text symbols of a System.map ("nm -n" lines), sorted, each up to
// the next (the last up to _etext); false when the file cannot be read.
bool read_functions(const std::string &system_map, std::vector<Function> &out, std::string &err);
void parse_functions(const std::string &text, std::vector<Function> &out);

// Each function's words reached, from the maps.
void count_reached(std::vector<Function> &fns, const sim::cov::CoverageMaps &m);

struct CodeTotals {
	uint64_t functions = 0, functions_reached = 0, words = 0, words_reached = 0;
};
CodeTotals totals(const std::vector<Function> &fns);

} // namespace ovrin::fuzz
