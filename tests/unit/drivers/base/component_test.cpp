// Aggregates: a master binds once its last component has arrived, in any
// order, binding the components in match-list order; a component leaving
// takes it down until the component comes back; a component found twice
// binds once; a failed bind undoes what was bound; what a component's bind
// acquired is released at its unbind.
#include "dm_fixture.h"

#include <ovrin/component.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/string.h>

using namespace dmtest;

namespace {

char log_buf[64];

void note(const char *what)
{
	if (strlen(log_buf) + strlen(what) < sizeof log_buf)
		strcat(log_buf, what);
}

struct device devs[3]; // the master, a, b

struct device *dev_of(char id)
{
	return &devs[id == 'M' ? 0 : id == 'a' ? 1 : 2];
}

int fail_bind_of; // the component whose bind fails, or 0

void released(void *data)
{
	char text[3] = {*static_cast<char *>(data), '~', 0};
	note(text);
}

int comp_bind(struct device *dev, struct device *, void *)
{
	char id = dev == dev_of('a') ? 'a' : 'b';
	char text[3] = {id, '+', 0};
	note(text);
	if (id == fail_bind_of)
		return -EIO;
	// Held until the unbind.
	static char ids[2] = {'a', 'b'};
	return devm_add_action(dev, released, &ids[id == 'a' ? 0 : 1]);
}

void comp_unbind(struct device *dev, struct device *, void *)
{
	note(dev == dev_of('a') ? "a-" : "b-");
}

const struct component_ops comp_ops = {comp_bind, comp_unbind};

int master_bind(struct device *m)
{
	note("M+");
	return component_bind_all(m, nullptr);
}

void master_unbind(struct device *m)
{
	note("M-");
	component_unbind_all(m, nullptr);
}

const struct component_master_ops master_ops = {master_bind, master_unbind};

int same_dev(struct device *dev, void *data)
{
	return dev == data;
}

void fresh()
{
	ready();
	for (int i = 0; i < 3; i++) {
		devs[i] = {};
		device_initialize(&devs[i]);
		dev_set_name(&devs[i], "comp%d", i);
	}
	log_buf[0] = 0;
	fail_bind_of = 0;
}

// A master needing a then b (or what `entries` names, in order).
int add_master(const char *entries = "ab")
{
	struct component_match *match = nullptr;
	for (const char *e = entries; *e; e++)
		component_match_add(dev_of('M'), &match, same_dev, dev_of(*e));
	return component_master_add_with_match(dev_of('M'), &master_ops, match);
}

int arrive(char who)
{
	return who == 'M' ? add_master() : component_add(dev_of(who), &comp_ops);
}

void clean_up()
{
	component_master_del(dev_of('M'), &master_ops);
	component_del(dev_of('a'), &comp_ops);
	component_del(dev_of('b'), &comp_ops);
	for (int i = 0; i < 3; i++)
		devres_release_all(&devs[i]);
}

} // namespace

OVTEST(component, binds_when_the_last_arrives_in_any_order)
{
	static const char *const orders[] = {"Mab", "Mba", "aMb", "bMa", "abM", "baM"};
	for (const char *order : orders) {
		fresh();
		EXPECT_EQ(arrive(order[0]), 0);
		EXPECT_EQ(arrive(order[1]), 0);
		EXPECT_STREQ(log_buf, "");
		EXPECT_EQ(arrive(order[2]), 0);
		EXPECT_STREQ(log_buf, "M+a+b+");
		clean_up();
		// Unbound newest first, each component's resources at its unbind.
		EXPECT_STREQ(log_buf, "M+a+b+M-b-b~a-a~");
	}
}

OVTEST(component, a_leaving_component_takes_the_master_down_until_it_returns)
{
	fresh();
	EXPECT_EQ(arrive('M'), 0);
	EXPECT_EQ(arrive('a'), 0);
	EXPECT_EQ(arrive('b'), 0);
	log_buf[0] = 0;
	component_del(dev_of('a'), &comp_ops);
	EXPECT_STREQ(log_buf, "M-b-b~a-a~");
	log_buf[0] = 0;
	EXPECT_EQ(arrive('a'), 0);
	EXPECT_STREQ(log_buf, "M+a+b+");
	clean_up();
}

OVTEST(component, a_component_found_twice_binds_once)
{
	fresh();
	EXPECT_EQ(component_add(dev_of('a'), &comp_ops), 0);
	EXPECT_EQ(add_master("aa"), 0);
	EXPECT_STREQ(log_buf, "M+a+");
	component_master_del(dev_of('M'), &master_ops);
	EXPECT_STREQ(log_buf, "M+a+M-a-a~");
	clean_up();
}

// b's bind fails: a is unbound again, the master's bind fails and it waits;
// the next arrival tries again.
OVTEST(component, a_failed_bind_is_undone_and_retried)
{
	fresh();
	EXPECT_EQ(arrive('M'), 0);
	EXPECT_EQ(arrive('a'), 0);
	fail_bind_of = 'b';
	ovtest_capture_start();
	EXPECT_EQ(component_add(dev_of('b'), &comp_ops), -EIO);
	EXPECT_LOGGED("failed to bind comp2");
	EXPECT_LOGGED("master bind failed: -5");
	ovtest_capture_stop();
	EXPECT_STREQ(log_buf, "M+a+b+a-a~");
	fail_bind_of = 0;
	log_buf[0] = 0;
	EXPECT_EQ(arrive('b'), 0);
	EXPECT_STREQ(log_buf, "M+a+b+");
	clean_up();
}

OVTEST(component, refusals)
{
	fresh();
	ovtest_capture_start();
	EXPECT_EQ(component_add_typed(dev_of('a'), &comp_ops, 0), -EINVAL);
	ovtest_capture_stop();
	struct component_match *match = static_cast<struct component_match *>(ERR_PTR(-ENOMEM));
	component_match_add(dev_of('M'), &match, same_dev, dev_of('a'));
	EXPECT_EQ(PTR_ERR(match), -ENOMEM);
	EXPECT_EQ(component_master_add_with_match(dev_of('M'), &master_ops, match), -ENOMEM);
	// Binding outside a master's bind finds no master.
	EXPECT_EQ(component_bind_all(dev_of('M'), nullptr), -EINVAL);
	EXPECT_STREQ(log_buf, "");
}

// Typed matching sees the subcomponent number.
OVTEST(component, typed_entries_match_by_number)
{
	fresh();
	struct component_match *match = nullptr;
	auto second = [](struct device *, int sub, void *) { return int(sub == 2); };
	component_match_add_typed(dev_of('M'), &match, second, nullptr);
	EXPECT_EQ(component_master_add_with_match(dev_of('M'), &master_ops, match), 0);
	EXPECT_EQ(component_add_typed(dev_of('a'), &comp_ops, 1), 0);
	EXPECT_STREQ(log_buf, "");
	EXPECT_EQ(component_add_typed(dev_of('b'), &comp_ops, 2), 0);
	EXPECT_STREQ(log_buf, "M+b+");
	clean_up();
}
