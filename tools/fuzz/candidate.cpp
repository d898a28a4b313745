// Record lists, the board's streams checked, replay files and reduced
// programs (candidate.h).
#include "candidate.h"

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
	for (const auto &w : c.workers) {
		std::string list;
		for (const auto &call : w.calls) {
			unsigned n = fz_pack(&call, buf.data(), unsigned(buf.size()));
			list.append(reinterpret_cast<const char *>(buf.data()), n);
		}
		put32(out, c.phase);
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
	       " * these calls (usr/fuzz/runtime.h, fz_repro). */\n"
	       "#include <user/test.h>\n\n#include \"../fuzz/runtime.h\"\n\n";
	for (const auto &w : c.workers) {
		out += "static void worker" + std::to_string(w.worker) + "(long *r)\n{\n\tlong ret;\n\n";
		out += statements(w.calls);
		out += "\t(void)ret;\n";
		out += "}\n\n";
	}
	const char *phase = c.phase < 3 ? phases[c.phase] : "FZ_PHASE_ROOT";
	out += "UTEST(" + case_name + ")\n{\n";
	if (c.workers.size() == 1) {
		out += "\tfz_repro(" + std::string(phase) + ", " + std::to_string(c.workers[0].worker) + ", worker" +
		       std::to_string(c.workers[0].worker) + ");\n";
	} else {
		std::string nums, bodies;
		for (const auto &w : c.workers) {
			nums += (nums.empty() ? "" : ", ") + std::to_string(w.worker);
			bodies += (bodies.empty() ? "" : ", ") + std::string("worker") + std::to_string(w.worker);
		}
		out += "\tstatic const unsigned int workers[] = {" + nums + "};\n";
		out += "\tstatic void (*const bodies[])(long *) = {" + bodies + "};\n";
		out += "\tfz_repro_group(" + std::string(phase) + ", " + std::to_string(c.workers.size()) +
		       ", workers, bodies);\n";
	}
	out += "}\n";
	return out;
}

} // namespace ovrin::fuzz
