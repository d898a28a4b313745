// The simulator run as a child process (sim.h).
#include "sim.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <cstring>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ovrin::fuzz {

SimResult run_sim(const SimRun &run, const std::function<void(const std::string &)> &line)
{
	SimResult res;
	// Closed on exec: the simulators of other seeds, started by other
	// threads meanwhile, must not hold this one's pipes open.
	int out[2], err[2];
	if (pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC))
		return res;
	pid_t pid = fork();
	if (pid < 0)
		return res;
	if (pid == 0) {
		dup2(out[1], 1);
		dup2(err[1], 2);
		close(out[0]);
		close(err[0]);
		close(out[1]);
		close(err[1]);
		std::vector<char *> argv;
		argv.push_back(const_cast<char *>(run.sim.c_str()));
		for (const auto &a : run.args)
			argv.push_back(const_cast<char *>(a.c_str()));
		argv.push_back(nullptr);
		execv(run.sim.c_str(), argv.data());
		_exit(127);
	}
	close(out[1]);
	close(err[1]);
	std::string pending;
	bool out_open = true, err_open = true;
	int quiet_ms = 0;
	while (out_open || err_open) {
		struct pollfd p[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
		int n = poll(p, 2, 1000);
		if (n < 0 && errno != EINTR)
			break;
		if (n == 0) {
			quiet_ms += 1000;
			if (run.idle_wall_seconds && quiet_ms >= int(run.idle_wall_seconds) * 1000 && !res.stopped) {
				kill(pid, SIGTERM);
				res.stopped = true;
			}
			continue;
		}
		char buf[65536];
		if (out_open && (p[0].revents & (POLLIN | POLLHUP))) {
			ssize_t r = read(out[0], buf, sizeof buf);
			if (r <= 0) {
				out_open = false;
			} else {
				quiet_ms = 0;
				pending.append(buf, size_t(r));
				size_t at;
				while ((at = pending.find('\n')) != std::string::npos) {
					std::string l = pending.substr(0, at);
					if (!l.empty() && l.back() == '\r')
						l.pop_back();
					line(l);
					pending.erase(0, at + 1);
				}
			}
		}
		if (err_open && (p[1].revents & (POLLIN | POLLHUP))) {
			ssize_t r = read(err[0], buf, sizeof buf);
			if (r <= 0)
				err_open = false;
			else
				res.stderr_text.append(buf, size_t(r));
		}
	}
	if (!pending.empty())
		line(pending);
	close(out[0]);
	close(err[0]);
	int status = 0;
	while (waitpid(pid, &status, 0) < 0 && errno == EINTR)
		;
	res.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
	return res;
}

} // namespace ovrin::fuzz
