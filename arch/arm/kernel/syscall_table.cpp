// The system-call table: slot n holds the handler of call n, from the list
// in calls.h.  Each handler is named through its declaration in
// <ovrin/syscalls.h>: a CALL line whose handler is undeclared, or whose
// declaration is not a handler's (a long result, at most six arguments
// that each travel in one register or an aligned pair), stops the build
// here, and the list must give every number once, in order.
#include <asm/unistd.h>
#include <ovrin/syscalls.h>
#include <ovrin/type_traits.h>

namespace {

template <class T>
constexpr bool register_argument = __is_trivially_copyable(T) && !__is_union(T) && sizeof(T) <= 8 &&
				   (!__is_class(T) || sizeof(T) == sizeof(long));

template <class T>
constexpr bool handler_shape = false;
template <class... A>
constexpr bool handler_shape<long(A...)> = sizeof...(A) <= 6 && (register_argument<A> && ...);

#define CALL(nr, name)                                                                                            \
	static_assert(handler_shape<decltype(sys_##name)>, "sys_" #name " does not have a system-call handler's " \
							   "type");
#define TODO(nr, name)
#define NI(nr)
#include "calls.h"
#undef CALL
#undef TODO
#undef NI

constexpr unsigned short listed_numbers[] = {
#define CALL(nr, name) nr,
#define TODO(nr, name) nr,
#define NI(nr) nr,
#include "calls.h"
#undef CALL
#undef TODO
#undef NI
};
static_assert(ARRAY_SIZE(listed_numbers) == NR_syscalls, "calls.h must list NR_syscalls calls");

constexpr bool listed_in_order()
{
	for (unsigned i = 0; i < ARRAY_SIZE(listed_numbers); i++)
		if (listed_numbers[i] != i)
			return false;
	return true;
}
static_assert(listed_in_order(), "calls.h must list every call once, in number order");

} // namespace

extern "C" const syscall_fn_t sys_call_table[NR_syscalls] = {
// Through the "any function" type: the slot's own type is not the handler's.
#define CALL(nr, name) reinterpret_cast<syscall_fn_t>(reinterpret_cast<void (*)(void)>(&sys_##name)),
#define TODO(nr, name) &sys_ni_syscall,
#define NI(nr) &sys_ni_syscall,
#include "calls.h"
#undef CALL
#undef TODO
#undef NI
};
