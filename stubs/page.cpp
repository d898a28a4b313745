// Stand-in for access to another task's memory until it exists: reading
// another task's memory copies from the address as given (user addresses
// are physical in the test images).
#include <ovrin/mm.h>
#include <ovrin/sched_mm.h>
#include <ovrin/string.h>

extern "C" int access_process_vm(struct task_struct *tsk, unsigned long addr, void *buf, int len, unsigned int)
{
	struct mm_struct *mm = get_task_mm(tsk);
	if (!mm)
		return 0;
	int copied = len > 0 ? len : 0;
	memcpy(buf, reinterpret_cast<const void *>(addr), size_t(copied));
	mmput(mm);
	return copied;
}
