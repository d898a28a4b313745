/* Restarts the board with a command of 300 characters, of which the
 * kernel keeps the first 255 (process 1 of its boot test; it must not be
 * among the test programs /init runs in turn). */
#include <ovrin/reboot.h>
#include <user/syscall.h>

int main(void)
{
	char cmd[301];
	for (int i = 0; i < 300; i++)
		cmd[i] = (char)('a' + i % 26);
	cmd[300] = 0;
	long r = syscall4(__NR_reboot, (long)REBOOT_MAGIC1, REBOOT_MAGIC2, (long)REBOOT_CMD_RESTART2, (long)cmd);
	/* Only a refusal comes back. */
	return (int)-r;
}
