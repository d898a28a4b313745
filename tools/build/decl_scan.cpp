// Hand-written declarations in source files: a statement scanner that
// knows comments, literals, preprocessor lines and the scopes that braces
// open, and nothing of types beyond the shape of a declaration.
#include "decl_scan.h"

#include <cctype>
#include <regex>

namespace ovrin {

namespace {

enum class Scope { Linkage, Namespace, Anonymous, Other };

// The source with comments and preprocessor lines blanked out, and the
// contents of literals replaced by '_' (newlines kept, so that line numbers
// stay right; extern "C" reads extern "_").
std::string blank_noise(const std::string &s)
{
    std::string out = s;
    size_t i = 0;
    bool line_start = true;
    auto blank = [&](size_t from, size_t to, char with = ' ') {
        for (size_t k = from; k < to && k < out.size(); k++)
            if (out[k] != '\n')
                out[k] = with;
    };
    while (i < s.size()) {
        char c = s[i];
        if (line_start && c == '#') {
            size_t j = i;
            // Through the end of the line and its continuations.
            while (j < s.size() && !(s[j] == '\n' && s[j - 1] != '\\'))
                j++;
            blank(i, j);
            i = j;
            continue;
        }
        if (c == '/' && i + 1 < s.size() && s[i + 1] == '/') {
            size_t j = s.find('\n', i);
            j = j == std::string::npos ? s.size() : j;
            blank(i, j);
            i = j;
            continue;
        }
        if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
            size_t j = s.find("*/", i + 2);
            j = j == std::string::npos ? s.size() : j + 2;
            blank(i, j);
            i = j;
            continue;
        }
        if (c == '"' || c == '\'') {
            size_t j = i + 1;
            while (j < s.size() && s[j] != c) {
                if (s[j] == '\\')
                    j++;
                j++;
            }
            blank(i + 1, j, '_');
            i = j + 1;
            line_start = false;
            continue;
        }
        if (c == '\n')
            line_start = true;
        else if (!std::isspace(static_cast<unsigned char>(c)))
            line_start = false;
        i++;
    }
    return out;
}

std::string fold(const std::string &s)
{
    std::string out;
    bool space = false;
    for (char c : s) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            space = !out.empty();
            continue;
        }
        if (space)
            out += ' ';
        space = false;
        out += c;
    }
    return out;
}

bool starts_with(const std::string &s, const char *p)
{
    return s.rfind(p, 0) == 0;
}

// Whether a namespace-scope statement declares a function or an external
// object (as opposed to defining an object, or invoking a macro).
bool is_declaration(std::string st)
{
    // An alias is a definition: it gives a second name to code defined here.
    if (st.find("alias(") != std::string::npos)
        return false;
    // extern "C" on one declaration: without an initialiser it declares,
    // whatever it declares.
    if (starts_with(st, "extern \"_\" "))
        return st.find('=') == std::string::npos;
    if (starts_with(st, "extern template"))
        return false;
    if (starts_with(st, "extern "))
        return true;
    // File-local, compile-time or type-only statements.
    static const char *const skip[] = {"static ",  "static_assert", "typedef ",  "using ",
                                       "template", "inline ",       "constexpr "};
    for (const char *p : skip)
        if (starts_with(st, p))
            return false;
    size_t paren = st.find('(');
    if (paren == std::string::npos)
        return false;
    std::string head = st.substr(0, paren);
    // An initialiser or an array before the first parenthesis: an object.
    if (head.find_first_of("=[{") != std::string::npos)
        return false;
    // The name just before the parenthesis, and something (a type) before it.
    static const std::regex shape(R"(^(.*[\w\*&>])\s*\b([A-Za-z_]\w*)\s*$)");
    std::smatch m;
    if (!std::regex_match(head, m, shape))
        return false;
    std::string name = m[2];
    // Macros (upper case) and attributes are not declarators.
    bool upper = true;
    for (char c : name)
        if (std::islower(static_cast<unsigned char>(c)))
            upper = false;
    if (upper)
        return false;
    // Attributes, and type words: "void (*hook)(void)" defines a pointer.
    static const char *const attributes[] = {
        "__aligned", "__attribute__", "__section", "alignas",  "__printf", "__scanf", "decltype", "void",     "int",
        "char",      "long",          "short",     "unsigned", "signed",   "bool",    "const",    "volatile", "auto"};
    for (const char *a : attributes)
        if (name == a)
            return false;
    return true;
}

} // namespace

std::vector<StrayDeclaration> find_stray_declarations(const std::string &source)
{
    std::string s = blank_noise(source);
    std::vector<StrayDeclaration> found;
    std::vector<Scope> scopes;
    std::string stmt;
    bool started = false;
    int line = 1, stmt_line = 1;
    auto at_namespace_scope = [&] {
        for (Scope k : scopes)
            if (k != Scope::Linkage && k != Scope::Namespace)
                return false;
        return true;
    };
    for (char c : s) {
        if (c == '{' || c == '}' || c == ';') {
            std::string st = fold(stmt);
            if (c == '{') {
                Scope k = Scope::Other;
                if (st == "extern \"_\"")
                    k = Scope::Linkage;
                else if (st == "namespace")
                    k = Scope::Anonymous;
                else if (starts_with(st, "namespace "))
                    k = Scope::Namespace;
                scopes.push_back(k);
            } else if (c == '}') {
                if (!scopes.empty())
                    scopes.pop_back();
            } else if (at_namespace_scope() && is_declaration(st)) {
                size_t q = st.find("\"_\"");
                if (q != std::string::npos)
                    st.replace(q, 3, "\"C\"");
                found.push_back({stmt_line, st});
            }
            stmt.clear();
            started = false;
        } else {
            if (!started && !std::isspace(static_cast<unsigned char>(c))) {
                started = true;
                stmt_line = line;
            }
            stmt += c;
        }
        if (c == '\n')
            line++;
    }
    return found;
}

} // namespace ovrin
