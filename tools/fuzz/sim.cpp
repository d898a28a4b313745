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
	int out[2], err[2], to_sim[2] = {-1, -1}, from_sim[2] = {-1, -1};
	if (pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC))
		return res;
	bool channel = bool(run.channel);
	if (channel && (pipe2(to_sim, O_CLOEXEC) || pipe2(from_sim, O_CLOEXEC)))
		return res;
	std::vector<std::string> args;
	if (channel)
		args = {"--fuzz-channel", "3,4"};
	args.insert(args.end(), run.args.begin(), run.args.end());
	pid_t pid = fork();
	if (pid < 0)
		return res;
	if (pid == 0) {
		dup2(out[1], 1);
		dup2(err[1], 2);
		// The channel's ends at 3 and 4, open across the exec.
		if (channel) {
			int r = fcntl(to_sim[0], F_DUPFD_CLOEXEC, 10), w = fcntl(from_sim[1], F_DUPFD_CLOEXEC, 10);
			dup2(r, 3);
			dup2(w, 4);
		}
		std::vector<char *> argv;
		argv.push_back(const_cast<char *>(run.sim.c_str()));
		for (const auto &a : args)
			argv.push_back(const_cast<char *>(a.c_str()));
		argv.push_back(nullptr);
		execv(run.sim.c_str(), argv.data());
		_exit(127);
	}
	close(out[1]);
	close(err[1]);
	if (channel) {
		close(to_sim[0]);
		close(from_sim[1]);
	}
	sim::cov::Decoder decoder;
	bool chan_open = channel;
	std::string pending;
	bool out_open = true, err_open = true;
	int quiet_ms = 0;
	while (out_open || err_open) {
		struct pollfd p[3] = {
			{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {chan_open ? from_sim[0] : -1, POLLIN, 0}};
		int n = poll(p, 3, 1000);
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
		// The channel first: the simulator waits for the answers.
		if (chan_open && (p[2].revents & (POLLIN | POLLHUP))) {
			ssize_t r = read(from_sim[0], buf, sizeof buf);
			if (r <= 0) {
				chan_open = false;
			} else {
				quiet_ms = 0;
				decoder.feed(buf, size_t(r));
				sim::cov::Message m;
				while (decoder.next(m))
					for (const sim::cov::Message &answer : run.channel(m))
						sim::cov::write_all(to_sim[1], sim::cov::encode(answer));
				if (decoder.bad()) {
					res.channel_bad = true;
					chan_open = false;
					kill(pid, SIGTERM);
				}
			}
		}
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
	// What the channel still holds: the last programs' ends.
	while (chan_open) {
		char buf[65536];
		ssize_t r = read(from_sim[0], buf, sizeof buf);
		if (r < 0 && errno == EINTR)
			continue;
		if (r <= 0)
			break;
		decoder.feed(buf, size_t(r));
		sim::cov::Message m;
		while (decoder.next(m))
			run.channel(m);
	}
	close(out[0]);
	close(err[0]);
	if (channel) {
		close(to_sim[1]);
		close(from_sim[0]);
	}
	int status = 0;
	while (waitpid(pid, &status, 0) < 0 && errno == EINTR)
		;
	res.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
	return res;
}

} // namespace ovrin::fuzz
