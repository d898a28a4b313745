// Program execution: kernel_execve of a static program whose pages the
// page cache already holds, replacing a small image, as a freshly forked
// child's exec would (process exit is not built yet, so the program is not
// run to its end here).
#include "bench.h"
#include "../unit/fs/exec_session.h"

using namespace exec_run;

OVTEST(bench, exec_static_program)
{
	efs::formats_registered();
	static programs p;
	efs::scene s(p.files);
	machine m;
	exec_session session(m);
	const char *argv[] = {"/exec", "one", nullptr};
	const char *envp[] = {"HOME=/", nullptr};
	// Once to fill the page cache with the program.
	if (session.exec("/exec", argv, envp))
		return;
	session.end();
	ovbench_start();
	int ret = session.exec("/exec", argv, envp);
	ovbench_stop("exec.static_program", 1, "exec");
	ovbench_keep(ret);
}
