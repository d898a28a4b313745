// What the audit tests share: audit set up as start-up leaves it but
// without kauditd (records stay queued for the test to read), the queued
// records taken by type, and a system call of the current task audited as
// the entry path audits one.
#pragma once

#include "ovtest.h"

#include <ovrin/audit.h>
#include <ovrin/sched.h>
#include <ovrin/string.h>

#include "kernel/audit_internal.h"
#include "kernel/auditsc_internal.h"

namespace audittest {

// The settings and the queue are put back at the end.
struct audit_scene {
	int initialized = audit_initialized;
	u32 backlog = audit_backlog_limit, rate = audit_rate_limit, failure = audit_failure, dflt = audit_default;
	u32 wait = audit_backlog_wait_time, enabled = audit_enabled;
	bool ever = audit_ever_enabled;

	audit_scene()
	{
		audit_records_init();
		audit_classes_init();
		audit_initialized = 1;
		drain();
	}
	~audit_scene()
	{
		drain();
		audit_hold_queue_purge();
		audit_initialized = initialized;
		audit_backlog_limit = backlog;
		audit_rate_limit = rate;
		audit_failure = failure;
		audit_default = dflt;
		audit_backlog_wait_time = wait;
		audit_enabled = enabled;
		audit_ever_enabled = ever;
	}
	static void drain()
	{
		while (struct audit_msg *m = audit_queue_take())
			audit_msg_free(m);
	}
};

// The text after a record's header.
inline const char *body(const char *text)
{
	const char *p = strstr(text, "): ");
	return p ? p + 3 : text;
}

// Takes every queued record; counts those of type (all when 0) and keeps
// the body of the last one in text.
inline int take_records(int type, char *text = nullptr, size_t size = 0)
{
	int n = 0;
	while (struct audit_msg *m = audit_queue_take()) {
		if (!type || audit_msg_type(m) == type) {
			n++;
			if (text)
				strscpy(text, body(audit_msg_text(m)), size);
		}
		audit_msg_free(m);
	}
	return n;
}

// The current task inside an audited call: auditing on, a context made as
// fork makes one, the call entered as the entry path enters it.  Kinds:
// DUMMY (no rule exists), BUILD (rules exist; the call is recorded only
// if a rule or a record asks), RECORD (a task rule made the task's every
// call recorded).  The call ends, and the context goes, at the end.
enum call_kind { DUMMY, BUILD, RECORD };

struct audit_call {
	struct audit_context *saved = current->audit_context;
	int rules = audit_n_rules;
	bool ended = false;

	explicit audit_call(int nr = 20, call_kind kind = BUILD, unsigned long a0 = 0, unsigned long a1 = 0)
	{
		audit_enabled = AUDIT_ON;
		audit_ever_enabled = true;
		current->audit_context = nullptr;
		audit_alloc(current);
		if (kind != DUMMY)
			audit_n_rules++;
		if (kind == RECORD) {
			ctx()->state = AUDIT_RECORD_CONTEXT;
			ctx()->prio = ~0ULL;
		}
		__audit_syscall_entry(nr, a0, a1, 0, 0);
	}
	// Ends the call with a result.
	void exit(long ret)
	{
		if (!ended)
			__audit_syscall_exit(!(ret >= -4095 && ret <= -1), ret);
		ended = true;
	}
	~audit_call()
	{
		exit(0);
		__audit_free(current);
		current->audit_context = saved;
		audit_n_rules = rules;
	}
	struct audit_context *ctx() const { return current->audit_context; }
};

} // namespace audittest
