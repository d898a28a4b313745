// Between loading type information and the objects it becomes.
#pragma once

#include <ovrin/btf.h>
#include <ovrin/user_ptr.h>

__BEGIN_DECLS
// A checked object (its count not set yet) or an error pointer.
struct btf *btf_parse(user_ptr<const void> btf_data, u32 btf_data_size, u32 log_level, user_ptr<char> log_ubuf,
		      u32 log_size);
// Frees an object no one can reach any more.
void btf_free(struct btf *btf);
__END_DECLS
