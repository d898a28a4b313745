// Stand-in for the security hooks of /proc until a module keeps process
// attributes: per-process inodes get no label and the attribute files of
// /proc/N/attr answer as a system without such a module does.
#include <ovrin/errno.h>
#include <ovrin/security.h>

extern "C" void security_task_to_inode(struct task_struct *, struct inode *) {}

extern "C" int security_getprocattr(struct task_struct *, const char *, const char *, char **)
{
	return -EINVAL;
}

extern "C" int security_setprocattr(const char *, const char *, void *, size_t)
{
	return -EINVAL;
}
