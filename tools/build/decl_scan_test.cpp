// The declaration scan: what counts as a hand-written declaration and what
// is a definition, a file-local forward declaration or a macro.
#include "decl_scan.h"

#include <gtest/gtest.h>

using namespace ovrin;

namespace {

std::vector<int> lines(const std::string &src)
{
    std::vector<int> out;
    for (const auto &d : find_stray_declarations(src))
        out.push_back(d.line);
    return out;
}

} // namespace

TEST(DeclScan, FindsPrototypesAndExternObjects)
{
    const char *src = "extern \"C\" void kmsg_dump(int reason);\n"  // 1
                      "extern \"C\" {\n"                            // 2
                      "void console_flush_on_panic(int mode);\n"    // 3
                      "extern int oops_in_progress;\n"              // 4
                      "struct page *alloc_thing(unsigned order);\n" // 5
                      "}\n"                                         // 6
                      "extern unsigned long __stack_chk_guard;\n"   // 7
                      "namespace mm {\n"                            // 8
                      "void purge(void) __attribute__((weak));\n"   // 9
                      "}\n"                                         // 10
                      "extern \"C\" void (*schedule_hook)(void);\n" // 11
                      "extern \"C\" int defined_here = 3;\n";
    EXPECT_EQ(lines(src), (std::vector<int>{1, 3, 4, 5, 7, 9, 11}));
}

TEST(DeclScan, LeavesDefinitionsLocalsAndMacrosAlone)
{
    const char *src = "#include <ovrin/printk.h>\n"
                      "#define DECL(x) void x(void);\n"
                      "// void commented(void);\n"
                      "/* int also_commented(int); */\n"
                      "extern \"C\" {\n"
                      "int counter;\n"
                      "u8 stack[128] __aligned(8);\n"
                      "void (*hook)(void);\n"
                      "constinit void (*other_hook)(void) = nullptr;\n"
                      "constinit LIST_HEAD(things);\n"
                      "const char *msg = \"void f(int);\";\n"
                      "void defined(int x) { call(x); other(x); }\n"
                      "void aliased(int x) __attribute__((weak, alias(\"defined\")));\n"
                      "}\n"
                      "namespace {\n"
                      "void forward(int);\n"
                      "}\n"
                      "static int helper(int);\n"
                      "early_param(\"mem\", early_mem);\n"
                      "DEFINE_SPINLOCK(lock);\n"
                      "struct page;\n"
                      "struct table t = { .fn = f, .name = \"x\" };\n"
                      "template <class T> T twice(T);\n"
                      "static_assert(sizeof(int) == 4);\n";
    EXPECT_TRUE(lines(src).empty());
}
