// Trace points: named hooks in kernel and module code.  A call site tests
// its event's static key, one no-operation while nothing is attached;
// attached probes run in priority order (higher first) from the event's
// iterator.  The registry (kernel/tracepoint.cpp) attaches and detaches
// probes, publishing a new probe array each time and freeing the old one
// after the grace periods of its readers.
//
//   DECLARE_TRACE_EVENT(name, (proto), (args))  in the event's header:
//       the call site trace_<name>(args) and the iterator's declaration;
//   DEFINE_TRACEPOINT(name)                     in one source file: the
//       descriptor, listed in "__tracepoints_ptrs";
//   DEFINE_TRACEPOINT_ITER(name, (proto), (args))  the iterator that runs
//       every attached probe as probe(data, args).
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/init.h>
#include <ovrin/jump_label.h>
#include <ovrin/list.h>
#include <ovrin/types.h>

struct module;
struct notifier_block;

// One attached probe; an array ends with a NULL func.
struct tracepoint_func {
	void *func;
	void *data;
	int prio;
};

// The static call of a tracepoint: the one probe to call when a single
// one is attached, else the iterator.
struct static_call_key {
	void *func;
};

struct tracepoint {
	const char *name;
	struct static_key key;
	struct static_call_key *static_call_key;
	void *static_call_tramp;
	void *iterator;
	int (*regfunc)(void);
	void (*unregfunc)(void);
	struct tracepoint_func *funcs;
};

// A live module's tracepoints, as tracing code learns of them.
struct tp_module {
	struct list_head list;
	struct module *mod;
};

#define TRACEPOINT_DEFAULT_PRIO 10

#define DECLARE_TRACE_EVENT(name, proto, args)                           \
	extern "C" struct tracepoint __tracepoint_##name;                \
	extern "C" void __traceiter_##name proto;                        \
	static __always_inline void trace_##name proto                   \
	{                                                                \
		if (arch_static_branch(&__tracepoint_##name.key, false)) \
			__traceiter_##name args;                         \
	}

// The same test and call with the event's key read by a load instead of a
// patched branch: each patched site takes an entry in the jump table, which
// is initialised data, so sites off the hot paths use these.
#define trace_event_listened(name) (atomic_read(&__tracepoint_##name.key.enabled) > 0)
#define trace_event_unpatched(name, ...)                  \
	do {                                              \
		if (unlikely(trace_event_listened(name))) \
			__traceiter_##name(__VA_ARGS__);  \
	} while (0)

#ifdef MODULE
#define DEFINE_TRACEPOINT_FN(tp, reg, unreg)                                                                      \
	extern "C" {                                                                                              \
	constinit struct static_call_key __tp_call_##tp = {nullptr};                                              \
	constinit struct tracepoint __tracepoint_##tp = {                                                         \
		.name = #tp,                                                                                      \
		.key = STATIC_KEY_INIT_FALSE,                                                                     \
		.static_call_key = &__tp_call_##tp,                                                               \
		.static_call_tramp = nullptr,                                                                     \
		.iterator = reinterpret_cast<void *>(&__traceiter_##tp),                                          \
		.regfunc = reg,                                                                                   \
		.unregfunc = unreg,                                                                               \
		.funcs = nullptr,                                                                                 \
	};                                                                                                        \
	}                                                                                                         \
	[[gnu::used, gnu::section("__tracepoints_ptrs")]] static struct tracepoint *const __tracepoint_ptr_##tp = \
		&__tracepoint_##tp

#define DEFINE_TRACEPOINT(tp) DEFINE_TRACEPOINT_FN(tp, nullptr, nullptr)
#else
// In the kernel image a descriptor is zero (a disabled key) but for its
// name, call key and iterator, stored by the entry code: no initialised data.
#define __DEFINE_TRACEPOINT_BSS(tp)                                                                               \
	extern "C" {                                                                                              \
	constinit struct static_call_key __tp_call_##tp = {nullptr};                                              \
	struct tracepoint __tracepoint_##tp;                                                                      \
	}                                                                                                         \
	static_assert(JUMP_TYPE_FALSE == 0, "a zero key is disabled");                                            \
	BSS_INIT_FIELD(__tracepoint_##tp##_name, __tracepoint_##tp.name, #tp);                                    \
	BSS_INIT_FIELD(__tracepoint_##tp##_call, __tracepoint_##tp.static_call_key, &__tp_call_##tp);             \
	BSS_INIT_FIELD(__tracepoint_##tp##_iter, __tracepoint_##tp.iterator, &__traceiter_##tp);                  \
	[[gnu::used, gnu::section("__tracepoints_ptrs")]] static struct tracepoint *const __tracepoint_ptr_##tp = \
		&__tracepoint_##tp

#define DEFINE_TRACEPOINT(tp) __DEFINE_TRACEPOINT_BSS(tp)
#define DEFINE_TRACEPOINT_FN(tp, reg, unreg)                                     \
	__DEFINE_TRACEPOINT_BSS(tp);                                             \
	BSS_INIT_FIELD(__tracepoint_##tp##_reg, __tracepoint_##tp.regfunc, reg); \
	BSS_INIT_FIELD(__tracepoint_##tp##_unreg, __tracepoint_##tp.unregfunc, unreg)
#endif

// The iterator of an event whose probes take (data, args...).
#define DEFINE_TRACEPOINT_ITER(name, proto, args)                                                                      \
	extern "C" void __traceiter_##name proto                                                                       \
	{                                                                                                              \
		tracepoint_for_each_probe(&__tracepoint_##name,                                                        \
					  [&](void *f, void *d) { __tracepoint_call(f, d, __tracepoint_args args); }); \
	}

__BEGIN_DECLS
extern struct tracepoint *const __start___tracepoints_ptrs[], *const __stop___tracepoints_ptrs[];

// Attach with the default priority (10), or a given one; -EEXIST for a
// (probe, data) already attached, -EINVAL for no probe, -ENOMEM, or the
// event's regfunc error.
int tracepoint_probe_register(struct tracepoint *tp, void *probe, void *data);
int tracepoint_probe_register_prio(struct tracepoint *tp, void *probe, void *data, int prio);
// The same without the warning for a probe already attached.
int tracepoint_probe_register_prio_may_exist(struct tracepoint *tp, void *probe, void *data, int prio);
// Detach; -ENOENT when the event has no probes.  Never fails for lack of
// memory: the probe is then replaced by a stub in place.
int tracepoint_probe_unregister(struct tracepoint *tp, void *probe, void *data);
// Waits until no probe unregistered before the call still runs.
void tracepoint_synchronize_unregister(void);
void for_each_kernel_tracepoint(void (*fct)(struct tracepoint *tp, void *priv), void *priv);
// Told of live modules with tracepoints (MODULE_STATE_COMING, _GOING; data:
// their tp_module); on registration once for each module already there.
int register_tracepoint_module_notifier(struct notifier_block *nb);
int unregister_tracepoint_module_notifier(struct notifier_block *nb);
// A taint other than out-of-tree, staging or unsigned keeps a module's
// tracepoints unannounced.
bool trace_module_has_bad_taint(struct module *mod);
// The regfunc/unregfunc of the system-call events: every thread gets (or
// loses) the system-call tracepoint flag.
int syscall_regfunc(void);
void syscall_unregfunc(void);
// The probe that stands in for one that could not be removed.
void tp_stub_func(void);
// Postcore and device initcalls: freeing through RCU, module tracepoints.
int release_early_probes(void);
int init_tracepoints(void);
__END_DECLS

// Runs fn(probe, data) for each attached probe, in order.
template <typename Fn>
static inline void tracepoint_for_each_probe(struct tracepoint *tp, Fn fn)
{
	struct tracepoint_func *it = READ_ONCE(tp->funcs);
	barrier();
	if (it)
		for (; it->func; it++)
			fn(it->func, it->data);
}

#define __tracepoint_args(...) __VA_ARGS__

template <typename... Args>
static inline void __tracepoint_call(void *f, void *data, Args... args)
{
	reinterpret_cast<void (*)(void *, Args...)>(f)(data, args...);
}
