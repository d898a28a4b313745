// The sockets test program (usr/tests/sockets.c) run in user mode with
// the test family registered: every call through the real entry, the
// five- and six-argument ones included, batches, accept4's flags and a
// SIGPIPE delivered to the program's handler.
#include "../fs/exec_session.h"
#include "socket_fixture.h"
#include "socket_programs.h"

#include <ovrin/pipe_fs_i.h>

using namespace exec_run;

OVTEST(socket_user, the_test_program_with_the_test_family)
{
	testsock::setup();
	init_pipe_fs(); // the program makes pipes
	efs::formats_registered();
	static const efs::file_spec files[] = {
		{"sockets", S_IFREG | 0755, sockets_program_high_begin,
		 size_t(sockets_program_high_end - sockets_program_high_begin)},
	};
	efs::scene s(files);
	machine m;
	exec_session session(m);
	const char *argv[] = {"/sockets", nullptr};
	const char *envp[] = {"SOCKETS_TEST_FAMILY=1", nullptr};
	ASSERT_EQ(session.exec("/sockets", argv, envp), 0);
	EXPECT_EQ(session.run(), 0);
}
