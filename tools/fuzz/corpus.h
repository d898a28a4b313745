// A guided campaign's corpus: the programs that reached kernel code no
// program before them had, each minimised to the calls its last call needs
// to reach it, kept in a folder (one file a program, named by its phase and
// its bytes' hash) so that a later campaign starts from it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "program.h"

namespace ovrin::fuzz {

struct Entry {
	Program program;
	unsigned worker = 0; // the worker that found it
	// The addresses of the code its last call reached first (none for an
	// entry read from a folder until it has run).
	std::vector<uint32_t> signal;
	// "PHASE-HASH.fzp": the phase and the hash of its file's bytes.
	std::string name() const;
};

class Corpus {
public:
	// False (and nothing added) when a program of the same bytes is in.
	bool add(Entry e);
	const std::vector<Entry> &entries() const { return entries_; }
	size_t size() const { return entries_.size(); }
	// The entries of a phase, by index.
	std::vector<size_t> of_phase(unsigned phase) const;
	// Writes every entry into dir (made when missing; files already there
	// stay); reads every program file of dir, in the order of their names.
	bool save(const std::string &dir, std::string &err) const;
	bool load(const std::string &dir, std::string &err);

private:
	std::vector<Entry> entries_;
	std::vector<std::string> names_; // sorted, for the duplicates check
};

} // namespace ovrin::fuzz
