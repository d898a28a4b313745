// A file whose access-pattern advice records what reaches it, for tests of
// the call paths that end there: its arguments, how often it ran, work
// bits raised during the call (a signal arriving while it runs) and the
// result a test wants once.
#pragma once

#include <asm/thread_info.h>
#include <ovrin/anon_inodes.h>
#include <ovrin/fcntl.h>
#include <ovrin/file.h>
#include <ovrin/fs.h>

namespace advice_fixture {

struct record {
	struct file *file;
	long long offset, len;
	int advice;
	unsigned calls;
	unsigned long raise_flags; // raised once, during the next call
	int result;		   // returned once (then 0)
};
inline record last;

inline int record_advice(struct file *file, loff_t offset, loff_t len, int advice)
{
	current_thread_info()->flags |= last.raise_flags;
	int result = last.result;
	last = {file, offset, len, advice, last.calls + 1, 0, 0};
	return result;
}

inline constexpr struct file_operations fops = {.fadvise = record_advice};

// The file at a descriptor of the current task for one scope.
class advice_file {
public:
	advice_file() : fd_(open()) { last = {}; }
	~advice_file()
	{
		if (fd_ >= 0)
			close_fd(unsigned(fd_));
		flush_delayed_fput();
	}
	advice_file(const advice_file &) = delete;
	advice_file &operator=(const advice_file &) = delete;
	int fd() const { return fd_; }

private:
	static int open()
	{
		// The test image runs no initcalls: start the file system once.
		if (!anon_inode_inode && anon_inode_init())
			return -1;
		return anon_inode_getfd("[advice]", &fops, nullptr, O_RDWR);
	}
	int fd_;
};

} // namespace advice_fixture
