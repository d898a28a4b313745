// A recording fake of the file calls the initramfs unpacker makes: a small
// in-memory namespace (paths, types, modes, times, file data shared by hard
// links, symbolic-link targets) and a log of the operations, one per line.
#pragma once

#include <ovrin/init_syscalls.h>
#include <ovrin/types.h>

namespace fsfake {

struct node {
	char path[64];
	umode_t mode;
	s64 mtime;
	u32 rdev;
	int data; // index of the shared contents, regular files only
	char target[64];
	bool used;
};

// Empties the namespace and the log.
void reset();
// The node at path, or null.
const node *find(const char *path);
// A regular file's contents (NUL-terminated) and size.
const char *contents(const node *n, size_t *size = nullptr);
// Every logged operation so far, one per line.
const char *log();
// Number of nodes that exist.
unsigned count();

} // namespace fsfake
