// ovrin-fuzz's command line (driver.h).
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "candidate.h"
#include "driver.h"

namespace ovrin::fuzz {

[[noreturn]] void usage(const char *why)
{
	std::fprintf(
		stderr,
		"ovrin-fuzz: %s\n"
		"usage: ovrin-fuzz run --sim SIM --kernel IMAGE --initrd fuzz.cpio --seeds LIST [--calls N]\n"
		"                  [--workers N] [--phases LIST] [--jobs N] [--trace] [--log-dir DIR]\n"
		"                  [--known SIGNATURE]... [--skip LIST] [--cache-model] [--time-limit S] [--quiet]\n"
		"                  [--check LIST --kernel-elf vmovrin]\n"
		"                  [--map System.map] [--unguided] [--no-coverage] [--corpus DIR] [--corpus-out DIR]\n"
		"                  [--program-calls N] [--fresh-percent P] [--extend-percent P]\n"
		"                  [--triage-room-percent P] [--triage-call-percent P]\n"
		"       ovrin-fuzz reduce (the same) --seeds N [--log FILE] [--fault K] [--phase P --at W.G.CALL]\n"
		"                  --out FILE [--name CASE] [--max-tests N]\n"
		"       ovrin-fuzz gen --seeds N --phase P --worker W [--generation G] [--count N] [--c | --hashes]\n"
		"       ovrin-fuzz coverage --map System.map --elf vmovrin --link-map vmovrin.map --coverage FILE\n"
		"                  --out DIR [--source DIR] [--objdump TOOL]\n",
		why);
	std::exit(2);
}

std::vector<uint64_t> parse_seeds(const std::string &s)
{
	std::vector<uint64_t> out;
	std::stringstream in(s);
	std::string part;
	while (std::getline(in, part, ',')) {
		size_t dash = part.find('-');
		if (dash != std::string::npos) {
			uint64_t a = std::stoull(part.substr(0, dash)), b = std::stoull(part.substr(dash + 1));
			for (uint64_t x = a; x <= b; x++)
				out.push_back(x);
		} else if (!part.empty()) {
			out.push_back(std::stoull(part));
		}
	}
	return out;
}

Options parse(int argc, char **argv)
{
	Options o;
	if (argc < 2)
		usage("no command");
	o.cmd = argv[1];
	for (int i = 2; i < argc; i++) {
		std::string a = argv[i];
		auto value = [&]() -> std::string {
			if (i + 1 >= argc)
				usage(("no value for " + a).c_str());
			return argv[++i];
		};
		if (a == "--sim")
			o.sim = value();
		else if (a == "--kernel")
			o.kernel = value();
		else if (a == "--initrd")
			o.initrd = value();
		else if (a == "--seeds" || a == "--seed")
			o.seeds = parse_seeds(value());
		else if (a == "--calls")
			o.calls = std::stoull(value());
		else if (a == "--workers")
			o.workers = unsigned(std::stoul(value()));
		else if (a == "--phases")
			o.phases = value();
		else if (a == "--jobs")
			o.jobs = unsigned(std::stoul(value()));
		else if (a == "--trace")
			o.trace = true;
		else if (a == "--log-dir")
			o.log_dir = value();
		else if (a == "--log")
			o.log = value();
		else if (a == "--known")
			o.known.push_back(value());
		else if (a == "--cache-model")
			o.cache_model = true;
		else if (a == "--check")
			o.check = value();
		else if (a == "--kernel-elf")
			o.kernel_elf = value();
		else if (a == "--time-limit")
			o.time_limit = std::stod(value());
		else if (a == "--idle-wall")
			o.idle_wall = unsigned(std::stoul(value()));
		else if (a == "--quiet")
			o.quiet = true;
		else if (a == "--stuck")
			o.stuck = unsigned(std::stoul(value()));
		else if (a == "--skip")
			o.skip = value();
		else if (a == "--hang")
			o.hang = unsigned(std::stoul(value()));
		else if (a == "--fault")
			o.fault = unsigned(std::stoul(value()));
		else if (a == "--out")
			o.out = value();
		else if (a == "--name")
			o.name = value();
		else if (a == "--max-tests")
			o.max_tests = unsigned(std::stoul(value()));
		else if (a == "--phase")
			o.phase = phase_number(value());
		else if (a == "--worker")
			o.worker = unsigned(std::stoul(value()));
		else if (a == "--generation")
			o.generation = unsigned(std::stoul(value()));
		else if (a == "--count")
			o.count = unsigned(std::stoul(value()));
		else if (a == "--hashes")
			o.hashes = true;
		else if (a == "--map")
			o.map = value();
		else if (a == "--unguided")
			o.guided = false;
		else if (a == "--no-coverage")
			o.coverage = o.guided = false;
		else if (a == "--corpus")
			o.corpus_in = value();
		else if (a == "--corpus-out")
			o.corpus_out = value();
		else if (a == "--program-calls")
			o.program_calls = unsigned(std::stoul(value()));
		else if (a == "--fresh-percent")
			o.fresh_percent = unsigned(std::stoul(value()));
		else if (a == "--triage-call-percent")
			o.triage_call_percent = unsigned(std::stoul(value()));
		else if (a == "--extend-percent")
			o.extend_percent = unsigned(std::stoul(value()));
		else if (a == "--triage-room-percent")
			o.triage_room_percent = unsigned(std::stoul(value()));
		else if (a == "--c")
			o.c_form = true;
		else if (a == "--elf")
			o.elf = value();
		else if (a == "--link-map")
			o.link_map = value();
		else if (a == "--coverage")
			o.coverage_file = value();
		else if (a == "--source")
			o.source_root = value();
		else if (a == "--objdump")
			o.objdump = value();
		else if (a == "--at") {
			// WORKER.GENERATION.CALL
			std::string v = value();
			if (std::sscanf(v.c_str(), "%d.%u.%u", &o.at_worker, &o.generation, &o.at_call) != 3)
				usage("--at takes WORKER.GENERATION.CALL");
		} else
			usage(("unknown option " + a).c_str());
	}
	if (o.workers < 1 || o.workers > 16)
		usage("--workers takes 1 to 16");
	if (!skip_list_valid(o.skip))
		usage(("--skip names neither a family nor a description: " + o.skip).c_str());
	if (o.jobs < 1)
		o.jobs = 1;
	if (o.check != "none" && o.kernel_elf.empty())
		usage("--check needs --kernel-elf, the kernel's ELF image");
	if (o.cmd == "run" && o.coverage && o.map.empty())
		usage("the coverage needs --map, the kernel's System.map (or --no-coverage)");
	if (o.cmd == "coverage" &&
	    (o.map.empty() || o.elf.empty() || o.link_map.empty() || o.coverage_file.empty() || o.out.empty()))
		usage("coverage needs --map, --elf, --link-map, --coverage and --out");
	if (!o.corpus_in.empty() && !o.guided)
		usage("--corpus starts a guided campaign: not with --unguided");
	return o;
}

} // namespace ovrin::fuzz
