// One probe attached to a trace point for a scope, without the registry:
// the case bodies run as the idle task, where the registry's grace periods
// (waited for when an event is attached again soon after it was detached)
// cannot pass.  While installed, the event's key is on and its iterator
// calls probe(data, args...).
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/jump_label.h>
#include <ovrin/tracepoint.h>

class tp_install {
public:
	tp_install(struct tracepoint &tp, void *probe, void *data = nullptr)
	    : tp_(tp), funcs_{{probe, data, TRACEPOINT_DEFAULT_PRIO}, {}}
	{
		WRITE_ONCE(tp_.funcs, funcs_);
		static_key_enable(&tp_.key);
	}
	~tp_install()
	{
		static_key_disable(&tp_.key);
		WRITE_ONCE(tp_.funcs, nullptr);
	}
	tp_install(const tp_install &) = delete;
	tp_install &operator=(const tp_install &) = delete;

private:
	struct tracepoint &tp_;
	struct tracepoint_func funcs_[2];
};
