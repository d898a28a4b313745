// The wrappers of the credential hooks a kernel service uses to act on
// another's behalf (a label to act as, the owner of the files it creates),
// the security id of credentials, and moving a task's memory.
#include <ovrin/security.h>

#include "qfx_call.h"

extern "C" {

void security_cred_getsecid(const struct cred *c, u32 *secid)
{
	*secid = 0;
	VOID_HOOK(cred_getsecid, c, secid);
}

int security_kernel_act_as(struct cred *nw, u32 secid)
{
	return INT_HOOK(kernel_act_as, 0, nw, secid);
}

int security_kernel_create_files_as(struct cred *nw, struct inode *inode)
{
	return INT_HOOK(kernel_create_files_as, 0, nw, inode);
}

int security_task_movememory(struct task_struct *p)
{
	return INT_HOOK(task_movememory, 0, p);
}

} // extern "C"
