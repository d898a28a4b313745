// Running the board simulator and reading its console as it comes, and,
// for a guided campaign, its fuzz channel (sim/cov/channel.h).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "channel.h"

namespace ovrin::fuzz {

struct SimRun {
	std::string sim;		  // ovrin-sim
	std::vector<std::string> args;	  // its options, the image last
	unsigned idle_wall_seconds = 600; // no console line for this long: the run is stopped
	// The fuzz channel: each message the simulator sends, in order; what
	// it returns is sent back, in order.  The simulator's options then
	// get "--fuzz-channel R,W" first.
	std::function<std::vector<sim::cov::Message>(const sim::cov::Message &)> channel;
};

struct SimResult {
	int status = -1;	  // the simulator's exit status, -1 if it could not run
	bool stopped = false;	  // ended for saying nothing for too long
	bool channel_bad = false; // the channel carried something that is no message
	std::string stderr_text;
};

// Runs the simulator, handing each console line to line (without its
// end); the kernel's and the monitor's alike.
SimResult run_sim(const SimRun &run, const std::function<void(const std::string &)> &line);

} // namespace ovrin::fuzz
