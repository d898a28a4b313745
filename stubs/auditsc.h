// The audit-context stand-in's test hooks (see auditsc.cpp).
#pragma once

#include <ovrin/compiler.h>

struct stub_auditsc_record {
	bool context_active; // the current task has an audit context
	int fcaps_records;   // exec capability changes recorded
	int fcaps_error;     // what recording one answers
	int excluded_type;   // a record type the exclude list drops (0: none)
	int kern_module_records; // module names recorded
	int mq_records;          // message-queue call arguments recorded
};

__BEGIN_DECLS
extern struct stub_auditsc_record stub_auditsc;
__END_DECLS
