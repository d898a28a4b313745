// Hand-written declarations in source files.
//
// Every function and object that crosses a file boundary is declared once,
// in a header that both the defining file and its users include; with C
// linkage the compiler cannot match a prototype typed into a .cpp file
// against the definition, and the link does not either.  The scan finds
// the declarations of functions and external objects at namespace scope of
// a source file (outside anonymous namespaces), where only definitions
// belong.
#pragma once

#include <string>
#include <vector>

namespace ovrin {

struct StrayDeclaration {
    int line;
    std::string text; // the declaration, whitespace folded
};

std::vector<StrayDeclaration> find_stray_declarations(const std::string &source);

} // namespace ovrin
