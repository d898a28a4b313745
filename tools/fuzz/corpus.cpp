// The corpus (corpus.h).
#include "corpus.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace ovrin::fuzz {

namespace fs = std::filesystem;

std::string Entry::name() const
{
	std::string bytes = program_file(program);
	uint64_t h = 0xcbf29ce484222325ull;
	for (char c : bytes)
		h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
	static const char *const phases[] = {"root", "nobody", "userns", "phase"};
	char buf[64];
	std::snprintf(buf, sizeof buf, "%s-%016llx.fzp", phases[std::min(program.phase, 3u)], (unsigned long long)h);
	return buf;
}

bool Corpus::add(Entry e)
{
	std::string n = e.name();
	auto at = std::lower_bound(names_.begin(), names_.end(), n);
	if (at != names_.end() && *at == n)
		return false;
	names_.insert(at, n);
	entries_.push_back(std::move(e));
	return true;
}

std::vector<size_t> Corpus::of_phase(unsigned phase) const
{
	std::vector<size_t> out;
	for (size_t i = 0; i < entries_.size(); i++)
		if (entries_[i].program.phase == phase)
			out.push_back(i);
	return out;
}

bool Corpus::save(const std::string &dir, std::string &err) const
{
	std::error_code ec;
	fs::create_directories(dir, ec);
	if (ec) {
		err = "cannot make " + dir + ": " + ec.message();
		return false;
	}
	for (const Entry &e : entries_) {
		std::string path = dir + "/" + e.name();
		if (fs::exists(path))
			continue;
		std::ofstream f(path, std::ios::binary);
		f << program_file(e.program);
		if (!f.flush()) {
			err = "cannot write " + path;
			return false;
		}
	}
	return true;
}

bool Corpus::load(const std::string &dir, std::string &err)
{
	std::error_code ec;
	std::vector<std::string> files;
	for (const auto &de : fs::directory_iterator(dir, ec))
		if (de.is_regular_file() && de.path().extension() == ".fzp")
			files.push_back(de.path().string());
	if (ec) {
		err = "cannot read " + dir + ": " + ec.message();
		return false;
	}
	std::sort(files.begin(), files.end());
	for (const auto &path : files) {
		std::ifstream f(path, std::ios::binary);
		std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
		Entry e;
		if (!parse_program(bytes, e.program, err)) {
			err = path + ": " + err;
			return false;
		}
		add(std::move(e));
	}
	return true;
}

} // namespace ovrin::fuzz
