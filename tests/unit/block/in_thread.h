// A call that may sleep (waiting for a disk, a grace period), made from
// a thread of its own: the test's own task is the idle task and cannot.
#pragma once

#include "../kernel/actors.h"

namespace blocktest {

inline int (*pending_call)();
inline int call_result;

inline int in_thread(int (*fn)())
{
	actors::scene s;
	pending_call = fn;
	call_result = -1000;
	s.run(s.A, [] { call_result = pending_call(); });
	return call_result;
}

} // namespace blocktest
