// The memory devices of character major 1: their start-up and the file
// operations of each node.
#pragma once

#include <ovrin/compiler.h>

struct file_operations;

#define MEM_MAJOR 1

__BEGIN_DECLS
// The opener of every node of the major: picks the node's operations by
// minor (mem 1, null 3, port 4, zero 5, full 7, random 8, urandom 9,
// kmsg 11; any other minor -ENXIO).
extern const struct file_operations memory_fops;
extern const struct file_operations mem_fops;
extern const struct file_operations port_fops;
extern const struct file_operations null_fops;
extern const struct file_operations zero_fops;
extern const struct file_operations full_fops;

// Registers the major and makes its nodes, then starts the terminal layer.
int chr_dev_init(void);
__END_DECLS
