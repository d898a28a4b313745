// ovrin-fuzz coverage: the report of the kernel code a campaign reached,
// from its coverage file, the kernel's System.map, link map and line
// tables (code_report.h), written as text and HTML into a folder.
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "candidate.h"
#include "code_report.h"
#include "driver.h"

namespace ovrin::fuzz {

namespace {

bool slurp(const std::string &path, std::string &out)
{
	std::ifstream f(path, std::ios::binary);
	if (!f)
		return false;
	std::stringstream ss;
	ss << f.rdbuf();
	out = ss.str();
	return true;
}

// The ELF's line tables as the disassembler decodes them.
bool decoded_lines(const Options &o, std::string &out)
{
	// The path goes to the shell quoted: nothing in it is a command.
	std::string quoted = "'";
	for (char c : o.elf)
		quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
	quoted += "'";
	std::string cmd = o.objdump + " --dwarf=decodedline " + quoted;
	FILE *p = popen(cmd.c_str(), "r");
	if (!p)
		return false;
	char buf[1 << 16];
	for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;)
		out.append(buf, n);
	return pclose(p) == 0;
}

} // namespace

int cmd_coverage(const Options &o)
{
	std::string err, link, lines;
	std::vector<Function> fns;
	sim::cov::CoverageMaps maps;
	if (!read_functions(o.map, fns, err) || !sim::cov::read_coverage(o.coverage_file, maps, err)) {
		std::fprintf(stderr, "ovrin-fuzz: %s\n", err.c_str());
		return 1;
	}
	// The coverage ends at the text's end of the kernel it ran: another
	// kernel's map would put every address in the wrong function.
	if (fns.empty() || maps.hi != ((fns.back().end + 3) & ~3u)) {
		std::fprintf(stderr,
			     "ovrin-fuzz: %s is the coverage of another kernel than %s's (its text ends at %#x)\n",
			     o.coverage_file.c_str(), o.map.c_str(), maps.hi);
		return 1;
	}
	if (!slurp(o.link_map, link)) {
		std::fprintf(stderr, "ovrin-fuzz: cannot read %s\n", o.link_map.c_str());
		return 1;
	}
	if (!decoded_lines(o, lines)) {
		std::fprintf(stderr, "ovrin-fuzz: %s --dwarf=decodedline %s failed\n", o.objdump.c_str(),
			     o.elf.c_str());
		return 1;
	}
	std::vector<std::pair<std::string, std::vector<std::string>>> families;
	{
		std::lock_guard<std::recursive_mutex> held(generator_lock());
		for (unsigned i = 0; i < FZ_FAMILIES; i++) {
			const fz_family_table *t = fz_family_tables[i];
			std::vector<std::string> calls;
			for (unsigned k = 0; k < t->count; k++)
				if (t->descs[k].nr < FZ_OP_BASE && t->descs[k].weight)
					calls.push_back(t->descs[k].name);
			families.emplace_back(t->name, calls);
		}
	}
	CodeReport r = make_report(fns, parse_link_map(link), maps, families, lines);
	mkdir(o.out.c_str(), 0777);
	mkdir((o.out + "/files").c_str(), 0777);
	std::ofstream(o.out + "/coverage.txt") << report_text(r);
	for (const auto &[name, page] : report_html(r, o.source_root))
		std::ofstream(o.out + "/" + name) << page;
	std::printf("ovrin-fuzz: kernel code reached: %llu of %llu functions, %llu of %llu words\n",
		    (unsigned long long)r.total.functions_reached, (unsigned long long)r.total.functions,
		    (unsigned long long)r.total.words_reached, (unsigned long long)r.total.words);
	for (const FamilyGap &g : r.families)
		if (!g.unreached.empty())
			std::printf("ovrin-fuzz: %s: %zu of %u handlers never ran\n", g.family.c_str(),
				    g.unreached.size(), g.handlers);
	std::printf("ovrin-fuzz: report in %s/coverage.txt and %s/index.html\n", o.out.c_str(), o.out.c_str());
	return 0;
}

} // namespace ovrin::fuzz
