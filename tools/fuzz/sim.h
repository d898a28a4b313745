// Running the board simulator and reading its console as it comes.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace ovrin::fuzz {

struct SimRun {
	std::string sim;                 // ovrin-sim
	std::vector<std::string> args;   // its options, the image last
	unsigned idle_wall_seconds = 600; // no console line for this long: the run is stopped
};

struct SimResult {
	int status = -1;        // the simulator's exit status, -1 if it could not run
	bool stopped = false;   // ended for saying nothing for too long
	std::string stderr_text;
};

// Runs the simulator, handing each console line to line (without its
// end); the kernel's and the monitor's alike.
SimResult run_sim(const SimRun &run, const std::function<void(const std::string &)> &line);

} // namespace ovrin::fuzz
