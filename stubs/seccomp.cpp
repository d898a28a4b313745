// Stand-in for secure computing until it is built: no thread has a
// filter, so a call that gets here runs, unless a test says skip.
#include <ovrin/seccomp.h>

#include "seccomp.h"

extern "C" {
constinit int stub_seccomp_verdict = 0;

int __secure_computing(void)
{
	return stub_seccomp_verdict;
}
}
