// Descriptor tables: the per-process map from small integers to open
// files.  Allocation takes the lowest free descriptor with a two-level
// bitmap search from the next_fd hint; tables grow as 256 slots times a
// power of two up to fs.nr_open; an unshared table is read without
// atomics.  Also the dup family and close_range.
#include <ovrin/bitmap.h>
#include <ovrin/bitops.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/math.h>
#include <ovrin/file.h>
#include <ovrin/mm.h>
#include <ovrin/printk.h>
#include <ovrin/rcupdate.h>
#include <ovrin/resource.h>
#include <ovrin/sched.h>
#include <ovrin/security.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/syscalls.h>
#include <ovrin/uaccess.h>
#include <uapi/ovrin/sched.h>
#include <ovrin/init.h>

constinit unsigned int sysctl_nr_open = 1024 * 1024;
constinit const unsigned int sysctl_nr_open_min = BITS_PER_LONG;
// The largest table whose slot array stays below 2^31 bytes, in whole words.
constinit const unsigned int sysctl_nr_open_max = (0x7fffffffU / sizeof(void *)) & ~(BITS_PER_LONG - 1);
constinit struct kmem_cache *files_cachep = nullptr;

constinit struct files_struct init_files = {
	.count = ATOMIC_INIT(1),
	.resize_in_progress = false,
	.resize_wait = __WAIT_QUEUE_HEAD_INITIALIZER(init_files.resize_wait),
	.fdt = &init_files.fdtab,
	.fdtab =
		{
			.max_fds = NR_OPEN_DEFAULT,
			.fd = &init_files.fd_array[0],
			.close_on_exec = init_files.close_on_exec_init,
			.open_fds = init_files.open_fds_init,
			.full_fds_bits = init_files.full_fds_bits_init,
			.rcu = {},
		},
	.file_lock = __SPIN_LOCK_UNLOCKED(init_files.file_lock),
	.next_fd = 0,
	.close_on_exec_init = {0},
	.open_fds_init = {0},
	.full_fds_bits_init = {0},
	.fd_array = {},
};

namespace {

template <typename T>
T *err_ptr(long err)
{
	return static_cast<T *>(ERR_PTR(err));
}

void __free_fdtable(struct fdtable *fdt)
{
	kvfree(fdt->fd);
	kvfree(fdt->open_fds);
	kfree(fdt);
}

void free_fdtable_rcu(struct callback_head *rcu)
{
	__free_fdtable(container_of(rcu, struct fdtable, rcu));
}

constexpr unsigned int BITBIT_NR(unsigned int nr)
{
	return BITS_TO_LONGS(BITS_TO_LONGS(nr));
}

constexpr unsigned int BITBIT_SIZE(unsigned int nr)
{
	return BITBIT_NR(nr) * sizeof(long);
}

// Copies the first count bits' words of the bitmaps, zeroing the rest.
void copy_fd_bitmaps(struct fdtable *nfdt, struct fdtable *ofdt, unsigned int count)
{
	unsigned int cpy = count / BITS_PER_BYTE, set = (nfdt->max_fds - count) / BITS_PER_BYTE;
	memcpy(nfdt->open_fds, ofdt->open_fds, cpy);
	memset(reinterpret_cast<char *>(nfdt->open_fds) + cpy, 0, set);
	memcpy(nfdt->close_on_exec, ofdt->close_on_exec, cpy);
	memset(reinterpret_cast<char *>(nfdt->close_on_exec) + cpy, 0, set);
	cpy = BITBIT_SIZE(count);
	set = BITBIT_SIZE(nfdt->max_fds) - cpy;
	memcpy(nfdt->full_fds_bits, ofdt->full_fds_bits, cpy);
	memset(reinterpret_cast<char *>(nfdt->full_fds_bits) + cpy, 0, set);
}

void copy_fdtable(struct fdtable *nfdt, struct fdtable *ofdt)
{
	size_t cpy = ofdt->max_fds * sizeof(struct file *);
	size_t set = (nfdt->max_fds - ofdt->max_fds) * sizeof(struct file *);
	memcpy(nfdt->fd, ofdt->fd, cpy);
	memset(reinterpret_cast<char *>(nfdt->fd) + cpy, 0, set);
	copy_fd_bitmaps(nfdt, ofdt, ofdt->max_fds);
}

// A table that holds descriptor nr, capped at fs.nr_open (the caller
// checks that it is large enough), or NULL.
struct fdtable *alloc_fdtable(unsigned int nr)
{
	nr /= 256;
	nr = 256U << fls(nr);
	if (unlikely(nr > sysctl_nr_open))
		nr = ((sysctl_nr_open - 1) | (BITS_PER_LONG - 1)) + 1;
	auto *fdt = static_cast<struct fdtable *>(kmalloc(sizeof(struct fdtable), GFP_KERNEL_ACCOUNT));
	if (!fdt)
		return nullptr;
	fdt->max_fds = nr;
	if (nr > 0x3fffffffU)
		goto out_fdt;
	fdt->fd = static_cast<struct file **>(kvmalloc(nr * sizeof(struct file *), GFP_KERNEL_ACCOUNT));
	if (!fdt->fd)
		goto out_fdt;
	{
		size_t bytes = ovrin::max(2 * nr / BITS_PER_BYTE + BITBIT_SIZE(nr), size_t(32));
		auto *data = static_cast<char *>(kvmalloc(bytes, GFP_KERNEL_ACCOUNT));
		if (!data)
			goto out_arr;
		fdt->open_fds = reinterpret_cast<unsigned long *>(data);
		data += nr / BITS_PER_BYTE;
		fdt->close_on_exec = reinterpret_cast<unsigned long *>(data);
		data += nr / BITS_PER_BYTE;
		fdt->full_fds_bits = reinterpret_cast<unsigned long *>(data);
	}
	return fdt;
out_arr:
	kvfree(fdt->fd);
out_fdt:
	kfree(fdt);
	return nullptr;
}

// Called with file_lock held; drops it while allocating.
int expand_fdtable(struct files_struct *files, unsigned int nr)
{
	spin_unlock(&files->file_lock);
	struct fdtable *new_fdt = alloc_fdtable(nr);
	if (atomic_read(&files->count) > 1)
		synchronize_rcu();
	spin_lock(&files->file_lock);
	if (!new_fdt)
		return -ENOMEM;
	if (unlikely(new_fdt->max_fds <= nr)) {
		__free_fdtable(new_fdt);
		return -EMFILE;
	}
	struct fdtable *cur_fdt = files_fdtable(files);
	BUG_ON(nr < cur_fdt->max_fds);
	copy_fdtable(new_fdt, cur_fdt);
	WRITE_ONCE(files->fdt, new_fdt);
	if (cur_fdt != &files->fdtab)
		call_rcu(&cur_fdt->rcu, free_fdtable_rcu);
	return 1;
}

int expand_files(struct files_struct *files, unsigned int nr)
{
	int expanded = 0;
repeat:
	struct fdtable *fdt = files_fdtable(files);
	if (nr < fdt->max_fds)
		return expanded;
	if (nr >= sysctl_nr_open)
		return -EMFILE;
	if (unlikely(files->resize_in_progress)) {
		spin_unlock(&files->file_lock);
		expanded = 1;
		wait_event(files->resize_wait, !files->resize_in_progress);
		spin_lock(&files->file_lock);
		goto repeat;
	}
	files->resize_in_progress = true;
	expanded = expand_fdtable(files, nr);
	files->resize_in_progress = false;
	wake_up_all(&files->resize_wait);
	return expanded;
}

void __set_close_on_exec(unsigned int fd, struct fdtable *fdt)
{
	__set_bit(fd, fdt->close_on_exec);
}

void __clear_close_on_exec(unsigned int fd, struct fdtable *fdt)
{
	if (test_bit(fd, fdt->close_on_exec))
		__clear_bit(fd, fdt->close_on_exec);
}

void __set_open_fd(unsigned int fd, struct fdtable *fdt)
{
	__set_bit(fd, fdt->open_fds);
	fd /= BITS_PER_LONG;
	if (!~fdt->open_fds[fd])
		__set_bit(fd, fdt->full_fds_bits);
}

void __clear_open_fd(unsigned int fd, struct fdtable *fdt)
{
	__clear_bit(fd, fdt->open_fds);
	__clear_bit(fd / BITS_PER_LONG, fdt->full_fds_bits);
}

unsigned int count_open_files(struct fdtable *fdt)
{
	unsigned int size = fdt->max_fds;
	unsigned int i;
	for (i = size / BITS_PER_LONG; i > 0;)
		if (fdt->open_fds[--i])
			break;
	return (i + 1) * BITS_PER_LONG;
}

// The descriptors worth copying: up to the last open word, at least one
// word, no more than max_fds rounded up to whole words.
unsigned int sane_fdtable_size(struct fdtable *fdt, unsigned int max_fds)
{
	unsigned int count = count_open_files(fdt);
	if (max_fds < NR_OPEN_DEFAULT)
		max_fds = NR_OPEN_DEFAULT;
	count = ovrin::min(count, max_fds);
	return (count + BITS_PER_LONG - 1) & ~(BITS_PER_LONG - 1);
}

unsigned int find_next_fd(struct fdtable *fdt, unsigned int start)
{
	unsigned int maxfd = fdt->max_fds;
	unsigned int maxbit = maxfd / BITS_PER_LONG;
	unsigned int bitbit = start / BITS_PER_LONG;
	bitbit = unsigned(find_next_zero_bit(fdt->full_fds_bits, maxbit, bitbit)) * BITS_PER_LONG;
	if (bitbit > maxfd)
		return maxfd;
	if (bitbit > start)
		start = bitbit;
	return unsigned(find_next_zero_bit(fdt->open_fds, maxfd, start));
}

void __put_unused_fd(struct files_struct *files, unsigned int fd)
{
	struct fdtable *fdt = files_fdtable(files);
	__clear_open_fd(fd, fdt);
	if (fd < files->next_fd)
		files->next_fd = fd;
}

// The index when it is below max, 0 otherwise, without a branch the
// processor could speculate past.
unsigned int array_index_nospec(unsigned int index, unsigned int size)
{
	unsigned long mask = ~static_cast<unsigned long>(long((size - 1 - index) | index) >> (BITS_PER_LONG - 1));
	return index & unsigned(mask);
}

struct file *files_lookup_fd_raw(struct files_struct *files, unsigned int fd)
{
	struct fdtable *fdt = READ_ONCE(files->fdt);
	if (fd < fdt->max_fds)
		return READ_ONCE(fdt->fd[array_index_nospec(fd, fdt->max_fds)]);
	return nullptr;
}

struct file *__fget_files(struct files_struct *files, unsigned int fd, fmode_t mask, unsigned int refs)
{
	struct file *file;
	rcu_read_lock();
	for (;;) {
		file = files_lookup_fd_raw(files, fd);
		if (!file || (file->f_mode & mask)) {
			file = nullptr;
			break;
		}
		if (!atomic_long_add_unless(&file->f_count, long(refs), 0))
			continue;
		if (unlikely(file != files_lookup_fd_raw(files, fd))) {
			fput_many(file, refs);
			continue;
		}
		break;
	}
	rcu_read_unlock();
	return file;
}

unsigned long __fget_light(unsigned int fd, fmode_t mask)
{
	struct files_struct *files = current_files();
	if (atomic_read(&files->count) == 1) {
		struct file *file = files_lookup_fd_raw(files, fd);
		if (!file || unlikely(file->f_mode & mask))
			return 0;
		return reinterpret_cast<unsigned long>(file);
	}
	struct file *file = __fget_files(files, fd, mask, 1);
	if (!file)
		return 0;
	return FD_REF_HELD | reinterpret_cast<unsigned long>(file);
}

int do_dup2(struct files_struct *files, struct file *file, unsigned int fd, unsigned int flags)
{
	struct fdtable *fdt = files_fdtable(files);
	fd = array_index_nospec(fd, fdt->max_fds);
	struct file *tofree = fdt->fd[fd];
	if (!tofree && test_bit(fd, fdt->open_fds)) {
		spin_unlock(&files->file_lock);
		return -EBUSY;
	}
	get_file(file);
	WRITE_ONCE(fdt->fd[fd], file);
	__set_open_fd(fd, fdt);
	if (flags & OPEN_CLOSE_ON_EXEC)
		__set_close_on_exec(fd, fdt);
	else
		__clear_close_on_exec(fd, fdt);
	spin_unlock(&files->file_lock);
	if (tofree)
		filp_close(tofree, files);
	return int(fd);
}

int ksys_dup3(unsigned int oldfd, unsigned int newfd, int flags)
{
	struct files_struct *files = current_files();
	if ((unsigned(flags) & ~OPEN_CLOSE_ON_EXEC) != 0)
		return -EINVAL;
	if (unlikely(oldfd == newfd))
		return -EINVAL;
	if (newfd >= rlimit(RLIMIT_NOFILE))
		return -EBADF;
	spin_lock(&files->file_lock);
	int err = expand_files(files, newfd);
	struct file *file = files_lookup_fd_raw(files, oldfd);
	if (unlikely(!file)) {
		spin_unlock(&files->file_lock);
		return -EBADF;
	}
	if (unlikely(err < 0)) {
		spin_unlock(&files->file_lock);
		return err == -EMFILE ? -EBADF : err;
	}
	return do_dup2(files, file, newfd, unsigned(flags));
}

} // namespace

// ---- Table life ----

extern "C" struct files_struct *current_files(void)
{
	return current->files;
}

extern "C" struct fdtable *current_fdtable(void)
{
	return files_fdtable(current_files());
}

extern "C" struct files_struct *dup_fd(struct files_struct *oldf, unsigned int max_fds, int *errorp)
{
	*errorp = -ENOMEM;
	auto *newf = static_cast<struct files_struct *>(kmem_cache_alloc(files_cachep, GFP_KERNEL));
	if (!newf)
		return nullptr;
	atomic_set(&newf->count, 1);
	spin_lock_init(&newf->file_lock);
	newf->resize_in_progress = false;
	init_waitqueue_head(&newf->resize_wait);
	newf->next_fd = 0;
	struct fdtable *new_fdt = &newf->fdtab;
	new_fdt->max_fds = NR_OPEN_DEFAULT;
	new_fdt->close_on_exec = newf->close_on_exec_init;
	new_fdt->open_fds = newf->open_fds_init;
	new_fdt->full_fds_bits = newf->full_fds_bits_init;
	new_fdt->fd = &newf->fd_array[0];

	spin_lock(&oldf->file_lock);
	struct fdtable *old_fdt = files_fdtable(oldf);
	unsigned int open_files = sane_fdtable_size(old_fdt, max_fds);
	while (unlikely(open_files > new_fdt->max_fds)) {
		spin_unlock(&oldf->file_lock);
		if (new_fdt != &newf->fdtab)
			__free_fdtable(new_fdt);
		new_fdt = alloc_fdtable(open_files - 1);
		if (!new_fdt) {
			*errorp = -ENOMEM;
			goto out_release;
		}
		if (unlikely(new_fdt->max_fds < open_files)) {
			__free_fdtable(new_fdt);
			*errorp = -EMFILE;
			goto out_release;
		}
		spin_lock(&oldf->file_lock);
		old_fdt = files_fdtable(oldf);
		open_files = sane_fdtable_size(old_fdt, max_fds);
	}
	copy_fd_bitmaps(new_fdt, old_fdt, open_files);
	{
		struct file **old_fds = old_fdt->fd, **new_fds = new_fdt->fd;
		for (unsigned int i = open_files; i != 0; i--) {
			struct file *f = *old_fds++;
			if (f) {
				get_file(f);
			} else {
				// Reserved by an open in progress: free in the copy.
				__clear_open_fd(open_files - i, new_fdt);
			}
			WRITE_ONCE(*new_fds++, f);
		}
		spin_unlock(&oldf->file_lock);
		memset(new_fds, 0, (new_fdt->max_fds - open_files) * sizeof(struct file *));
	}
	WRITE_ONCE(newf->fdt, new_fdt);
	return newf;

out_release:
	kmem_cache_free(files_cachep, newf);
	return nullptr;
}

extern "C" struct files_struct *get_files_struct(struct task_struct *task)
{
	struct files_struct *files = task->files;
	if (files)
		atomic_inc(&files->count);
	return files;
}

extern "C" void put_files_struct(struct files_struct *files)
{
	if (!atomic_dec_and_test(&files->count))
		return;
	struct fdtable *fdt = READ_ONCE(files->fdt);
	unsigned int i = 0;
	for (;;) {
		unsigned int base = i * BITS_PER_LONG;
		if (base >= fdt->max_fds)
			break;
		unsigned long set = fdt->open_fds[i++];
		while (set) {
			if (set & 1) {
				struct file *file = xchg(&fdt->fd[base], nullptr);
				if (file) {
					filp_close(file, files);
					cond_resched();
				}
			}
			base++;
			set >>= 1;
		}
	}
	if (fdt != &files->fdtab)
		__free_fdtable(fdt);
	if (files != &init_files)
		kmem_cache_free(files_cachep, files);
}

extern "C" void exit_files(struct task_struct *tsk)
{
	struct files_struct *files = tsk->files;
	if (!files)
		return;
	{
		ovrin::spin_lock_guard lock(tsk->alloc_lock);
		tsk->files = nullptr;
	}
	put_files_struct(files);
}

extern "C" void do_close_on_exec(struct files_struct *files)
{
	spin_lock(&files->file_lock);
	for (unsigned int i = 0;; i++) {
		struct fdtable *fdt = files_fdtable(files);
		unsigned int fd = i * BITS_PER_LONG;
		if (fd >= fdt->max_fds)
			break;
		unsigned long set = fdt->close_on_exec[i];
		if (!set)
			continue;
		fdt->close_on_exec[i] = 0;
		for (; set; fd++, set >>= 1) {
			if (!(set & 1))
				continue;
			struct file *file = fdt->fd[fd];
			if (!file)
				continue;
			WRITE_ONCE(fdt->fd[fd], nullptr);
			__put_unused_fd(files, fd);
			spin_unlock(&files->file_lock);
			filp_close(file, files);
			cond_resched();
			spin_lock(&files->file_lock);
		}
	}
	spin_unlock(&files->file_lock);
}

// ---- Allocation and installation ----

extern "C" int alloc_fd(unsigned int start, unsigned int end, unsigned int flags)
{
	struct files_struct *files = current_files();
	int error;
	spin_lock(&files->file_lock);
repeat:
	struct fdtable *fdt = files_fdtable(files);
	unsigned int fd = ovrin::max(start, files->next_fd);
	if (fd < fdt->max_fds)
		fd = find_next_fd(fdt, fd);
	error = -EMFILE;
	if (fd >= end)
		goto out;
	error = expand_files(files, fd);
	if (error < 0)
		goto out;
	if (error)
		goto repeat;
	if (start <= files->next_fd)
		files->next_fd = fd + 1;
	__set_open_fd(fd, fdt);
	if (flags & OPEN_CLOSE_ON_EXEC)
		__set_close_on_exec(fd, fdt);
	else
		__clear_close_on_exec(fd, fdt);
	error = int(fd);
	if (READ_ONCE(fdt->fd[fd]) != nullptr) {
		printk(KERN_WARNING "alloc_fd: slot %d not NULL!\n", fd);
		WRITE_ONCE(fdt->fd[fd], nullptr);
	}
out:
	spin_unlock(&files->file_lock);
	return error;
}

extern "C" int __get_unused_fd_flags(unsigned int flags, unsigned long nofile)
{
	return alloc_fd(0, unsigned(ovrin::min(nofile, 0xffffffffUL)), flags);
}

extern "C" int get_unused_fd_flags(unsigned int flags)
{
	return __get_unused_fd_flags(flags, rlimit(RLIMIT_NOFILE));
}

extern "C" void put_unused_fd(unsigned int fd)
{
	struct files_struct *files = current_files();
	spin_lock(&files->file_lock);
	__put_unused_fd(files, fd);
	spin_unlock(&files->file_lock);
}

extern "C" void fd_install(unsigned int fd, struct file *file)
{
	struct files_struct *files = current_files();
	if (unlikely(files->resize_in_progress)) {
		spin_lock(&files->file_lock);
		struct fdtable *fdt = files_fdtable(files);
		BUG_ON(fdt->fd[fd] != nullptr);
		WRITE_ONCE(fdt->fd[fd], file);
		spin_unlock(&files->file_lock);
		return;
	}
	struct fdtable *fdt = READ_ONCE(files->fdt);
	BUG_ON(fdt->fd[fd] != nullptr);
	WRITE_ONCE(fdt->fd[fd], file);
}

extern "C" int f_dupfd(unsigned int from, struct file *file, unsigned int flags)
{
	unsigned long nofile = rlimit(RLIMIT_NOFILE);
	if (from >= nofile)
		return -EINVAL;
	int err = alloc_fd(from, unsigned(ovrin::min(nofile, 0xffffffffUL)), flags);
	if (err >= 0) {
		get_file(file);
		fd_install(unsigned(err), file);
	}
	return err;
}

extern "C" int replace_fd(unsigned int fd, struct file *file, unsigned int flags)
{
	struct files_struct *files = current_files();
	if (!file)
		return close_fd(fd);
	if (fd >= rlimit(RLIMIT_NOFILE))
		return -EBADF;
	spin_lock(&files->file_lock);
	int err = expand_files(files, fd);
	if (unlikely(err < 0)) {
		spin_unlock(&files->file_lock);
		return err;
	}
	return do_dup2(files, file, fd, flags);
}

extern "C" int __receive_fd(int fd, struct file *file, user_ptr<int> ufd, unsigned int o_flags)
{
	int new_fd = security_file_receive(file);
	if (new_fd)
		return new_fd;
	if (fd < 0) {
		new_fd = get_unused_fd_flags(o_flags);
		if (new_fd < 0)
			return new_fd;
	} else {
		new_fd = fd;
	}
	if (ufd && put_user(new_fd, ufd)) {
		if (fd < 0)
			put_unused_fd(unsigned(new_fd));
		return -EFAULT;
	}
	if (fd < 0) {
		fd_install(unsigned(new_fd), get_file(file));
	} else {
		int error = replace_fd(unsigned(new_fd), file, o_flags);
		if (error)
			return error;
	}
	return new_fd;
}

extern "C" void set_close_on_exec(unsigned int fd, int flag)
{
	struct files_struct *files = current_files();
	spin_lock(&files->file_lock);
	struct fdtable *fdt = files_fdtable(files);
	if (flag)
		__set_close_on_exec(fd, fdt);
	else
		__clear_close_on_exec(fd, fdt);
	spin_unlock(&files->file_lock);
}

extern "C" bool get_close_on_exec(unsigned int fd)
{
	return test_bit(fd, current_fdtable()->close_on_exec);
}

// ---- Lookup ----

extern "C" struct file *fget_many(unsigned int fd, unsigned int refs)
{
	return __fget_files(current_files(), fd, FM_PATH, refs);
}

extern "C" struct file *fget(unsigned int fd)
{
	return __fget_files(current_files(), fd, FM_PATH, 1);
}

extern "C" struct file *fget_raw(unsigned int fd)
{
	return __fget_files(current_files(), fd, 0, 1);
}

extern "C" struct file *fget_task(struct task_struct *task, unsigned int fd)
{
	return task->files ? __fget_files(task->files, fd, 0, 1) : nullptr;
}

extern "C" unsigned long __fdget(unsigned int fd)
{
	return __fget_light(fd, FM_PATH);
}

extern "C" unsigned long __fdget_raw(unsigned int fd)
{
	return __fget_light(fd, 0);
}

extern "C" unsigned long __fdget_pos(unsigned int fd)
{
	unsigned long v = __fdget(fd);
	auto *file = reinterpret_cast<struct file *>(v & ~3UL);
	if (file && (file->f_mode & FM_ATOMIC_POS)) {
		if (atomic_long_read(&file->f_count) > 1 || S_ISDIR(file_inode(file)->i_mode)) {
			v |= FD_POS_LOCKED;
			mutex_lock(&file->f_pos_lock);
		}
	}
	return v;
}

extern "C" void __f_unlock_pos(struct file *f)
{
	mutex_unlock(&f->f_pos_lock);
}

extern "C" struct file *task_lookup_fd_rcu(struct task_struct *task, unsigned int fd)
{
	struct files_struct *files = task->files;
	return files ? files_lookup_fd_raw(files, fd) : nullptr;
}

extern "C" struct file *task_lookup_next_fd_rcu(struct task_struct *task, unsigned int *ret_fd)
{
	struct files_struct *files = task->files;
	unsigned int fd = *ret_fd;
	struct file *file = nullptr;
	if (files) {
		for (; fd < files_fdtable(files)->max_fds; fd++) {
			file = files_lookup_fd_raw(files, fd);
			if (file)
				break;
		}
	}
	*ret_fd = fd;
	return file;
}

extern "C" int iterate_fd(struct files_struct *files, unsigned int n, int (*f)(const void *, struct file *, unsigned),
			  const void *p)
{
	if (!files)
		return 0;
	int res = 0;
	spin_lock(&files->file_lock);
	for (struct fdtable *fdt = files_fdtable(files); n < fdt->max_fds; n++) {
		struct file *file = READ_ONCE(fdt->fd[n]);
		if (!file)
			continue;
		res = f(p, file, n);
		if (res)
			break;
	}
	spin_unlock(&files->file_lock);
	return res;
}

// ---- Closing ----

extern "C" struct file *pick_file(struct files_struct *files, unsigned int fd)
{
	spin_lock(&files->file_lock);
	struct fdtable *fdt = files_fdtable(files);
	struct file *file = nullptr;
	if (fd < fdt->max_fds) {
		fd = array_index_nospec(fd, fdt->max_fds);
		file = fdt->fd[fd];
		if (file) {
			WRITE_ONCE(fdt->fd[fd], nullptr);
			__put_unused_fd(files, fd);
		}
	}
	spin_unlock(&files->file_lock);
	return file;
}

extern "C" int close_fd(unsigned int fd)
{
	struct files_struct *files = current_files();
	struct file *file = pick_file(files, fd);
	if (!file)
		return -EBADF;
	return filp_close(file, files);
}

extern "C" int __close_fd_get_file(unsigned int fd, struct file **res)
{
	struct file *file = pick_file(current_files(), fd);
	*res = file ? get_file(file) : nullptr;
	return file ? 0 : -ENOENT;
}

extern "C" int close_fd_get_file(unsigned int fd, struct file **res)
{
	return __close_fd_get_file(fd, res);
}

extern "C" int __close_range(unsigned int fd, unsigned int max_fd, unsigned int flags)
{
	struct task_struct *me = current;
	struct files_struct *cur_fds = current_files(), *fds = nullptr;
	if (flags & ~CLOSE_UNSHARE)
		return -EINVAL;
	if (fd > max_fd)
		return -EINVAL;
	if (flags & CLOSE_UNSHARE) {
		unsigned int max_unshare_fds = ~0U;
		if (max_fd >= files_fdtable(cur_fds)->max_fds - 1)
			max_unshare_fds = fd;
		int ret = unshare_fd(CLONE_FILES, max_unshare_fds, &fds);
		if (ret)
			return ret;
		if (fds)
			cur_fds = fds;
	}
	unsigned int last = files_fdtable(cur_fds)->max_fds - 1;
	max_fd = ovrin::min(max_fd, last);
	for (; fd <= max_fd; fd++) {
		struct file *file = pick_file(cur_fds, fd);
		if (file) {
			filp_close(file, cur_fds);
			cond_resched();
		}
	}
	if (fds) {
		struct files_struct *old = me->files;
		{
			ovrin::spin_lock_guard lock(me->alloc_lock);
			me->files = cur_fds;
		}
		put_files_struct(old);
	}
	return 0;
}

// ---- System calls ----

extern "C" long sys_dup3(unsigned int oldfd, unsigned int newfd, int flags)
{
	return ksys_dup3(oldfd, newfd, flags);
}

extern "C" long sys_dup2(unsigned int oldfd, unsigned int newfd)
{
	if (unlikely(newfd == oldfd)) {
		struct file *file = files_lookup_fd_raw(current_files(), oldfd);
		return file ? long(newfd) : -EBADF;
	}
	return ksys_dup3(oldfd, newfd, 0);
}

extern "C" long sys_dup(unsigned int fildes)
{
	struct file *file = fget_raw(fildes);
	if (!file)
		return -EBADF;
	int ret = get_unused_fd_flags(0);
	if (ret >= 0)
		fd_install(unsigned(ret), file);
	else
		fput(file);
	return ret;
}

extern "C" long sys_close_range(unsigned int fd, unsigned int max_fd, unsigned int flags)
{
	return __close_range(fd, max_fd, flags);
}
