// Maps for the BPF tests, made and used through bpf(): a descriptor
// closed (and the map freed) when the test is done with it.
#pragma once

#include "ovtest.h"

#include <ovrin/anon_inodes.h>
#include <ovrin/bpf.h>
#include <ovrin/file.h>
#include <ovrin/fs.h>
#include <ovrin/syscalls.h>
#include <ovrin/workqueue.h>

namespace bpftest {

// The test image runs no initcalls: the file system of BPF files.
inline void files_ready()
{
	if (!anon_inode_inode)
		anon_inode_init();
}

inline long bpf(int cmd, union bpf_attr *attr, unsigned int size = sizeof(union bpf_attr))
{
	files_ready();
	return sys_bpf(cmd, ovtest_user(attr), size);
}

// Closed files and freed maps are gone once this returns.
inline void settle()
{
	flush_delayed_fput();
	flush_scheduled_work();
}

// A map's descriptor, closed at the end.
struct map_fd {
	int fd;
	map_fd(u32 type, u32 value_size, u32 max_entries, u32 flags = 0, u32 key_size = 4)
	{
		union bpf_attr attr = {};
		attr.map_type = type;
		attr.key_size = key_size;
		attr.value_size = value_size;
		attr.max_entries = max_entries;
		attr.map_flags = flags;
		fd = int(bpf(BPF_MAP_CREATE, &attr));
	}
	~map_fd()
	{
		if (fd >= 0)
			close_fd(unsigned(fd));
		settle();
	}
	map_fd(const map_fd &) = delete;
	map_fd &operator=(const map_fd &) = delete;

	struct bpf_map *map() const
	{
		struct file *f = fget(unsigned(fd));
		auto *m = static_cast<struct bpf_map *>(f->private_data);
		fput(f);
		return m;
	}
	long lookup(u32 key, void *value, u64 flags = 0) const
	{
		union bpf_attr attr = {};
		attr.map_fd = u32(fd);
		attr.key = reinterpret_cast<unsigned long>(&key);
		attr.value = reinterpret_cast<unsigned long>(value);
		attr.flags = flags;
		return bpf(BPF_MAP_LOOKUP_ELEM, &attr);
	}
	long update(u32 key, const void *value, u64 flags = BPF_ANY) const
	{
		union bpf_attr attr = {};
		attr.map_fd = u32(fd);
		attr.key = reinterpret_cast<unsigned long>(&key);
		attr.value = reinterpret_cast<unsigned long>(value);
		attr.flags = flags;
		return bpf(BPF_MAP_UPDATE_ELEM, &attr);
	}
	long simple(int cmd, const u32 *key = nullptr) const
	{
		union bpf_attr attr = {};
		attr.map_fd = u32(fd);
		attr.key = reinterpret_cast<unsigned long>(key);
		return bpf(cmd, &attr);
	}
	long next_key(const u32 *key, u32 *next) const
	{
		union bpf_attr attr = {};
		attr.map_fd = u32(fd);
		attr.key = reinterpret_cast<unsigned long>(key);
		attr.next_key = reinterpret_cast<unsigned long>(next);
		return bpf(BPF_MAP_GET_NEXT_KEY, &attr);
	}
	u32 id() const
	{
		struct bpf_map_info info = {};
		union bpf_attr attr = {};
		attr.info.bpf_fd = u32(fd);
		attr.info.info_len = sizeof(info);
		attr.info.info = reinterpret_cast<unsigned long>(&info);
		return bpf(BPF_OBJ_GET_INFO_BY_FD, &attr) ? 0 : info.id;
	}
};

} // namespace bpftest
