/* Makes one System V object of each kind for the busybox checks to find
 * under /proc/sysvipc: a queue (key 0x0b0b0001) holding one 5-byte
 * message, a set of two semaphores (key 0x0b0b0002) and a 4096-byte
 * segment (key 0x0b0b0003).  They outlive the program.  Exits with 0, or
 * with the number of the call that failed. */
#include <ovrin/ipc.h>
#include <user/syscall.h>

int main(void)
{
	struct {
		long type;
		char text[5];
	} m = {1, {'h', 'e', 'l', 'l', 'o'}};
	long q = syscall2(__NR_msgget, 0x0b0b0001, IPC_FLAG_CREATE | 0644);
	if (q < 0 || syscall4(__NR_msgsnd, q, __SC(&m), 5, IPC_FLAG_NOWAIT))
		return 1;
	if (syscall3(__NR_semget, 0x0b0b0002, 2, IPC_FLAG_CREATE | 0600) < 0)
		return 2;
	if (syscall3(__NR_shmget, 0x0b0b0003, 4096, IPC_FLAG_CREATE | 0640) < 0)
		return 3;
	return 0;
}
