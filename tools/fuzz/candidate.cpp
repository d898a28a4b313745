// Record lists, the board's streams checked, replay files and reduced
// programs (candidate.h).
#include "candidate.h"

#include <algorithm>
#include <memory>

namespace ovrin::fuzz {

std::recursive_mutex &generator_lock()
{
	static std::recursive_mutex lock;
	return lock;
}

size_t Candidate::size() const
{
	size_t n = 0;
	for (const auto &w : workers)
		n += w.calls.size();
	return n;
}

unsigned Candidate::steps() const
{
	unsigned n = 0;
	for (const auto &w : workers)
		n = std::max(n, w.step + 1);
	return n;
}

std::vector<fz_call> stream(uint64_t seed, unsigned phase, unsigned worker, unsigned generation, unsigned count,
			    const std::string &skip)
{
	std::lock_guard<std::recursive_mutex> held(generator_lock());
	auto g = std::make_unique<fz_gen>();
	fz_gen_init(g.get(), seed, phase, worker, generation);
	fz_gen_skip(g.get(), skip.c_str());
	std::vector<fz_call> out;
	out.reserve(count);
	for (unsigned i = 0; i < count; i++)
		out.push_back(*fz_gen_next(g.get()));
	return out;
}

void check_streams(RunLog &run, uint64_t seed, const std::string &skip)
{
	std::lock_guard<std::recursive_mutex> held(generator_lock());
	for (const auto &st : run.streams) {
		auto g = std::make_unique<fz_gen>();
		fz_gen_init(g.get(), seed, st.phase, st.worker, st.generation);
		fz_gen_skip(g.get(), skip.c_str());
		uint64_t h = FZ_HASH_START;
		for (unsigned i = 0; i < st.records; i++)
			h = fz_hash(h, fz_gen_next(g.get()));
		if (h == st.hash)
			continue;
		Fault f;
		f.kind = f.signature = "generator";
		f.worker = int(st.worker);
		f.phase = st.phase;
		f.generation = st.generation;
		f.line = "the board's stream differs from the host's over its " + std::to_string(st.records) +
			 " records (ovrin-fuzz gen and a trace show where)";
		run.faults.push_back(f);
	}
}

bool skip_list_valid(const std::string &skip)
{
	std::lock_guard<std::recursive_mutex> held(generator_lock());
	auto g = std::make_unique<fz_gen>();
	fz_gen_init(g.get(), 1, 0, 0, 0);
	return fz_gen_skip(g.get(), skip.c_str()) == 0;
}

namespace {

void put32(std::string &s, uint32_t v)
{
	for (int i = 0; i < 4; i++)
		s += char((v >> (8 * i)) & 0xff);
}

} // namespace

std::string replay_file(const Candidate &c)
{
	std::lock_guard<std::recursive_mutex> held(generator_lock());
	std::string out = "FZRP";
	std::vector<uint8_t> buf(sizeof(fz_call) * 2);
	// The steps the reducer left, numbered from 0 without gaps: the board
	// runs from step 0 on.
	std::vector<unsigned> used;
	for (const auto &w : c.workers)
		used.push_back(w.step);
	std::sort(used.begin(), used.end());
	used.erase(std::unique(used.begin(), used.end()), used.end());
	for (const auto &w : c.workers) {
		unsigned step = unsigned(std::lower_bound(used.begin(), used.end(), w.step) - used.begin());
		std::string list;
		for (const auto &call : w.calls) {
			unsigned n = fz_pack(&call, buf.data(), unsigned(buf.size()));
			list.append(reinterpret_cast<const char *>(buf.data()), n);
		}
		put32(out, (c.phase_of(w) & 0xff) | (step & 0xff) << 8);
		put32(out, w.worker);
		put32(out, uint32_t(list.size()));
		out += list;
	}
	return out;
}

std::string statements(const std::vector<fz_call> &calls)
{
	std::lock_guard<std::recursive_mutex> held(generator_lock());
	std::string out;
	std::vector<char> buf(64 * 1024);
	for (const auto &call : calls) {
		int n = fz_emit_c(&call, buf.data(), unsigned(buf.size()));
		out.append(buf.data(), size_t(n) < buf.size() ? size_t(n) : buf.size() - 1);
	}
	return out;
}

std::string c_program(const Candidate &c, const std::string &case_name, const std::vector<std::string> &about)
{
	static const char *const phases[] = {"FZ_PHASE_ROOT", "FZ_PHASE_NOBODY", "FZ_PHASE_USERNS"};
	std::string out = "/* ";
	for (size_t i = 0; i < about.size(); i++)
		out += (i ? " * " : "") + about[i] + "\n";
	out += " * The case fails while the kernel warns or taints itself running\n"
	       " * these calls, or a worker's set-up fails (usr/fuzz/runtime.h,\n"
	       " * fz_repro). */\n"
	       "#include <user/test.h>\n\n#include \"../fuzz/runtime.h\"\n\n";
	// Each step's bodies are named by it when there are several (a
	// worker may run in more than one).
	unsigned steps = c.steps();
	auto body = [&](const WorkerList &w) {
		return (steps > 1 ? "step" + std::to_string(w.step) + "_" : std::string()) + "worker" +
		       std::to_string(w.worker);
	};
	for (const auto &w : c.workers) {
		out += "static void " + body(w) + "(long *r)\n{\n\tlong ret;\n\n";
		out += statements(w.calls);
		// A body may use neither: a worker that only sets up (a no-start).
		out += "\t(void)ret;\n\t(void)r;\n";
		out += "}\n\n";
	}
	out += "UTEST(" + case_name + ")\n{\n";
	for (unsigned s = 0; s < steps; s++) {
		std::vector<const WorkerList *> in;
		for (const auto &w : c.workers)
			if (w.step == s)
				in.push_back(&w);
		if (in.empty())
			continue;
		unsigned p = c.phase_of(*in[0]);
		std::string phase = p < 3 ? phases[p] : "FZ_PHASE_ROOT";
		if (in.size() == 1) {
			out += "\tfz_repro(" + phase + ", " + std::to_string(in[0]->worker) + ", " + body(*in[0]) +
			       ");\n";
			continue;
		}
		std::string nums, bodies, suffix = steps > 1 ? std::to_string(s) : "";
		for (const WorkerList *w : in) {
			nums += (nums.empty() ? "" : ", ") + std::to_string(w->worker);
			bodies += (bodies.empty() ? "" : ", ") + body(*w);
		}
		out += "\tstatic const unsigned int workers" + suffix + "[] = {" + nums + "};\n";
		out += "\tstatic void (*const bodies" + suffix + "[])(long *) = {" + bodies + "};\n";
		out += "\tfz_repro_group(" + phase + ", " + std::to_string(in.size()) + ", workers" + suffix +
		       ", bodies" + suffix + ");\n";
	}
	out += "}\n";
	return out;
}

} // namespace ovrin::fuzz
