// Records a system call makes on its way (a security module's decision,
// a login, a BPF program's load) belong to the call: they carry its stamp,
// and a call that made one is written with its SYSCALL record under the
// same stamp.  A record outside any call stands alone.
#include "audit_fixture.h"

#include <ovrin/bpf.h>
#include <ovrin/qfx_audit.h>
#include <ovrin/sched.h>
#include <ovrin/string.h>

using namespace audittest;

namespace {

void security_record()
{
	struct common_audit_data a = {.type = QFX_AUDIT_DATA_CAP, .u = {.cap = 1}};
	common_qfx_audit(&a, nullptr, nullptr);
}

void login_record()
{
	u32 loginuid = current->loginuid;
	unsigned int sessionid = current->sessionid;
	audit_set_loginuid(1000);
	current->loginuid = loginuid;
	current->sessionid = sessionid;
}

struct bpf_prog_aux test_aux = {};
struct bpf_prog test_prog = {};

void bpf_load_record()
{
	test_aux.id = 77;
	test_prog.aux = &test_aux;
	bpf_audit_prog(&test_prog, BPF_AUDIT_LOAD);
}

// The stamp "audit(S.MS:N)" of a record's text.
void stamp_of(const char *text, char *out, size_t size)
{
	const char *end = strstr(text, "): ");
	size_t len = end ? size_t(end - text) + 1 : 0;
	if (len >= size)
		len = size - 1;
	memcpy(out, text, len);
	out[len] = 0;
}

// Takes every queued record: the stamps of the first of type and of the
// first SYSCALL record (empty when none).
void stamps(int type, char *own, char *call, size_t size)
{
	own[0] = call[0] = 0;
	while (struct audit_msg *m = audit_queue_take()) {
		if (audit_msg_type(m) == type && !own[0])
			stamp_of(audit_msg_text(m), own, size);
		else if (audit_msg_type(m) == AUDIT_REC_SYSCALL && !call[0])
			stamp_of(audit_msg_text(m), call, size);
		audit_msg_free(m);
	}
}

} // namespace

OVTEST(audit_call_records, share_the_stamp_of_the_call_they_come_in)
{
	const struct {
		const char *what;
		int type;
		void (*make)();
	} rows[] = {
		{"security module record", AUDIT_REC_QFX, security_record},
		{"login record", AUDIT_REC_LOGIN, login_record},
		{"BPF load record", AUDIT_REC_BPF, bpf_load_record},
	};
	audit_scene scene;
	char own[48], call_stamp[48];
	for (const auto &row : rows) {
		t->context = row.what;
		{
			audit_call call(20);
			row.make();
			call.exit(0);
		}
		stamps(row.type, own, call_stamp, sizeof own);
		EXPECT_TRUE(own[0] != 0);
		EXPECT_TRUE(call_stamp[0] != 0);
		EXPECT_STREQ(own, call_stamp);
		// Outside a call: the record alone, with a stamp of its own.
		audit_enabled = AUDIT_ON;
		row.make();
		stamps(row.type, own, call_stamp, sizeof own);
		EXPECT_TRUE(own[0] != 0);
		EXPECT_STREQ(call_stamp, "");
	}
}

OVTEST(audit_call_records, a_bpf_unload_stands_alone_even_inside_a_call)
{
	audit_scene scene;
	char own[48], call_stamp[48];
	test_aux.id = 78;
	test_prog.aux = &test_aux;
	{
		audit_call call(20);
		bpf_audit_prog(&test_prog, BPF_AUDIT_UNLOAD);
		call.exit(0);
	}
	stamps(AUDIT_REC_BPF, own, call_stamp, sizeof own);
	EXPECT_TRUE(own[0] != 0);
	EXPECT_STREQ(call_stamp, "");
}
