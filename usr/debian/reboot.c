/* reboot, poweroff and halt of the Debian image, one program named by how
 * it is called.  The image has no init system to hand the request to, so
 * the program writes back what is cached and asks the kernel itself, as
 * "reboot -f" does on a system with one.  "-f" (and "--force") is taken
 * and changes nothing, "-p" makes halt power off, "-n" skips the sync. */
#include <ovrin/errno.h>
#include <ovrin/reboot.h>
#include <user/format.h>
#include <user/string.h>
#include <user/syscall.h>

static const char *base_name(const char *path)
{
	const char *slash = strchr(path, '/');
	while (slash) {
		path = slash + 1;
		slash = strchr(path, '/');
	}
	return path;
}

int main(int argc, char **argv)
{
	const char *name = base_name(argc > 0 ? argv[0] : "reboot");
	unsigned int cmd = REBOOT_CMD_RESTART;
	if (!strcmp(name, "poweroff"))
		cmd = REBOOT_CMD_POWER_OFF;
	else if (!strcmp(name, "halt"))
		cmd = REBOOT_CMD_HALT;
	int sync = 1;
	for (int i = 1; i < argc; i++) {
		if (!strcmp(argv[i], "-f") || !strcmp(argv[i], "--force")) {
			continue;
		} else if (!strcmp(argv[i], "-n")) {
			sync = 0;
		} else if (!strcmp(argv[i], "-p") && cmd == REBOOT_CMD_HALT) {
			cmd = REBOOT_CMD_POWER_OFF;
		} else {
			user_dprintf(2, "usage: %s [-f] [-n]%s\n", name, cmd == REBOOT_CMD_HALT ? " [-p]" : "");
			return 1;
		}
	}
	if (sync)
		syscall0(__NR_sync);
	long r = sys_reboot(REBOOT_MAGIC1, REBOOT_MAGIC2, cmd, 0);
	/* Only a refusal comes back. */
	if (r == -EPERM)
		user_dprintf(2, "%s: Operation not permitted\n", name);
	else
		user_dprintf(2, "%s: failed: %ld\n", name, r);
	return 1;
}
