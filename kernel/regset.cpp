// Register sets between a task and a buffer: a set read whole into a
// kernel buffer (one the caller gives or one made for it, for core dumps
// and ptrace's register-set requests) or out to user space, and the steps
// of a set's writer through the part of a kernel or user buffer that
// falls in one field's range.  The sets themselves are the processor's.
#include <asm/uaccess.h>
#include <ovrin/compiler.h>
#include <ovrin/errno.h>
#include <ovrin/regset.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>

extern "C" {

int regset_get_alloc(struct task_struct *target, const struct user_regset *regset, unsigned int size, void **data)
{
	if (!regset->regset_get)
		return -EOPNOTSUPP;
	if (size > regset->n * regset->size)
		size = regset->n * regset->size;
	void *p = *data;
	void *to_free = nullptr;
	if (!p) {
		to_free = p = kzalloc(size, GFP_KERNEL);
		if (!p)
			return -ENOMEM;
	}
	int res = regset->regset_get(target, regset, (struct membuf){.p = p, .left = size});
	if (res < 0) {
		kfree(to_free);
		return res;
	}
	*data = p;
	return int(size) - res;
}

int regset_get(struct task_struct *target, const struct user_regset *regset, unsigned int size, void *data)
{
	return regset_get_alloc(target, regset, size, &data);
}

__cold int copy_regset_to_user(struct task_struct *target, const struct user_regset_view *view, unsigned int setno,
			       unsigned int, unsigned int size, user_ptr<void> data)
{
	const struct user_regset *regset = &view->regsets[setno];
	if (!access_ok(data, size))
		return -EFAULT;
	void *buf = nullptr;
	int ret = regset_get_alloc(target, regset, size, &buf);
	if (ret > 0 && copy_to_user(data, buf, unsigned(ret)))
		ret = -EFAULT;
	kfree(buf);
	return ret < 0 ? ret : 0;
}

__cold int user_regset_copyin(unsigned int *pos, unsigned int *count, const void **kbuf, user_ptr<const void> *ubuf,
			      void *data, int start_pos, int end_pos)
{
	if (*count == 0)
		return 0;
	if (*pos < unsigned(start_pos))
		return 0;
	if (end_pos >= 0 && *pos >= unsigned(end_pos))
		return 0;
	unsigned int copy = (end_pos < 0) ? *count : unsigned(end_pos) - *pos;
	if (copy > *count)
		copy = *count;
	u8 *to = static_cast<u8 *>(data) + (*pos - unsigned(start_pos));
	if (*kbuf) {
		memcpy(to, *kbuf, copy);
		*kbuf = static_cast<const u8 *>(*kbuf) + copy;
	} else {
		if (copy_from_user(to, *ubuf, copy))
			return -EFAULT;
		*ubuf = ubuf->cast<const u8>() + long(copy);
	}
	*pos += copy;
	*count -= copy;
	return 0;
}

int user_regset_copyin_ignore(unsigned int *pos, unsigned int *count, const void **kbuf, user_ptr<const void> *ubuf,
			      int start_pos, int end_pos)
{
	if (*count == 0 || *pos < unsigned(start_pos))
		return 0;
	if (end_pos >= 0 && *pos >= unsigned(end_pos))
		return 0;
	unsigned int skip = (end_pos < 0) ? *count : unsigned(end_pos) - *pos;
	if (skip > *count)
		skip = *count;
	if (*kbuf)
		*kbuf = static_cast<const u8 *>(*kbuf) + skip;
	else
		*ubuf = ubuf->cast<const u8>() + long(skip);
	*pos += skip;
	*count -= skip;
	return 0;
}

} // extern "C"
