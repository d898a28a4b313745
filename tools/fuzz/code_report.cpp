// The report of the kernel code a campaign reached (code_report.h).
#include "code_report.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

namespace ovrin::fuzz {

namespace {

const char *const no_object = "(no object)";

bool hex(const std::string &s, uint32_t &v)
{
	if (s.size() < 3 || s[0] != '0' || s[1] != 'x')
		return false;
	char *end = nullptr;
	unsigned long long x = std::strtoull(s.c_str() + 2, &end, 16);
	if (!end || *end || x > 0xffffffffull)
		return false;
	v = uint32_t(x);
	return true;
}

// The sections of code: .text and its functions' .text.NAME, and the
// kernel's own (.sched.text, .head.text, .idmap.text, ...); the unwinding
// tables named after them are not code.
bool is_code_section(const std::string &name)
{
	if (name.empty() || name.rfind(".ARM.", 0) == 0)
		return false;
	auto ends = [&](const char *e) {
		std::string s = e;
		return name.size() >= s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0;
	};
	return name == ".text" || name.rfind(".text.", 0) == 0 || ends(".text") ||
	       name.find(".text.") != std::string::npos;
}

std::string folder_of(const std::string &source)
{
	if (source == no_object)
		return source;
	// An archive member's folder is its archive.
	size_t paren = source.find('(');
	if (paren != std::string::npos)
		return source.substr(0, paren);
	size_t slash = source.rfind('/');
	return slash == std::string::npos ? "." : source.substr(0, slash);
}

std::string percent(uint64_t part, uint64_t whole)
{
	char b[16];
	std::snprintf(b, sizeof b, "%5.1f%%", whole ? 100.0 * double(part) / double(whole) : 0.0);
	return b;
}

std::string tally_text(const Tally &t)
{
	char b[96];
	std::snprintf(b, sizeof b, "%6llu/%-6llu %s %8llu/%-8llu %s", (unsigned long long)t.functions_reached,
		      (unsigned long long)t.functions, percent(t.functions_reached, t.functions).c_str(),
		      (unsigned long long)t.words_reached, (unsigned long long)t.words,
		      percent(t.words_reached, t.words).c_str());
	return b;
}

std::string escape(const std::string &s)
{
	std::string out;
	for (char c : s) {
		switch (c) {
		case '<':
			out += "&lt;";
			break;
		case '>':
			out += "&gt;";
			break;
		case '&':
			out += "&amp;";
			break;
		case '"':
			out += "&quot;";
			break;
		default:
			out += c;
		}
	}
	return out;
}

} // namespace

std::string source_of_object(const std::string &object)
{
	// Archive members (the Debian libraries) are named as the map names them.
	if (object.find('(') != std::string::npos) {
		size_t slash = object.rfind('/', object.find('('));
		return slash == std::string::npos ? object : object.substr(slash + 1);
	}
	std::string s = object;
	size_t dir = s.find(".dir/");
	if (dir != std::string::npos)
		s = s.substr(dir + 5);
	for (const char *ext : {".obj", ".o"}) {
		std::string e = ext;
		if (s.size() > e.size() && s.compare(s.size() - e.size(), e.size(), e) == 0) {
			s.resize(s.size() - e.size());
			break;
		}
	}
	return s;
}

std::vector<Section> parse_link_map(const std::string &text)
{
	std::vector<Section> out;
	std::istringstream in(text);
	std::string line, pending;
	while (std::getline(in, line)) {
		std::istringstream ls(line);
		std::vector<std::string> tok;
		for (std::string t; ls >> t;)
			tok.push_back(t);
		if (tok.empty()) {
			pending.clear();
			continue;
		}
		// A section's name alone on its line has its address, size and
		// object on the next.
		std::string name;
		size_t at = 0;
		if (line[0] == ' ' && line.size() > 1 && line[1] == '.') {
			name = tok[0];
			at = 1;
			if (tok.size() == 1) {
				pending = name;
				continue;
			}
		} else if (!pending.empty() && line[0] == ' ') {
			name = pending;
		}
		pending.clear();
		if (!is_code_section(name) || tok.size() < at + 3)
			continue;
		uint32_t addr, size;
		if (!hex(tok[at], addr) || !hex(tok[at + 1], size) || !addr || !size)
			continue;
		out.push_back({addr, addr + size, source_of_object(tok[at + 2])});
	}
	std::sort(out.begin(), out.end(), [](const Section &a, const Section &b) { return a.lo < b.lo; });
	return out;
}

std::string source_at(const std::vector<Section> &sections, uint32_t addr)
{
	auto it = std::upper_bound(sections.begin(), sections.end(), addr,
				   [](uint32_t a, const Section &s) { return a < s.lo; });
	if (it == sections.begin())
		return "";
	--it;
	return addr < it->hi ? it->source : "";
}

LineMarks mark_lines(const std::string &decoded_lines, const sim::cov::CoverageMaps &m)
{
	// The listing gives each sequence's file as "path:" on a line of its
	// own, then rows "name line address [view] [x]"; a row whose line is
	// "-" ends the sequence.  A row's code runs up to the next row's
	// address.
	struct Row {
		std::string file;
		uint32_t line, addr;
		bool end;
	};
	std::vector<Row> rows;
	std::istringstream in(decoded_lines);
	std::string line, file;
	while (std::getline(in, line)) {
		std::istringstream ls(line);
		std::vector<std::string> tok;
		for (std::string t; ls >> t;)
			tok.push_back(t);
		if (tok.size() == 1 && tok[0].size() > 1 && tok[0].back() == ':') {
			file = tok[0].substr(0, tok[0].size() - 1);
			continue;
		}
		if (tok.size() < 3 || file.empty())
			continue;
		uint32_t addr;
		if (!hex(tok[2], addr))
			continue;
		if (tok[1] == "-") {
			rows.push_back({file, 0, addr, true});
			continue;
		}
		char *end = nullptr;
		unsigned long n = std::strtoul(tok[1].c_str(), &end, 10);
		if (!end || *end || !n)
			continue;
		rows.push_back({file, uint32_t(n), addr, false});
	}
	LineMarks out;
	for (size_t i = 0; i + 1 < rows.size(); i++) {
		const Row &r = rows[i];
		if (r.end)
			continue;
		// Rows at one address (views of one instruction) share the code
		// up to the next address.
		size_t j = i + 1;
		while (j + 1 < rows.size() && !rows[j].end && rows[j].addr == r.addr)
			j++;
		uint32_t hi = rows[j].addr;
		if (r.addr < m.lo || r.addr >= m.hi || hi < r.addr)
			continue;
		bool &mark = out.files[r.file][r.line];
		for (uint32_t a = r.addr & ~3u; a < hi && !mark; a += 4)
			mark = m.reached(a);
	}
	return out;
}

CodeReport make_report(std::vector<Function> fns, const std::vector<Section> &sections, const sim::cov::CoverageMaps &m,
		       const std::vector<std::pair<std::string, std::vector<std::string>>> &families,
		       const std::string &decoded_lines)
{
	CodeReport r;
	count_reached(fns, m);
	std::map<std::string, const Function *> by_name;
	for (const Function &f : fns) {
		std::string src = source_at(sections, f.addr);
		if (src.empty())
			src = no_object;
		r.total.add(f);
		r.files[src].add(f);
		r.folders[folder_of(src)].add(f);
		r.functions.emplace_back(f, src);
	}
	for (const auto &[f, src] : r.functions)
		by_name[f.name] = &f;
	for (const auto &[family, calls] : families) {
		FamilyGap gap;
		gap.family = family;
		std::set<std::string> seen;
		for (std::string call : calls) {
			call = call.substr(0, call.find('$'));
			if (!seen.insert(call).second)
				continue;
			auto it = by_name.find("sys_" + call);
			if (it == by_name.end())
				continue;
			gap.handlers++;
			if (!it->second->reached)
				gap.unreached.push_back(it->first);
		}
		r.families.push_back(gap);
	}
	r.lines = mark_lines(decoded_lines, m);
	return r;
}

std::string report_text(const CodeReport &r)
{
	std::ostringstream o;
	o << "kernel code reached: functions, then instruction words\n";
	o << "  total  " << tally_text(r.total) << "\n\n";
	o << "by folder:\n";
	for (const auto &[name, t] : r.folders)
		o << "  " << tally_text(t) << "  " << name << "\n";
	o << "\nby file:\n";
	for (const auto &[name, t] : r.files)
		o << "  " << tally_text(t) << "  " << name << "\n";
	o << "\nthe families' system calls whose handlers never ran:\n";
	for (const FamilyGap &g : r.families) {
		o << "  " << g.family << ": " << g.unreached.size() << " of " << g.handlers;
		for (const std::string &n : g.unreached)
			o << " " << n;
		o << "\n";
	}
	o << "\nby function (words reached of its words, its file):\n";
	for (const auto &[f, src] : r.functions)
		o << "  " << (f.reached ? "+" : "-") << " " << f.reached << "/" << f.words << " " << f.name << "  "
		  << src << "\n";
	return o.str();
}

std::string page_of(const std::string &source)
{
	std::string s = source;
	for (char &c : s)
		if (c == '/' || c == '(' || c == ')')
			c = '_';
	return "files/" + s + ".html";
}

std::map<std::string, std::string> report_html(const CodeReport &r, const std::string &source_root)
{
	static const char *const style =
		"<style>body{font-family:sans-serif}table{border-collapse:collapse}td,th{padding:1px 8px;"
		"text-align:right}td.n{text-align:left}pre{margin:0}.r{background:#cfc}.u{background:#fcc}"
		"</style>\n";
	auto row = [](const std::string &name, const Tally &t, const std::string &link) {
		std::ostringstream o;
		o << "<tr><td class=n>"
		  << (link.empty() ? escape(name) : "<a href=\"" + link + "\">" + escape(name) + "</a>") << "</td><td>"
		  << t.functions_reached << "/" << t.functions << "</td><td>"
		  << percent(t.functions_reached, t.functions) << "</td><td>" << t.words_reached << "/" << t.words
		  << "</td><td>" << percent(t.words_reached, t.words) << "</td></tr>\n";
		return o.str();
	};
	const char *head = "<tr><th class=n>name</th><th>functions</th><th></th><th>words</th><th></th></tr>\n";
	std::map<std::string, std::string> pages;
	std::ostringstream idx;
	idx << "<!DOCTYPE html><html><head><meta charset=utf-8><title>Kernel code reached</title>" << style
	    << "</head><body><h1>Kernel code reached</h1>\n<table>" << head << row("total", r.total, "")
	    << "</table>\n<h2>By folder</h2><table>" << head;
	for (const auto &[name, t] : r.folders)
		idx << row(name, t, "");
	idx << "</table>\n<h2>By file</h2><table>" << head;
	std::map<std::string, std::vector<const std::pair<Function, std::string> *>> by_file;
	for (const auto &p : r.functions)
		by_file[p.second].push_back(&p);
	for (const auto &[name, t] : r.files)
		idx << row(name, t, page_of(name));
	// Headers and the like: code inlined into the functions of other files.
	std::vector<std::string> others;
	for (const auto &[name, marks] : r.lines.files)
		if (!r.files.count(name))
			others.push_back(name);
	idx << "</table>\n<h2>Other sources with code (inlined into the files above)</h2><table>";
	for (const std::string &name : others) {
		const auto &marks = r.lines.files.at(name);
		size_t reached = std::count_if(marks.begin(), marks.end(), [](const auto &m) { return m.second; });
		idx << "<tr><td class=n><a href=\"" << page_of(name) << "\">" << escape(name) << "</a></td><td>"
		    << reached << "/" << marks.size() << " lines</td></tr>\n";
	}
	idx << "</table>\n<h2>The families' system calls whose handlers never ran</h2><table>";
	for (const FamilyGap &g : r.families) {
		idx << "<tr><td class=n>" << escape(g.family) << "</td><td>" << g.unreached.size() << " of "
		    << g.handlers << "</td><td class=n>";
		for (const std::string &n : g.unreached)
			idx << escape(n) << " ";
		idx << "</td></tr>\n";
	}
	idx << "</table></body></html>\n";
	pages["index.html"] = idx.str();

	std::vector<std::string> sources;
	for (const auto &[name, t] : r.files)
		sources.push_back(name);
	sources.insert(sources.end(), others.begin(), others.end());
	for (const std::string &name : sources) {
		Tally t = r.files.count(name) ? r.files.at(name) : Tally{};
		std::ostringstream p;
		p << "<!DOCTYPE html><html><head><meta charset=utf-8><title>" << escape(name) << "</title>" << style
		  << "</head><body><p><a href=\"../index.html\">all files</a></p><h1>" << escape(name) << "</h1><table>"
		  << head << row(name, t, "") << "</table>\n<h2>Functions</h2><table>"
		  << "<tr><th class=n>function</th><th>words reached</th><th>words</th></tr>\n";
		for (const auto *f : by_file[name])
			p << "<tr class=" << (f->first.reached ? "r" : "u") << "><td class=n>" << escape(f->first.name)
			  << "</td><td>" << f->first.reached << "</td><td>" << f->first.words << "</td></tr>\n";
		p << "</table>\n";
		std::ifstream src(source_root + "/" + name);
		auto marks = r.lines.files.find(name);
		if (src && marks != r.lines.files.end()) {
			p << "<h2>Lines</h2><p>reached: <span class=r>like this</span>; code never reached: "
			     "<span class=u>like this</span></p>\n";
			std::string l;
			for (uint32_t n = 1; std::getline(src, l); n++) {
				auto m = marks->second.find(n);
				const char *cls = m == marks->second.end() ? "" : m->second ? " class=r" : " class=u";
				char num[16];
				std::snprintf(num, sizeof num, "%5u ", n);
				p << "<pre" << cls << ">" << num << escape(l) << "</pre>\n";
			}
		}
		p << "</body></html>\n";
		pages[page_of(name)] = p.str();
	}
	return pages;
}

} // namespace ovrin::fuzz
