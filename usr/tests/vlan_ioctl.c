/* vconfig's socket ioctls (SIOCSIFVLAN) and their rights: the naming of
 * new VLAN devices is one setting for the whole system, so only the
 * initial namespaces' administrator changes it; the administrator of a
 * network namespace of its own (root of a new user namespace) is
 * refused, as nobody is. */
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/if_vlan.h>
#include <ovrin/sched.h>
#include <ovrin/socket.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

#define VLAN_KO "/lib/modules/8021q.ko"

static long set_name_type(unsigned int type)
{
	long fd = sys_socket(AF_INET, SOCK_DGRAM, 0);
	if (fd < 0)
		return fd;
	struct vlan_ioctl_args args;
	memset(&args, 0, sizeof args);
	args.cmd = SET_VLAN_NAME_TYPE_CMD;
	args.u.name_type = type;
	long r = sys_ioctl((int)fd, SIOCSIFVLAN, (unsigned long)&args);
	sys_close((int)fd);
	return r;
}

/* The module, loaded from the image's when nobody has yet (the test
 * boots' modprobe only records what it is asked for). */
static void load_vlan(void)
{
	long ko = sys_openat(AT_FDCWD, VLAN_KO, O_RDONLY, 0);
	if (ko >= 0) {
		syscall3(__NR_finit_module, ko, (long)"", 0);
		sys_close((int)ko);
	}
}

static void name_type_refused(int who, void *arg)
{
	(void)arg;
	UT_EXPECT_EQ(set_name_type(VLAN_NAME_TYPE_PLUS_VID), -EPERM);
	if (who != UTEST_USERNS_ROOT)
		return;
	/* Its own network namespace's administrator: still not the
	 * system's. */
	UT_ASSERT(sys_unshare(CLONE_NEWNET) == 0);
	UT_EXPECT_EQ(set_name_type(VLAN_NAME_TYPE_PLUS_VID), -EPERM);
}

UTEST(only_the_initial_administrator_sets_the_name_type)
{
	load_vlan();
	UT_EXPECT_EQ(set_name_type(VLAN_NAME_TYPE_RAW_PLUS_VID_NO_PAD), 0);
	UT_EXPECT_EQ(set_name_type(VLAN_NAME_TYPE_HIGHEST), -EINVAL);
	utest_unprivileged(UTEST_UNPRIVILEGED, name_type_refused, 0);
	/* Whatever a refused child tried, the default stands. */
	UT_EXPECT_EQ(set_name_type(VLAN_NAME_TYPE_RAW_PLUS_VID_NO_PAD), 0);
}
