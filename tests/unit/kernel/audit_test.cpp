// Audit records: text forms (quoted, hexadecimal for untrusted text), the
// growth of a record, the backlog limit for producers that may and may not
// sleep, the rate limit, the boot options, what kauditd does with records
// while no daemon listens, and the security decision records.
#include "../image/image.h"
#include "ovtest.h"
#include "time/pass_time.h"

#include <ovrin/af_unix.h>
#include <ovrin/audit.h>
#include <ovrin/byteorder.h>
#include <ovrin/fs_struct.h>
#include <ovrin/errno.h>
#include <ovrin/kthread.h>
#include <ovrin/qfx_audit.h>
#include <ovrin/sched.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>

#include "audit_fixture.h"

using namespace audittest;

OVTEST(audit, untrusted_text_is_quoted_or_hexadecimal)
{
	audit_scene scene;
	static const struct {
		const char *in;
		size_t len;
		const char *out;
	} cases[] = {
		{"abc", 3, "\"abc\""}, {"a b", 3, "612062"}, {"a\"b", 3, "612262"},   {"tab\t", 4, "74616209"},
		{"\x7e", 1, "\"~\""},  {"\x7f", 1, "7F"},    {"\xc3\xa9", 2, "C3A9"}, {"", 0, "\"\""},
	};
	for (const auto &c : cases) {
		struct audit_buffer *ab = audit_log_start(nullptr, GFP_KERNEL, 1100);
		ASSERT_TRUE(ab != nullptr);
		audit_log_n_untrustedstring(ab, c.in, c.len);
		EXPECT_STREQ(body(audit_buffer_text(ab)), c.out);
		audit_log_end(ab);
	}
	// Every append ignores a missing record.
	audit_log_format(nullptr, "x");
	audit_log_untrustedstring(nullptr, "x");
	audit_log_end(nullptr);
}

OVTEST(audit, a_queued_record_has_its_header_and_text_length)
{
	audit_scene scene;
	audit_log(nullptr, GFP_KERNEL, 1100, "op=%s res=%d", "test", 1);
	struct audit_msg *m = audit_queue_take();
	ASSERT_TRUE(m != nullptr);
	const char *text = audit_msg_text(m);
	EXPECT_EQ(audit_msg_type(m), 1100);
	EXPECT_TRUE(!strncmp(text, "audit(", 6));
	EXPECT_STREQ(body(text), "op=test res=1");
	EXPECT_EQ(audit_msg_nlmsg_len(m), u32(strlen(text)));
	audit_msg_free(m);
	// Serial numbers follow each other.
	unsigned int a = audit_serial(), b = audit_serial();
	EXPECT_EQ(b, a + 1);
}

OVTEST(audit, records_grow_to_hold_long_text)
{
	audit_scene scene;
	struct audit_buffer *ab = audit_log_start(nullptr, GFP_KERNEL, 1100);
	ASSERT_TRUE(ab != nullptr);
	size_t room = audit_buffer_room(ab);
	// Leave 100 bytes of room, then 600 bytes of hexadecimal need 1200.
	static char fill[1024];
	memset(fill, 'x', room - 100);
	fill[room - 100] = 0;
	audit_log_format(ab, "%s", fill);
	EXPECT_EQ(audit_buffer_room(ab), 100u);
	static unsigned char bytes[600];
	memset(bytes, 0xab, sizeof(bytes));
	audit_log_n_hex(ab, bytes, sizeof(bytes));
	EXPECT_EQ(audit_buffer_room(ab), 100u + 2048u - 1200u);
	const char *text = audit_buffer_text(ab);
	EXPECT_EQ(strlen(body(text)), room - 100 + 1200);
	EXPECT_TRUE(!strcmp(text + strlen(text) - 4, "ABAB"));
	// Formatted text longer than the room is complete too.
	static char big[3000];
	memset(big, 'y', sizeof(big) - 1);
	audit_log_format(ab, " %s", big);
	text = audit_buffer_text(ab);
	EXPECT_EQ(strlen(body(text)), room - 100 + 1200 + 3000);
	audit_log_end(ab);
}

// A new record's text and its room are the record's own text area less
// the terminating zero.  Through each kind of append, a text that fills
// the room exactly stays in the record, zero included; one byte more
// moves the text out of the record, whole, and neither writes the byte
// past the record's text area (where the next record object, or its
// slab's free pointer, lies).
OVTEST(audit, a_text_that_fills_the_room_stays_and_one_more_byte_moves_out)
{
	audit_scene scene;
	static char chars[AUDIT_BUFSIZ + 1];
	memset(chars, 'x', sizeof chars);
	static const struct {
		const char *name;
		size_t overhead; // bytes the append adds around the text
		void (*append)(struct audit_buffer *ab, const char *s, size_t n);
	} appends[] = {
		{"formatted", 0,
		 [](struct audit_buffer *ab, const char *s, size_t n) { audit_log_format(ab, "%.*s", int(n), s); }},
		{"literal", 0, [](struct audit_buffer *ab, const char *s, size_t n) { audit_log_text(ab, s, n); }},
		{"quoted", 2, [](struct audit_buffer *ab, const char *s, size_t n) { audit_log_n_string(ab, s, n); }},
	};
	for (const auto &a : appends) {
		for (size_t more = 0; more < 2; more++) {
			char row[32];
			snprintf(row, sizeof row, "%s, room + %zu", a.name, more);
			t->context = row;
			struct audit_buffer *ab = audit_log_start(nullptr, GFP_KERNEL, 1100);
			ASSERT_TRUE(ab != nullptr);
			const char *own = audit_buffer_text(ab);
			size_t header = strlen(own), room = audit_buffer_room(ab);
			EXPECT_EQ(header + room, size_t(AUDIT_BUFSIZ - 1));
			// The byte past the buffer stays as it was: a mark there,
			// unless the simulator's memory checks watch it themselves
			// (then the mark is an access past the record).
			bool mark = !unit_sim_checks_memory();
			char *past = const_cast<char *>(own) + AUDIT_BUFSIZ;
			char kept = mark ? *past : 0;
			if (mark)
				*past = 0x5a;
			a.append(ab, chars, room + more - a.overhead);
			const char *text = audit_buffer_text(ab);
			EXPECT_EQ(text == own, !more);
			EXPECT_EQ(strlen(text), header + room + more);
			EXPECT_EQ(audit_buffer_room(ab) == 0, !more);
			if (mark) {
				EXPECT_EQ(*past, char(0x5a));
				*past = kept;
			}
			audit_log_end(ab);
		}
	}
	t->context = nullptr;
}

OVTEST(audit, backlog_limit_for_a_producer_that_cannot_sleep)
{
	audit_scene scene;
	audit_failure = AUDIT_FAIL_SILENT;
	audit_backlog_limit = 64;
	for (int i = 0; i < 64; i++)
		audit_log(nullptr, GFP_KERNEL, 1100, "n=%d", i);
	EXPECT_EQ(audit_queue_len(), 64u);
	int lost = atomic_read(&audit_lost);
	// 64 queued: one more may come.
	struct audit_buffer *ab = audit_log_start(nullptr, GFP_ATOMIC, 1100);
	EXPECT_TRUE(ab != nullptr);
	audit_log_end(ab);
	EXPECT_EQ(audit_queue_len(), 65u);
	// 65 queued: over the limit, lost.
	EXPECT_TRUE(audit_log_start(nullptr, GFP_ATOMIC, 1100) == nullptr);
	EXPECT_EQ(atomic_read(&audit_lost), lost + 1);
	// The control path never waits on the backlog it would have to clear.
	audit_ctl_lock();
	ab = audit_log_start(nullptr, GFP_ATOMIC, 1305);
	audit_ctl_unlock();
	EXPECT_TRUE(ab != nullptr);
	audit_log_end(ab);
	// No limit, no backlog.
	audit_backlog_limit = 0;
	ab = audit_log_start(nullptr, GFP_ATOMIC, 1100);
	EXPECT_TRUE(ab != nullptr);
	audit_log_end(ab);
}

namespace {
struct audit_buffer *producer_got;
bool producer_done;
int producer(void *)
{
	producer_got = audit_log_start(nullptr, GFP_KERNEL, 1100);
	producer_done = true;
	return 0;
}
} // namespace

OVTEST(audit, a_producer_that_may_sleep_waits_the_wait_time_in_total)
{
	audit_scene scene;
	audit_failure = AUDIT_FAIL_SILENT;
	audit_backlog_limit = 1;
	audit_log(nullptr, GFP_KERNEL, 1100, "a");
	audit_log(nullptr, GFP_KERNEL, 1100, "b");
	u32 slept = audit_backlog_wait_time_actual;
	producer_done = false;
	producer_got = nullptr;
	struct task_struct *thread = kthread_run(producer, nullptr, "producer");
	ASSERT_TRUE(!IS_ERR(thread));
	for (int i = 0; i < 4; i++)
		schedule();
	EXPECT_FALSE(producer_done);
	time_test::pass_jiffies(10000);
	schedule();
	EXPECT_FALSE(producer_done);
	// The timer wheel may round a long sleep up a little.
	time_test::pass_jiffies(6000);
	schedule();
	EXPECT_TRUE(producer_done);
	EXPECT_TRUE(producer_got == nullptr);
	EXPECT_EQ(audit_backlog_wait_time_actual - slept, 15000u);
}

namespace {
bool penalty_paid;
int pay_penalty(void *)
{
	audit_backlog_penalty();
	penalty_paid = true;
	return 0;
}

// Whether a sender's penalty returned before any time passed; it has
// returned either way when this does.
bool penalty_returns_at_once()
{
	penalty_paid = false;
	struct task_struct *thread = kthread_run(pay_penalty, nullptr, "penalty");
	if (IS_ERR(thread))
		return false;
	for (int i = 0; i < 4; i++)
		schedule();
	bool at_once = penalty_paid;
	time_test::pass_jiffies(200);
	schedule();
	return at_once;
}
} // namespace

// A netlink sender waits for the daemon once the backlog is past its
// limit, not when it only reaches it.
OVTEST(audit, a_sender_waits_only_past_the_backlog_limit)
{
	audit_scene scene;
	audit_failure = AUDIT_FAIL_SILENT;
	audit_backlog_limit = 2;
	audit_backlog_wait_time = 100;
	audit_log(nullptr, GFP_KERNEL, 1100, "a");
	audit_log(nullptr, GFP_KERNEL, 1100, "b");
	EXPECT_TRUE(penalty_returns_at_once());
	EXPECT_TRUE(penalty_paid);
	audit_log(nullptr, GFP_KERNEL, 1100, "c");
	EXPECT_FALSE(penalty_returns_at_once());
	EXPECT_TRUE(penalty_paid);
}

OVTEST(audit, rate_limit_counts_records_per_second)
{
	audit_scene scene;
	audit_failure = AUDIT_FAIL_SILENT;
	audit_rate_limit = 3;
	audit_rate_window_reset();
	static const struct {
		unsigned long pass_ticks;
		bool queued;
	} steps[] = {
		{0, true}, {0, true}, {0, false}, {250, false}, {1, true}, {0, true}, {0, true}, {0, false},
	};
	int lost = atomic_read(&audit_lost);
	int expected_lost = lost;
	for (const auto &s : steps) {
		time_test::pass_jiffies(s.pass_ticks);
		u32 before = audit_queue_len();
		audit_log(nullptr, GFP_KERNEL, 1100, "r");
		EXPECT_EQ(audit_queue_len(), before + (s.queued ? 1 : 0));
		if (!s.queued)
			expected_lost++;
	}
	EXPECT_EQ(atomic_read(&audit_lost), expected_lost);
}

OVTEST(audit, boot_options)
{
	audit_scene scene;
	ovtest_capture_start();
	char v1[] = "0x100";
	audit_backlog_limit_set(v1);
	EXPECT_EQ(audit_backlog_limit, 256u);
	EXPECT_LOGGED("audit: audit_backlog_limit: 256");
	char v2[] = "x";
	audit_backlog_limit_set(v2);
	EXPECT_EQ(audit_backlog_limit, 256u);
	EXPECT_LOGGED("using default of 256, unable to parse x");
}

OVTEST(audit, without_a_daemon_records_are_printed_and_held_when_auditing_is_on)
{
	audit_scene scene;
	audit_backlog_limit = 2;
	audit_failure = AUDIT_FAIL_PRINTK;
	// A fresh console rate window for the lines looked for.
	time_test::pass_jiffies(5 * HZ + 1);
	ovtest_capture_start();
	audit_default = 0;
	audit_log(nullptr, GFP_KERNEL, 1100, "first");
	audit_log(nullptr, GFP_KERNEL, AUDIT_REC_END_OF_EVENT, "marker");
	kauditd_pass();
	EXPECT_EQ(audit_queue_len(), 0u);
	EXPECT_EQ(audit_hold_queue_len(), 0u);
	EXPECT_TRUE(ovtest_captured_contains("audit: type=1100 audit("));
	EXPECT_TRUE(ovtest_captured_contains("): first"));
	EXPECT_FALSE(ovtest_captured_contains("type=1320"));

	// On by default: kept for a daemon, up to the backlog limit.
	audit_default = 1;
	int lost = atomic_read(&audit_lost);
	for (int i = 0; i < 3; i++)
		audit_log(nullptr, GFP_KERNEL, 1100, "held %d", i);
	kauditd_pass();
	EXPECT_EQ(audit_hold_queue_len(), 2u);
	EXPECT_EQ(atomic_read(&audit_lost), lost + 1);
	EXPECT_LOGGED("audit: kauditd hold queue overflow");
}

OVTEST(audit, lost_records_follow_the_failure_mode)
{
	audit_scene scene;
	static const struct {
		u32 mode;
		bool printed;
	} cases[] = {{AUDIT_FAIL_SILENT, false}, {AUDIT_FAIL_PRINTK, true}};
	time_test::pass_jiffies(5 * HZ + 1);
	for (const auto &c : cases) {
		audit_failure = c.mode;
		ovtest_capture_start();
		audit_panic("test loss");
		EXPECT_EQ(ovtest_captured_contains("audit: test loss"), c.printed);
	}
}

OVTEST(audit, an_excluded_type_makes_no_record)
{
	audit_scene scene;
	struct audit_rule_data r = {};
	r.flags = AUDIT_FILTER_TYPE;
	r.action = AUDIT_ALWAYS;
	r.field_count = 1;
	r.fields[0] = 12;
	r.values[0] = 1100;
	r.fieldflags[0] = AUDIT_EQUAL;
	ASSERT_EQ(audit_rule_change(AUDIT_REQ_ADD_RULE, 0, &r, sizeof r), 0);
	EXPECT_TRUE(audit_log_start(nullptr, GFP_KERNEL, 1100) == nullptr);
	struct audit_buffer *ab = audit_log_start(nullptr, GFP_KERNEL, 1101);
	EXPECT_TRUE(ab != nullptr);
	audit_log_end(ab);
	ASSERT_EQ(audit_rule_change(AUDIT_REQ_DEL_RULE, 0, &r, sizeof r), 0);
	// Once the rule is gone the type is recorded again.
	ab = audit_log_start(nullptr, GFP_KERNEL, 1100);
	EXPECT_TRUE(ab != nullptr);
	audit_log_end(ab);
	// Nothing before start-up.
	audit_initialized = 0;
	EXPECT_TRUE(audit_log_start(nullptr, GFP_KERNEL, 1101) == nullptr);
}

OVTEST(audit, security_decision_records)
{
	audit_scene scene;
	char comm[16];
	__get_task_comm(comm, sizeof(comm), current);
	char task[48];
	snprintf(task, sizeof(task), "pid=%d comm=\"%s\"", current->tgid, comm);
	static struct task_struct other;
	other.tgid = 42;
	strscpy(other.comm, "other one", sizeof(other.comm));
	// The prefixes in the fabric's byte order, the first byte first.
	static const u8 link_local[8] = {0xfe, 0x80}, site[8] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 1};
	static struct qfx_ibpkey_audit pkey = {.pkey = 0x8001}, site_pkey = {.pkey = 0x7fff};
	memcpy(&pkey.subnet_prefix, link_local, 8);
	memcpy(&site_pkey.subnet_prefix, site, 8);
	static struct qfx_ibendport_audit port = {.dev_name = "mlx0", .port = 2};
	struct {
		struct common_audit_data a;
		const char *tail;
	} cases[] = {
		{{.type = QFX_AUDIT_DATA_CAP, .u = {.cap = 21}}, " capability=21 "},
		{{.type = QFX_AUDIT_DATA_NONE, .u = {}}, ""},
		{{.type = QFX_AUDIT_DATA_IPC, .u = {.ipc_id = 7}}, " key=7 "},
		{{.type = QFX_AUDIT_DATA_TASK, .u = {.tsk = &other}}, " opid=42 ocomm=6F74686572206F6E65"},
		{{.type = QFX_AUDIT_DATA_KMOD, .u = {.kmod_name = "fs-ext4"}}, " kmod=\"fs-ext4\""},
		{{.type = QFX_AUDIT_DATA_LOCKDOWN, .u = {.reason = LOCKDOWN_DEBUGFS}},
		 " lockdown_reason=\"debugfs access\""},
		{{.type = QFX_AUDIT_DATA_IBPKEY, .u = {.ibpkey = &pkey}}, " pkey=0x8001 subnet_prefix=fe80::"},
		{{.type = QFX_AUDIT_DATA_IBPKEY, .u = {.ibpkey = &site_pkey}},
		 " pkey=0x7fff subnet_prefix=2001:db8:0:1::"},
		{{.type = QFX_AUDIT_DATA_IBENDPORT, .u = {.ibendport = &port}}, " device=mlx0 port_num=2"},
	};
	for (auto &c : cases) {
		common_qfx_audit(&c.a, nullptr, nullptr);
		struct audit_msg *m = audit_queue_take();
		ASSERT_TRUE(m != nullptr);
		EXPECT_EQ(audit_msg_type(m), 1400);
		char want[128];
		snprintf(want, sizeof(want), " %s%s", task, c.tail);
		EXPECT_STREQ(body(audit_msg_text(m)), want);
		audit_msg_free(m);
	}
	// The module's own fields come first and last.
	struct common_audit_data cap = {.type = QFX_AUDIT_DATA_CAP, .u = {.cap = 1}};
	common_qfx_audit(
		&cap, [](struct audit_buffer *ab, void *) { audit_log_format(ab, "apparmor=\"DENIED\""); },
		[](struct audit_buffer *ab, void *) { audit_log_format(ab, "capname=\"dac_override\""); });
	struct audit_msg *m = audit_queue_take();
	ASSERT_TRUE(m != nullptr);
	char want[128];
	snprintf(want, sizeof(want), "apparmor=\"DENIED\" %s capability=1 capname=\"dac_override\"", task);
	EXPECT_STREQ(body(audit_msg_text(m)), want);
	audit_msg_free(m);
	common_qfx_audit(nullptr, nullptr, nullptr);
	EXPECT_EQ(audit_queue_len(), 0u);
}

// Network objects: a UNIX socket's name (its path, an abstract name as
// text or, when it starts with a NUL, in hexadecimal; nothing when
// unbound) and a packet's IPv4 addresses and ports.
OVTEST(audit, network_records)
{
	audit_scene scene;
	char comm[16];
	__get_task_comm(comm, sizeof(comm), current);
	char task[48];
	snprintf(task, sizeof(task), "pid=%d comm=\"%s\"", current->tgid, comm);
	// Sockets with only what the record reads.
	alignas(struct unix_address) static char hex_buf[sizeof(struct unix_address) + sizeof(struct sockaddr_un)];
	alignas(struct unix_address) static char text_buf[sizeof(struct unix_address) + sizeof(struct sockaddr_un)];
	auto *hex_name = reinterpret_cast<struct unix_address *>(hex_buf);
	auto *text_name = reinterpret_cast<struct unix_address *>(text_buf);
	hex_name->len = 2 + 3;
	hex_name->name->sun_family = AF_UNIX;
	memcpy(hex_name->name->sun_path, "\0ab", 3);
	text_name->len = 2 + 3;
	text_name->name->sun_family = AF_UNIX;
	memcpy(text_name->name->sun_path, "log", 3);
	static struct unix_sock unbound, hexed, texted, pathed;
	unbound.sk.sk_family = hexed.sk.sk_family = texted.sk.sk_family = pathed.sk.sk_family = AF_UNIX;
	hexed.addr = hex_name;
	texted.addr = text_name;
	pathed.addr = text_name;
	pathed.path = current->fs->root;
	static struct qfx_network_audit nets[5];
	nets[0].sk = &unbound.sk;
	nets[1].sk = &hexed.sk;
	nets[2].sk = &texted.sk;
	nets[3].sk = &pathed.sk;
	nets[4].family = AF_INET;
	nets[4].fam.v4.saddr = htonl(0x0a000001);
	nets[4].sport = htons(4660);
	nets[4].fam.v4.daddr = htonl(0x0a000002);
	const char *tails[] = {"", " path=006162", " path=\"log\"", " path=\"/\"",
			       " saddr=10.0.0.1 src=4660 daddr=10.0.0.2"};
	for (int i = 0; i < 5; i++) {
		struct common_audit_data a = {.type = QFX_AUDIT_DATA_NET, .u = {.net = &nets[i]}};
		common_qfx_audit(&a, nullptr, nullptr);
		struct audit_msg *m = audit_queue_take();
		ASSERT_TRUE(m != nullptr);
		char want[128];
		snprintf(want, sizeof(want), " %s%s", task, tails[i]);
		EXPECT_STREQ(body(audit_msg_text(m)), want);
		audit_msg_free(m);
	}
}
