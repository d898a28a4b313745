// The kernel's functions (kernel_code.h).
#include "kernel_code.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace ovrin::fuzz {

void parse_functions(const std::string &text, std::vector<Function> &out)
{
	out.clear();
	std::istringstream in(text);
	std::string line;
	uint32_t etext = 0, text_start = 0;
	while (std::getline(in, line)) {
		std::istringstream ls(line);
		std::string addr, type, name;
		if (!(ls >> addr >> type >> name) || type.size() != 1)
			continue;
		char *end = nullptr;
		unsigned long v = std::strtoul(addr.c_str(), &end, 16);
		if (!end || *end)
			continue;
		if (name == "_etext")
			etext = uint32_t(v);
		if (name == "_text")
			text_start = uint32_t(v);
		char t = type[0];
		// Text symbols; the assembler's mapping symbols and local labels
		// name no function.
		if ((t != 't' && t != 'T' && t != 'w' && t != 'W') || name[0] == '$' || name.rfind(".L", 0) == 0)
			continue;
		Function f;
		f.name = name;
		f.addr = uint32_t(v);
		out.push_back(f);
	}
	std::stable_sort(out.begin(), out.end(), [](const Function &a, const Function &b) { return a.addr < b.addr; });
	// Aliases (two names for one address) count once.
	out.erase(std::unique(out.begin(), out.end(),
			      [](const Function &a, const Function &b) { return a.addr == b.addr; }),
		  out.end());
	// What lies outside the text (the page tables below it) is no code.
	if (etext || text_start)
		out.erase(std::remove_if(
				  out.begin(), out.end(),
				  [&](const Function &f) { return f.addr < text_start || (etext && f.addr >= etext); }),
			  out.end());
	for (size_t i = 0; i < out.size(); i++) {
		out[i].end = i + 1 < out.size() ? out[i + 1].addr : std::max(etext, out[i].addr + 4);
		out[i].words = (out[i].end - out[i].addr) / 4;
	}
}

bool read_functions(const std::string &system_map, std::vector<Function> &out, std::string &err)
{
	std::ifstream f(system_map);
	if (!f) {
		err = "cannot read " + system_map;
		return false;
	}
	std::stringstream ss;
	ss << f.rdbuf();
	parse_functions(ss.str(), out);
	return true;
}

void count_reached(std::vector<Function> &fns, const sim::cov::CoverageMaps &m)
{
	for (Function &f : fns) {
		f.reached = 0;
		for (uint32_t a = f.addr; a < f.end; a += 4)
			f.reached += m.reached(a);
	}
}

CodeTotals totals(const std::vector<Function> &fns)
{
	CodeTotals t;
	for (const Function &f : fns) {
		t.functions++;
		t.functions_reached += f.reached > 0;
		t.words += f.words;
		t.words_reached += f.reached;
	}
	return t;
}

} // namespace ovrin::fuzz
