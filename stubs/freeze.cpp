// Stand-in for freezing superblocks until it is built: nothing is frozen;
// each call is counted for the tests and answers stub_freeze.result (0).
#include <ovrin/fs.h>

#include "freeze.h"

extern "C" {

struct stub_freeze_record stub_freeze;

int freeze_super(struct super_block *sb)
{
	stub_freeze.freezes++;
	stub_freeze.last = sb;
	return stub_freeze.result;
}

int thaw_super(struct super_block *sb)
{
	stub_freeze.thaws++;
	stub_freeze.last = sb;
	return stub_freeze.result;
}

} // extern "C"
