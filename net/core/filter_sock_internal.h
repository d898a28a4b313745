// What the socket helpers of networking programs (filter_sock.cpp) and
// their socket options (filter_sockopt.cpp) share: a helper's argument
// as the pointer it carries, and an error as the helper's return value.
#pragma once

#include <ovrin/types.h>

namespace bpf_sock_args {

template <typename T>
inline T *arg(u64 r)
{
	return reinterpret_cast<T *>(unsigned(r));
}

inline u64 err(int e)
{
	return u64(s64(e));
}

} // namespace bpf_sock_args
