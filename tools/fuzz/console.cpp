// Reading a fuzzing run's console (console.h).
#include "console.h"

#include <cctype>
#include <cstdlib>
#include <cstdio>
#include <cstring>

#define __kernel_mode_t __ovrin_kernel_mode_t
extern "C" {
#include "monitor.h"
}
#undef __kernel_mode_t

namespace ovrin::fuzz {

namespace {

// The value of "key=" in a monitor line, up to the next space or colon.
std::string field(const std::string &line, const std::string &key)
{
	size_t at = line.find(" " + key + "=");
	if (at == std::string::npos)
		return "";
	at += key.size() + 2;
	size_t end = at;
	while (end < line.size() && line[end] != ' ' && line[end] != ':')
		end++;
	return line.substr(at, end - at);
}

uint64_t number(const std::string &s)
{
	return std::strtoull(s.c_str(), nullptr, 10);
}

// The kernel's line without its time stamp.
std::string text_of(const std::string &line)
{
	if (!line.empty() && line[0] == '[') {
		size_t end = line.find("] ");
		if (end != std::string::npos)
			return line.substr(end + 2);
	}
	return line;
}

// Digits and hexadecimal runs out, so that two runs give the same text.
std::string without_numbers(const std::string &s)
{
	std::string out;
	for (size_t i = 0; i < s.size();) {
		if (std::isdigit(static_cast<unsigned char>(s[i]))) {
			while (i < s.size() && std::isxdigit(static_cast<unsigned char>(s[i])))
				i++;
			if (i < s.size() && s[i] == 'x') {
				i++;
				while (i < s.size() && std::isxdigit(static_cast<unsigned char>(s[i])))
					i++;
			}
			out += '#';
		} else {
			out += s[i++];
		}
	}
	return out;
}

// "func+0x10/0x40" -> "func"
std::string function_of(const std::string &s)
{
	size_t end = s.find('+');
	return s.substr(0, end);
}

} // namespace

unsigned phase_number(const std::string &name)
{
	static const char *const names[] = {"root", "nobody", "userns"};
	for (unsigned i = 0; i < 3; i++)
		if (name == names[i])
			return i;
	return 3;
}

std::string signature(const std::string &kind, const std::string &line, const std::string &pc_line)
{
	std::string text = text_of(line);
	if (kind == "WARNING") {
		// "WARNING: CPU: 0 PID: 57 at fs/x.cpp:12 func+0x1/0x2"
		size_t at = text.find(" at ");
		if (at != std::string::npos) {
			std::string where = text.substr(at + 4);
			size_t sp = where.find(' ');
			return "WARNING at " + where.substr(0, sp);
		}
	}
	if (!pc_line.empty()) {
		size_t at = pc_line.find("PC is at ");
		if (at != std::string::npos)
			return kind + " in " + function_of(pc_line.substr(at + 9));
	}
	if (kind == "hang" || kind == "simulator")
		return kind;
	return without_numbers(text.substr(0, 64));
}

Fault check_fault(const std::string &sim_stderr)
{
	static const std::string lead = "ovrin-sim: check: ";
	Fault f;
	f.kind = "check";
	size_t at = sim_stderr.find(lead);
	if (at == std::string::npos) {
		f.line = "the simulator's checks stopped the run";
		f.signature = "check";
		return f;
	}
	size_t end = sim_stderr.find('\n', at);
	f.line = sim_stderr.substr(at, end == std::string::npos ? std::string::npos : end - at);
	f.signature = "check: " + without_numbers(f.line.substr(lead.size()));
	return f;
}

void read_line(RunLog &run, const std::string &line)
{
	// A fault's report goes on for some lines: where it happened (the PC
	// line) and more complaints of the same episode, which are not faults
	// of their own.
	bool in_episode = false;
	if (run.pending >= 0) {
		Fault &f = run.faults[size_t(run.pending)];
		std::string t = text_of(line);
		if (t.find("PC is at ") != std::string::npos && f.kind != "WARNING" && f.kind != "refcount")
			f.signature = signature(f.kind, f.line, t);
		if (t.rfind("---[ end trace", 0) == 0 || ++run.pending_lines > 60)
			run.pending = -1;
		else
			in_episode = line.rfind("fuzz: ", 0) != 0;
	}
	if (line.rfind("fuzz: ", 0) == 0) {
		if (line.rfind("fuzz: start", 0) == 0) {
			run.started = true;
		} else if (line.rfind("fuzz: done", 0) == 0) {
			run.done = true;
			run.calls = number(field(line, "calls"));
			run.seconds = std::atof(field(line, "seconds").c_str());
			run.rate = number(field(line, "rate"));
		} else if (line.rfind("fuzz: fault ", 0) == 0) {
			// The monitor's attribution of a kernel fault the console
			// shows too: fill in the fault already taken from there.
			std::string w = field(line, "worker");
			size_t colon = line.find(": ", 12);
			std::string text = colon == std::string::npos ? "" : line.substr(colon + 2);
			for (auto it = run.faults.rbegin(); it != run.faults.rend(); ++it) {
				if (text_of(it->line) != text || it->worker >= 0)
					continue;
				if (w != "?" && !w.empty()) {
					it->worker = std::atoi(w.c_str());
					it->phase = phase_number(field(line, "phase"));
					it->generation = unsigned(number(field(line, "generation")));
					it->call = unsigned(number(field(line, "call")));
					it->desc = field(line, "desc");
					it->program = unsigned(number(field(line, "program")));
				}
				break;
			}
		} else if (line.rfind("fuzz: hang ", 0) == 0) {
			Fault f;
			f.kind = "hang";
			f.line = line;
			f.signature = "hang";
			std::string w = field(line, "worker");
			if (!w.empty()) {
				f.worker = std::atoi(w.c_str());
				f.generation = unsigned(number(field(line, "generation")));
				f.call = unsigned(number(field(line, "call")));
				f.desc = field(line, "desc");
			}
			f.phase = phase_number(field(line, "phase"));
			run.faults.push_back(f);
		} else if (line.rfind("fuzz: no-start ", 0) == 0) {
			// A worker whose set-up failed: its phase runs without it.
			Fault f;
			f.kind = "no-start";
			f.line = line;
			size_t colon = line.find(": ", 15);
			f.signature = "no-start" + (colon == std::string::npos ? "" : ": " + line.substr(colon + 2));
			f.worker = std::atoi(field(line, "worker").c_str());
			f.phase = phase_number(field(line, "phase"));
			f.generation = unsigned(number(field(line, "generation")));
			f.streams_before = run.streams.size();
			run.faults.push_back(f);
		} else if (line.rfind("fuzz: positions", 0) == 0) {
			run.positions.clear();
			size_t at = 0;
			while ((at = line.find(" w", at)) != std::string::npos) {
				at += 2;
				unsigned w = unsigned(std::strtoul(line.c_str() + at, nullptr, 10));
				size_t eq = line.find('=', at), dot = line.find('.', at);
				if (eq == std::string::npos || dot == std::string::npos)
					break;
				Position p;
				p.generation = unsigned(std::strtoul(line.c_str() + eq + 1, nullptr, 10));
				p.call = unsigned(std::strtoul(line.c_str() + dot + 1, nullptr, 10));
				run.positions[w] = p;
			}
		} else if (line.rfind("fuzz: stream ", 0) == 0) {
			Stream st;
			st.worker = unsigned(number(field(line, "worker")));
			st.phase = phase_number(field(line, "phase"));
			st.generation = unsigned(number(field(line, "generation")));
			st.records = unsigned(number(field(line, "records")));
			st.hash = std::strtoull(field(line, "hash").c_str(), nullptr, 16);
			run.streams.push_back(st);
		} else if (line.rfind("fuzz: trace ", 0) == 0) {
			// "fuzz: trace W.G #N ...": where each worker is, for a run
			// the board never finished.
			unsigned w, g, n;
			if (std::sscanf(line.c_str() + 12, "%u.%u #%u", &w, &g, &n) == 3)
				run.positions[w] = Position{g, n};
		} else if (line.rfind("fuzz: family ", 0) == 0) {
			std::string name = line.substr(13, line.find(' ', 13) - 13);
			Family &f = run.families[name];
			f.calls = number(field(line, "calls"));
			f.ok = number(field(line, "ok"));
			std::string r = field(line, "reached");
			f.reached = unsigned(number(r));
			size_t slash = r.find('/');
			f.total = slash == std::string::npos ? 0 : unsigned(number(r.substr(slash + 1)));
			static const char *const phases[] = {"root", "nobody", "userns"};
			for (unsigned p = 0; p < 3; p++)
				f.per_phase[p] = number(field(line, phases[p]));
		} else if (line.rfind("fuzz: unreached ", 0) == 0) {
			size_t colon = line.find(':', 16);
			if (colon != std::string::npos)
				run.unreached[line.substr(16, colon - 16)] = line.substr(colon + 1);
		} else if (line.rfind("fuzz: coverage ", 0) == 0) {
			run.code_words = number(field(line, "code"));
			run.code_blocks = number(field(line, "blocks"));
			run.new_calls = number(field(line, "new_calls"));
		} else if (line.rfind("fuzz: progress ", 0) == 0) {
			run.progress.push_back(line);
		} else if (line.rfind("fuzz: phase ", 0) == 0 && line.find(" start workers=") != std::string::npos) {
			run.phase_order.push_back(phase_number(line.substr(12, line.find(' ', 12) - 12)));
		} else if (line.rfind("fuzz: phase ", 0) == 0 && line.find(" done calls=") != std::string::npos) {
			std::string name = line.substr(12, line.find(' ', 12) - 12);
			run.phase_calls[name] += number(field(line, "calls"));
		} else if (line.find(" restarted ") != std::string::npos) {
			run.restarts +=
				unsigned(std::strtoul(line.c_str() + line.find(" restarted ") + 11, nullptr, 10));
		}
		return;
	}
	// The kernel's own complaints, as the console shows them (a panic's
	// end line is its last word, not another fault).
	std::string text = text_of(line);
	if (text.rfind("---[ end", 0) == 0)
		return;
	const char *kind = fz_fault_kind(text.c_str());
	if (!kind || in_episode)
		return;
	// The monitor is process 1: its end, once it is done, ends the board.
	if (run.done && text.find("Attempted to kill init!") != std::string::npos)
		return;
	Fault f;
	f.kind = kind;
	f.line = line;
	f.signature = signature(f.kind, line, "");
	run.faults.push_back(f);
	run.pending = int(run.faults.size() - 1);
	run.pending_lines = 0;
}

} // namespace ovrin::fuzz
