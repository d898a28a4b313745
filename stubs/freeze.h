// The freezing stand-in's test hooks (see freeze.cpp).
#pragma once

#include <ovrin/compiler.h>

struct super_block;

__BEGIN_DECLS
struct stub_freeze_record {
	unsigned freezes, thaws;
	struct super_block *last;
	int result; // what freeze_super and thaw_super answer
};
extern struct stub_freeze_record stub_freeze;
__END_DECLS
