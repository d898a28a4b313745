// Stand-in for file locks and leases until they are built: no lock or
// lease ever exists.  A test finds nothing in the way, an unlock has
// nothing to do, a lock cannot be had (-ENOLCK) and leases answer as they
// do when leases are turned off.
#include <ovrin/errno.h>
#include <ovrin/filelock.h>
#include <ovrin/fs.h>

extern "C" {

int fcntl_getlk(struct file *, unsigned int, struct flock *flock)
{
	flock->l_type = F_UNLCK;
	return 0;
}

int fcntl_getlk64(struct file *, unsigned int, struct flock64 *flock)
{
	flock->l_type = F_UNLCK;
	return 0;
}

int fcntl_setlk(unsigned int, struct file *, unsigned int, struct flock *flock)
{
	return flock->l_type == F_UNLCK ? 0 : -ENOLCK;
}

int fcntl_setlk64(unsigned int, struct file *, unsigned int, struct flock64 *flock)
{
	return flock->l_type == F_UNLCK ? 0 : -ENOLCK;
}

int fcntl_setlease(unsigned int, struct file *, long)
{
	return -EINVAL;
}

int fcntl_getlease(struct file *)
{
	return F_UNLCK;
}

// No lock exists, so an fdinfo record has no lock line.
void show_fd_locks(struct seq_file *, struct file *, struct files_struct *) {}

} // extern "C"
