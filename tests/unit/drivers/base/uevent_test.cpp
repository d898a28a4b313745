// Uevents: the environment's order and limits, numbering, the unbind
// event's missing MODALIAS, and events written to a "uevent" file.
#include "dm_fixture.h"

#include <ovrin/errno.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>

namespace {

// How many variables the kset adds, and what.
struct kset_vars {
	int extra;
	bool modalias;
	bool filtered;
} vars;

int fill(struct kobject *, struct kobj_uevent_env *env)
{
	if (vars.modalias) {
		add_uevent_var(env, "MODALIAS=first");
		add_uevent_var(env, "KEPT=1");
		add_uevent_var(env, "MODALIAS=second");
		return 0;
	}
	for (int i = 0; i < vars.extra; i++) {
		int r = add_uevent_var(env, "V%d=%d", i, i);
		if (r)
			return r;
	}
	add_uevent_var(env, "FROM_KSET=1");
	return 0;
}

int filter(struct kobject *)
{
	return !vars.filtered;
}

constinit const struct kset_uevent_ops ops = {.filter = filter, .uevent = fill};

// An object in a kset with those operations: /uevt/obj.
struct kobject *object()
{
	static struct kset *set;
	static struct kobject *obj;
	if (!obj) {
		set = kset_create_and_add("uevt", &ops, nullptr);
		obj = kobject_create();
		obj->kset = set;
		if (kobject_add(obj, nullptr, "obj"))
			return nullptr;
	}
	vars = {};
	uevent_log_clear();
	return obj;
}

u64 seqnum_of(int event)
{
	const char *v = uevent_log_var(event, "SEQNUM");
	unsigned long long n = 0;
	while (v && *v >= '0' && *v <= '9')
		n = n * 10 + unsigned(*v++ - '0');
	return n;
}

} // namespace

OVTEST(uevent, variables_come_in_order_with_consecutive_numbers)
{
	struct kobject *obj = object();
	ASSERT_TRUE(obj);
	char x[] = "X=1", y[] = "Y=two";
	char *ext[] = {x, y, nullptr};
	ASSERT_EQ(kobject_uevent_env(obj, KOBJ_CHANGE, ext), 0);
	ASSERT_EQ(kobject_uevent(obj, KOBJ_ONLINE), 0);
	ASSERT_EQ(uevent_log_count(), 2);

	u64 first = seqnum_of(0);
	EXPECT_EQ(seqnum_of(1), first + 1);
	EXPECT_EQ(first, uevent_seqnum - 1);
	char want[256];
	int n = snprintf(want, sizeof want,
			 "change@/uevt/obj%cACTION=change%cDEVPATH=/uevt/obj%cSUBSYSTEM=uevt%cX=1%cY=two%cFROM_KSET=1%c"
			 "SEQNUM=%llu%c",
			 0, 0, 0, 0, 0, 0, 0, (unsigned long long)first, 0);
	int len = -1;
	const char *msg = uevent_log_msg(0, &len);
	ASSERT_EQ(len, n);
	EXPECT_EQ(memcmp(msg, want, size_t(n)), 0);

	// A filtered event is dropped quietly and takes no number.
	vars.filtered = true;
	EXPECT_EQ(kobject_uevent(obj, KOBJ_CHANGE), 0);
	EXPECT_EQ(uevent_log_count(), 2);
	EXPECT_EQ(uevent_seqnum, first + 1);
}

OVTEST(uevent, limits_refuse_the_event_and_may_use_up_a_number)
{
	struct kobject *obj = object();
	ASSERT_TRUE(obj);
	// ACTION, DEVPATH, SUBSYSTEM, the kset's extra ones and FROM_KSET, then
	// SEQNUM: 59 extra make 64 variables, 60 make SEQNUM the 65th, 62 make
	// the kset's own addition fail first.
	struct row {
		int extra;
		int result;
		bool number_used;
	} rows[] = {{59, 0, true}, {60, -ENOMEM, true}, {62, -ENOMEM, false}};
	for (const row &r : rows) {
		obj = object();
		vars.extra = r.extra;
		u64 before = uevent_seqnum;
		ovtest_capture_start();
		EXPECT_EQ(kobject_uevent(obj, KOBJ_CHANGE), r.result);
		ovtest_capture_stop();
		EXPECT_EQ(uevent_log_count(), r.result ? 0 : 1);
		EXPECT_EQ(uevent_seqnum, before + (r.number_used ? 1 : 0));
		if (r.result)
			EXPECT_LOGGED("add_uevent_var: too many keys");
	}

	// Text beyond 2048 bytes.
	obj = object();
	static char big[2100];
	memset(big, 'a', sizeof big - 1);
	memcpy(big, "BIG=", 4);
	char *ext[] = {big, nullptr};
	ovtest_capture_start();
	EXPECT_EQ(kobject_uevent_env(obj, KOBJ_CHANGE, ext), -ENOMEM);
	ovtest_capture_stop();
	EXPECT_LOGGED("add_uevent_var: buffer size too small");
	EXPECT_EQ(uevent_log_count(), 0);
}

OVTEST(uevent, unbind_carries_no_modalias)
{
	struct kobject *obj = object();
	ASSERT_TRUE(obj);
	vars.modalias = true;
	ASSERT_EQ(kobject_uevent(obj, KOBJ_UNBIND), 0);
	vars.modalias = true;
	ASSERT_EQ(kobject_uevent(obj, KOBJ_BIND), 0);
	ASSERT_EQ(uevent_log_count(), 2);
	EXPECT_TRUE(uevent_log_var(0, "MODALIAS") == nullptr);
	EXPECT_STREQ(uevent_log_var(0, "KEPT"), "1");
	EXPECT_TRUE(uevent_log_var(0, "SEQNUM") != nullptr);
	EXPECT_STREQ(uevent_log_var(1, "MODALIAS"), "first");

	// The text closed up behind the removed ones: the message ends with
	// SEQNUM right after KEPT.
	int len = -1;
	const char *msg = uevent_log_msg(0, &len);
	const char *last = msg + len - 1;
	while (last > msg && last[-1])
		last--;
	EXPECT_EQ(strncmp(last, "SEQNUM=", 7), 0);
	EXPECT_STREQ(last - 7, "KEPT=1");
}

OVTEST(uevent, synthetic_events_from_written_text)
{
	static const char uuid[] = "01234567-89ab-cdef-0123-456789abcdef";
	struct row {
		const char *text;
		int result;
		int action;
		const char *synth_uuid;
		const char *arg_a;
		const char *arg_b;
	} rows[] = {
		{"add", 0, KOBJ_ADD, "0", nullptr, nullptr},
		{"add\n", 0, KOBJ_ADD, "0", nullptr, nullptr},
		{"offline", 0, KOBJ_OFFLINE, "0", nullptr, nullptr},
		{"ad", -EINVAL},
		{"addx", -EINVAL},
		{"", -EINVAL},
		{"change 01234567-89ab-cdef-0123-456789abcdef", 0, KOBJ_CHANGE, uuid, nullptr, nullptr},
		{"change 01234567-89ab-cdef-0123-456789abcdef A=1 B=x2\n", 0, KOBJ_CHANGE, uuid, "1", "x2"},
		{"change 01234567-89ab-cdef-0123-456789abcdef  A=1", -EINVAL},
		{"change 01234567-89ab-cdef-0123-456789abcdef A-B=1", -EINVAL},
		{"change 01234567-89ab-cdef-0123-456789abcdef A=", -EINVAL},
		{"change 01234567-89ab-cdef-0123-456789abcdef =1", -EINVAL},
		{"change 01234567-89ab-cdef-0123-456789abcdef A", -EINVAL},
		{"change 01234567-89ab-cdef-0123-456789abcdeg", -EINVAL},
		{"change 01234567-89ab", -EINVAL},
		{"change ", -EINVAL},
	};
	for (const row &r : rows) {
		t->context = r.text;
		struct kobject *obj = object();
		ASSERT_TRUE(obj);
		ovtest_capture_start();
		EXPECT_EQ(kobject_synth_uevent(obj, r.text, strlen(r.text)), r.result);
		ovtest_capture_stop();
		if (r.result) {
			EXPECT_EQ(uevent_log_count(), 0);
			EXPECT_LOGGED("synth uevent: /uevt/obj: ");
			continue;
		}
		int action;
		const char *v;
		ASSERT_TRUE(uevent_log_get(0, &action, &v));
		EXPECT_EQ(action, r.action);
		EXPECT_STREQ(uevent_log_var(0, "SYNTH_UUID"), r.synth_uuid);
		const char *a = uevent_log_var(0, "SYNTH_ARG_A");
		const char *b = uevent_log_var(0, "SYNTH_ARG_B");
		EXPECT_TRUE((a == nullptr) == (r.arg_a == nullptr));
		EXPECT_TRUE((b == nullptr) == (r.arg_b == nullptr));
		if (a && r.arg_a)
			EXPECT_STREQ(a, r.arg_a);
		if (b && r.arg_b)
			EXPECT_STREQ(b, r.arg_b);
	}
	t->context = nullptr;
}
