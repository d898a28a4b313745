// The checks' interrupt contexts, driven as the processor core drives
// them: hooked allocator entries and returns, an IRQ taken inside an
// allocator call (the vector stub's switch to SVC mode, the handler on the
// interrupted task's stack), nested IRQs, the exception returns, and the
// accesses between, on a made-up image and a board's RAM.
#include "checker.h"

#include "elf_builder.h"
#include "machine.h"

#include <gtest/gtest.h>

#include <map>

namespace sim::check {
namespace {

constexpr uint32_t MODE_USR = 0x10, MODE_IRQ = 0x12, MODE_SVC = 0x13, PSR_I = 0x80;
constexpr uint32_t OFFSET = 0xc0000000, TEXT = 0xc0008000, DATA = 0xc0100000;
constexpr unsigned DATA_WORDS = 64;

// The image's functions, 0x100 bytes each, by name.
const char *const functions[] = {
    "__kmalloc",    "kmem_cache_alloc", "kfree",     "kmem_cache_free", "__alloc_pages_nodemask",
    "__free_pages", "deactivate_slab",  "task_work", "timer_irq",       "softirq_work",
    "__irq_svc"};
constexpr unsigned FN_COUNT = sizeof functions / sizeof functions[0];
constexpr uint32_t END = TEXT + 0x100 * FN_COUNT;

uint32_t fn(const std::string &name)
{
    for (unsigned i = 0; i < FN_COUNT; i++)
        if (name == functions[i])
            return TEXT + 0x100 * i;
    ADD_FAILURE() << name;
    return 0;
}

// Data: the banner (32 words), then one word each.
constexpr uint32_t BANNER = DATA, NUM_SYMS = DATA + 0x80, SYSTEM_STATE = DATA + 0x84, OOPS = DATA + 0x88,
                   MEM_MAP = DATA + 0x8c, PGD = DATA + 0x90, HIGH_MEMORY = DATA + 0x94;
constexpr uint32_t RAM = 32u << 20;
constexpr uint32_t CACHE = OFFSET + 0x200000; // a kmem_cache of 64-byte objects
constexpr uint32_t OBJ = OFFSET + 0x300000;   // the interrupt's object
constexpr uint32_t STRAY = OFFSET + 0x380000; // an address never allocated
constexpr uint32_t STACK = OFFSET + 0x400000; // the task's kernel stack
constexpr uint32_t TASK_SP = STACK + 0x1e00, IRQ_SP = OFFSET + 0x10000;

std::vector<uint32_t> data_words()
{
    std::vector<uint32_t> w(DATA_WORDS, 0);
    for (unsigned i = 0; i < 32; i++)
        w[i] = 0x6f767230 + i; // the banner's words
    w[(NUM_SYMS - DATA) / 4] = FN_COUNT;
    w[(HIGH_MEMORY - DATA) / 4] = OFFSET + RAM;
    return w;
}

std::unique_ptr<KernelImage> image()
{
    ovrin::test::ElfBuilder b;
    uint16_t text = b.section(".text", 6, TEXT, std::vector<uint32_t>((END - TEXT) / 4, 0xe1a00000));
    std::vector<uint32_t> idx;
    for (unsigned i = 0; i < FN_COUNT; i++) { // every function: cannot unwind
        uint32_t at = 0xc0110000 + 8 * i;
        idx.push_back((TEXT + 0x100 * i - at) & 0x7fffffffu);
        idx.push_back(1);
    }
    b.section(".ARM.exidx", 0x82, 0xc0110000, idx);
    uint16_t data = b.section(".data", 3, DATA, data_words());
    for (auto [name, at] : {std::pair{"_stext", TEXT}, {"_etext", END}, {"_sinittext", END}, {"_einittext", END}})
        b.symbol(name, at, text);
    for (unsigned i = 0; i < FN_COUNT; i++)
        b.symbol(functions[i], TEXT + 0x100 * i, text);
    for (auto [name, at] : {std::pair{"ovrin_banner", BANNER},
                            {"kallsyms_num_syms", NUM_SYMS},
                            {"system_state", SYSTEM_STATE},
                            {"oops_in_progress", OOPS},
                            {"mem_map", MEM_MAP},
                            {"swapper_pg_dir", PGD},
                            {"high_memory", HIGH_MEMORY}})
        b.symbol(name, at, data, 0x11);
    std::string err;
    auto elf = ovrin::Elf32::parse(b.build(), err);
    EXPECT_TRUE(elf) << err;
    auto k = KernelImage::from(std::move(*elf), err);
    EXPECT_TRUE(k) << err;
    return k;
}

// The core as the checks see it: registers by mode, the linear map over
// the board's RAM, and the IRQ entry and exception returns the real core
// reports to its code hooks.
class FakeCpu final : public Cpu {
public:
    explicit FakeCpu(Machine &m) : m_(m)
    {
    }
    void reset() override
    {
    }
    StopReason run(uint64_t) override
    {
        return StopReason::halted;
    }
    uint64_t cycles() const override
    {
        return 0;
    }
    void skip_to(uint64_t) override
    {
    }
    void request_stop() override
    {
    }
    void set_irq(bool) override
    {
    }
    void set_fiq(bool) override
    {
    }
    uint32_t reg(unsigned n) const override
    {
        return n == 13 ? sp_.at(cpsr_ & 0x1f) : n == 14 ? lr_.at(cpsr_ & 0x1f) : r_[n];
    }
    void set_reg(unsigned n, uint32_t v) override
    {
        if (n == 13)
            sp_[cpsr_ & 0x1f] = v;
        else if (n == 14)
            lr_[cpsr_ & 0x1f] = v;
        else
            r_[n] = v;
    }
    uint32_t cpsr() const override
    {
        return cpsr_;
    }
    void set_cpsr(uint32_t v) override
    {
        cpsr_ = v;
    }
    uint32_t banked_reg(uint32_t mode, unsigned n) const override
    {
        return n == 13 ? sp_.at(mode) : n == 14 ? lr_.at(mode) : r_[n];
    }
    uint32_t spsr(uint32_t mode) const override
    {
        return spsr_.at(mode);
    }
    bool translate(uint32_t va, uint32_t &pa) override
    {
        if (va < OFFSET || va - OFFSET >= RAM)
            return false;
        pa = va - OFFSET;
        return true;
    }
    bool debug_read(uint32_t va, void *buf, uint32_t len) override
    {
        uint32_t pa;
        return translate(va, pa) && m_.peek(pa, buf, len);
    }
    void set_code_hooks(CodeHooks *h) override
    {
        hooks_ = h;
    }
    std::vector<std::string> recent_instructions() const override
    {
        return {};
    }
    std::string dump() const override
    {
        return {};
    }

    // The core takes an IRQ before the instruction at pc: IRQ mode, then
    // the vector stub's exception return to the SVC handler.
    void take_irq(uint32_t pc)
    {
        uint32_t old = cpsr_;
        cpsr_ = MODE_IRQ | PSR_I;
        spsr_[MODE_IRQ] = old;
        lr_[MODE_IRQ] = pc + 4;
        hooks_->interrupt(false, pc, old);
        cpsr_ = MODE_SVC | PSR_I;
        hooks_->exception_return(fn("__irq_svc"));
        sp_[MODE_SVC] -= 0x48; // the handler's frame of saved registers
    }
    // The handler's exception return to pc, in mode, at sp.
    void return_to(uint32_t pc, uint32_t mode, uint32_t sp)
    {
        cpsr_ = mode;
        sp_[mode] = sp;
        hooks_->exception_return(pc);
    }

    std::map<uint32_t, uint32_t> sp_{{MODE_USR, 0xbefff000}, {MODE_SVC, 0}, {MODE_IRQ, IRQ_SP}}, lr_, spsr_;

private:
    Machine &m_;
    CodeHooks *hooks_ = nullptr;
    uint32_t r_[16] = {};
    uint32_t cpsr_ = MODE_SVC;
};

class CheckerIrq : public ::testing::Test {
protected:
    void SetUp() override
    {
        c.reset(); // a case of a table starts over
        cpu.reset();
        m.reset();
        MachineConfig cfg;
        cfg.ram_size = RAM;
        std::string err;
        m = Machine::create(cfg, err);
        ASSERT_TRUE(m) << err;
        cpu = std::make_unique<FakeCpu>(*m);
        k = image();
        ASSERT_TRUE(k);
        auto words = data_words();
        for (unsigned i = 0; i < DATA_WORDS; i++)
            put(DATA + 4 * i, words[i]);
        put(CACHE + 12, 64); // slot
        put(CACHE + 16, 64); // object
        CheckOptions o;
        o.memory = o.locks = o.sleep = true;
        c = std::make_unique<Checker>(*m, *cpu, *k, o);
        ASSERT_TRUE(c->start(err)) << err;
        cpu->sp_[MODE_SVC] = TASK_SP;
    }
    void put(uint32_t va, uint32_t v)
    {
        ASSERT_EQ(m->write(va - OFFSET, 4, v), BusStatus::ok);
    }
    // A call of name from caller+0x10, returning to caller+0x14.
    void call(const char *name, const char *caller, std::initializer_list<uint32_t> args)
    {
        unsigned i = 0;
        for (uint32_t a : args)
            cpu->set_reg(i++, a);
        cpu->set_reg(14, fn(caller) + 0x14);
        uint32_t target = 0;
        c->at(fn(name), target);
    }
    void ret(const char *caller, uint32_t r0 = 0)
    {
        cpu->set_reg(0, r0);
        uint32_t target = 0;
        c->at(fn(caller) + 0x14, target);
    }
    // The interrupt allocates the object from its cache and frees it.
    void alloc_and_free(const char *in)
    {
        call("kmem_cache_alloc", in, {CACHE, 0});
        ret(in, OBJ);
        call("kmem_cache_free", in, {CACHE, OBJ});
        ret(in);
    }
    // A byte read of the object by code of at.
    bool reported_read(const char *at)
    {
        c->access(fn(at) + 0x20, OBJ + 8, OBJ + 8 - OFFSET, 1, false, false);
        return !c->report().empty();
    }

    std::unique_ptr<Machine> m;
    std::unique_ptr<FakeCpu> cpu;
    std::unique_ptr<KernelImage> k;
    std::unique_ptr<Checker> c;
};

// An interrupt inside the task's page allocation: the object it allocates
// is its own (its chain the interrupt's), its free is held back from
// reuse, and its read of the freed object is a use after free.
TEST_F(CheckerIrq, InterruptInsideAllocatorCallIsItsOwnContext)
{
    call("__alloc_pages_nodemask", "task_work", {0, 0});
    cpu->take_irq(fn("__alloc_pages_nodemask") + 0x40);
    call("kmem_cache_alloc", "timer_irq", {CACHE, 0});
    ret("timer_irq", OBJ);
    call("kmem_cache_free", "timer_irq", {CACHE, OBJ});
    EXPECT_EQ(cpu->reg(1), 0u) << "the free is not held back from reuse";
    ret("timer_irq");
    EXPECT_EQ(c->held_objects(), 1u);
    ASSERT_TRUE(reported_read("timer_irq"));
    const std::string &r = c->report();
    EXPECT_NE(r.find("use after free: a 1-byte read"), std::string::npos) << r;
    auto alloc = r.find("allocated by:"), freed = r.find("freed by:");
    ASSERT_NE(alloc, std::string::npos) << r;
    ASSERT_NE(freed, std::string::npos) << r;
    EXPECT_NE(r.find("timer_irq+0x14", alloc), std::string::npos) << r;
    EXPECT_EQ(r.find("task_work"), std::string::npos) << "the interrupted call's chain: " << r;
}

// A wrong free by an interrupt that came while the task was in the
// allocators' own work: the interrupt's, and reported.
TEST_F(CheckerIrq, WrongFreeInInterruptDuringAllocatorWorkIsReported)
{
    call("deactivate_slab", "task_work", {CACHE});
    cpu->take_irq(fn("deactivate_slab") + 0x40);
    call("kfree", "timer_irq", {STRAY});
    EXPECT_NE(c->report().find("free of an address never allocated: kfree(0x"), std::string::npos) << c->report();
}

// Nested: the task in a page allocation, an IRQ whose softirq work (with
// interrupts on) is in kmalloc, a second IRQ there that allocates, frees
// and returns.  A read of the freed object is the running context's: the
// allocators' own while one of its calls is in progress, checked
// otherwise, whatever the interrupted contexts were doing.
TEST_F(CheckerIrq, NestedInterruptsEachRestoreTheirContext)
{
    enum Stop { in_second, back_in_kmalloc, after_kmalloc, back_in_task_call, after_task_call };
    struct Case {
        Stop stop;
        const char *reader;
        bool reported;
    } cases[] = {
        {in_second, "timer_irq", true},        {back_in_kmalloc, "__kmalloc", false},
        {after_kmalloc, "softirq_work", true}, {back_in_task_call, "__alloc_pages_nodemask", false},
        {after_task_call, "task_work", true},
    };
    for (const Case &cs : cases) {
        SetUp();
        SCOPED_TRACE(cs.stop);
        uint32_t in_alloc = fn("__alloc_pages_nodemask") + 0x40, in_kmalloc = fn("__kmalloc") + 0x40;
        call("__alloc_pages_nodemask", "task_work", {0, 0});
        cpu->take_irq(in_alloc);
        uint32_t first_sp = cpu->reg(13);
        call("__kmalloc", "softirq_work", {32, 0});
        cpu->take_irq(in_kmalloc);
        alloc_and_free("timer_irq");
        if (cs.stop > in_second) {
            cpu->return_to(in_kmalloc, MODE_SVC, first_sp);
            if (cs.stop > back_in_kmalloc) {
                ret("softirq_work", 0);
                if (cs.stop > after_kmalloc) {
                    cpu->return_to(in_alloc, MODE_SVC, TASK_SP);
                    if (cs.stop > back_in_task_call)
                        ret("task_work", 0);
                }
            }
        }
        EXPECT_EQ(reported_read(cs.reader), cs.reported) << c->report();
    }
}

// From user mode: the return to user mode ends the interrupt's context,
// though it returns elsewhere (a signal's handler); the task's next
// system call allocates as an outer call again.
TEST_F(CheckerIrq, ReturnToUserModeEndsEveryInterrupt)
{
    cpu->set_cpsr(MODE_USR);
    cpu->sp_[MODE_SVC] = STACK + 0x2000 - 8;
    cpu->take_irq(0x10000);
    call("__kmalloc", "softirq_work", {32, 0}); // left in progress by a missed return
    cpu->return_to(0x20000, MODE_USR, 0xbefff000);
    cpu->set_cpsr(MODE_SVC);
    cpu->sp_[MODE_SVC] = TASK_SP;
    alloc_and_free("task_work");
    EXPECT_EQ(c->held_objects(), 1u);
    EXPECT_TRUE(reported_read("task_work"));
}

} // namespace
} // namespace sim::check
