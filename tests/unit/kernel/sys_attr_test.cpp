// The file-creation mask: only its permission bits are kept, and the
// previous mask comes back.
#include "ovtest.h"

#include <ovrin/fs_struct.h>
#include <ovrin/syscalls.h>

OVTEST(sys_attr, umask_keeps_the_permission_bits_and_returns_the_old_mask)
{
	int saved = current_fs()->umask;
	current_fs()->umask = 022;
	EXPECT_EQ(sys_umask(0xffff), 022);
	EXPECT_EQ(current_fs()->umask, 0777);
	EXPECT_EQ(sys_umask(0), 0777);
	EXPECT_EQ(current_fs()->umask, 0);
	current_fs()->umask = saved;
}

