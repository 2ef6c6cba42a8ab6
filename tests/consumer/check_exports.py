#!/usr/bin/env python3
"""Checks the shared library's dynamic symbols against the public headers.

Every exported symbol that names the library's own code (its namespace, its C symbols) must be
declared in the public headers, and so must every library type a symbol mentions (the standard
library's templates instantiated over an internal type would export that type's code too).
Conversely, every class and free function the headers mark ORVANE_API must be exported.

    check_exports.py NM LIBRARY INCLUDE_DIR
"""

import pathlib
import re
import subprocess
import sys

NAMESPACE = "orvane"

# Names the linker or the C++ runtime define in every shared library.
LINKER_SYMBOLS = {"_init", "_fini", "__bss_start", "_edata", "_end"}
# What the standard library and the compiler's runtimes export from templates and instrumentation
# the library uses; only the library types they mention are checked.
FOREIGN_PREFIXES = ("std::", "__gnu_cxx::", "__cxxabiv1::", "__asan", "__ubsan", "__tsan",
                    "__sanitizer", "__odr_asan", "__sancov", "___asan")
# Symbols the compiler makes for an entity: "vtable for X", "non-virtual thunk to X", ...
SPECIAL_PREFIX = re.compile(
    r"^(?:(?:vtable|typeinfo|typeinfo name|VTT|guard variable|TLS init function|"
    r"TLS wrapper function|construction vtable) for |"
    r"(?:non-virtual |virtual |covariant return )?thunk to )+")
OPERATOR = re.compile(r"operator\s*(\(\)|\[\]|<=>|<<=|>>=|->\*|->|<<|>>|<=|>=|==|!=|&&|\|\||\+\+|"
                      r"--|[-+*/%^&|~!=<>,]=?|new\[\]|delete\[\]|new|delete)")
QUALIFIED = re.compile(NAMESPACE + r"(?:::~?[A-Za-z_]\w*)+")


def header_tokens(text):
    """The C++ tokens of a header, without comments, literals and preprocessor lines."""
    text = re.sub(r"//[^\n]*|/\*.*?\*/", " ", text, flags=re.S)
    text = re.sub(r'"(?:\\.|[^"\\])*"|\'(?:\\.|[^\'\\])*\'', " ", text)
    text = re.sub(r"^\s*#[^\n]*", " ", text, flags=re.M)
    return re.findall(r"[A-Za-z_]\w*|::|\S", text)


IDENTIFIER = re.compile(r"[A-Za-z_]\w*")


def declared_names(include_dir):
    """Every name the headers declare, qualified: namespaces, classes (forward declarations too),
    members, functions, aliases, enumerators; identifiers inside function bodies are left out.
    Also the classes and the free functions marked ORVANE_API."""
    declared, exported_classes, exported_functions = set(), set(), set()
    namespaces = {""}
    for header in sorted(pathlib.Path(include_dir).rglob("*.hpp")):
        tokens = header_tokens(header.read_text())
        scopes = [""]  # qualified names; None for a body whose names are not declarations
        opens = None  # the scope the next "{" opens
        i = 0
        while i < len(tokens):
            token, scope = tokens[i], scopes[-1]
            if scope is not None and scope not in namespaces and is_friend(tokens, i):
                # A friend declared in a class belongs to the namespace around it.
                scope = max((n for n in namespaces if scope.startswith(n + "::")), key=len, default="")
            prefix = scope + "::" if scope else ""
            if scope is None:
                pass
            elif token == "namespace" and tokens[i + 1] != "{":
                j = tokens.index("{", i)
                names = [t for t in tokens[i + 1:j] if t != "::"]
                for k in range(len(names)):
                    namespaces.add(prefix + "::".join(names[:k + 1]))
                declared.update(namespaces)
                opens, i = prefix + "::".join(names), j
                continue
            elif token in ("class", "struct", "union", "enum"):
                j = i + 1
                while tokens[j] in ("class", "struct", "ORVANE_API"):
                    j += 1
                if IDENTIFIER.fullmatch(tokens[j]):
                    name = prefix + tokens[j]
                    declared.add(name)
                    if "ORVANE_API" in tokens[i + 1:j]:
                        exported_classes.add(name)
                    # A definition when "{" comes first; not when ";" does (a declaration), nor
                    # the end of a template parameter list ("template <class T>").
                    k = j + 1
                    while tokens[k] not in ("{", ";", ">", ",", ")", "="):
                        k += 1
                    if tokens[k] == "{":
                        opens = name
                    i = j + 1
                    continue
            elif token == "operator":
                spelled = OPERATOR.match("".join(tokens[i:i + 4]))
                name = prefix + (spelled.group(0) if spelled else "operator <conversion>")
                declared.add(name)
                if scope in namespaces and marked_exported(tokens, i):
                    exported_functions.add(name)
            elif token == "~" and IDENTIFIER.fullmatch(tokens[i + 1]):
                declared.add(prefix + "~" + tokens[i + 1])
                i += 1
            elif IDENTIFIER.fullmatch(token):
                declared.add(prefix + token)
                if (scope in namespaces and tokens[i + 1] == "(" and tokens[i - 1] != "::" and
                        marked_exported(tokens, i)):
                    exported_functions.add(prefix + token)
            if token == "{":
                if opens is not None:
                    scopes.append(opens)
                elif tokens[i - 1] == "extern":  # extern "C" { ... } declares into its scope
                    scopes.append(scope)
                else:
                    scopes.append(None)
                opens = None
            elif token == "}":
                scopes.pop()
            i += 1
    return declared, exported_classes, exported_functions


def marked_exported(tokens, i):
    """Whether the function named at tokens[i] is declared ORVANE_API (the mark opens it)."""
    while i > 0 and tokens[i - 1] not in (";", "{", "}", "(", "ORVANE_API"):
        i -= 1
    return tokens[i - 1] == "ORVANE_API"


def is_friend(tokens, i):
    """Whether the declaration tokens[i] is in opens with "friend"."""
    while i > 0 and tokens[i - 1] not in (";", "{", "}", ":"):
        i -= 1
    return tokens[i] == "friend"


def exported_symbols(nm, library):
    result = subprocess.run([nm, "-DC", "--defined-only", library], capture_output=True, text=True)
    if result.returncode != 0:
        sys.exit(f"{nm} -DC {library} failed: {result.stderr}")
    symbols = []
    for line in result.stdout.splitlines():
        # "<address> <type> <name>"; the name may hold spaces.
        parts = line.split(" ", 2)
        if len(parts) == 3:
            symbols.append(re.sub(r"\[abi:\w+\]", "", parts[2]))
    return symbols


def undeclared_in(symbol, declared):
    """The library names a symbol mentions that the headers do not declare."""
    name = SPECIAL_PREFIX.sub("", symbol)
    missing = []
    if NAMESPACE + "::(anonymous namespace)" in name:
        missing.append(NAMESPACE + "::(anonymous namespace)")
    for match in QUALIFIED.finditer(name):
        path = match.group(0)
        if path.endswith("::operator"):
            spelled = OPERATOR.match(name[match.end() - len("operator"):].replace(" ", ""))
            path += spelled.group(0)[len("operator"):] if spelled else " <conversion>"
        if path not in declared and path not in missing:
            missing.append(path)
    # Not the library's, nor the runtime's: a global name, which the headers must declare.
    if not QUALIFIED.search(name) and not name.startswith(FOREIGN_PREFIXES):
        if name not in LINKER_SYMBOLS and name not in declared:
            missing.append(name)
    return missing


def main():
    nm, library, include_dir = sys.argv[1:4]
    declared, exported_classes, exported_functions = declared_names(include_dir)
    symbols = exported_symbols(nm, library)
    faults = []
    for symbol in symbols:
        missing = undeclared_in(symbol, declared)
        if missing:
            faults.append(f"  {symbol}\n    (not in the public headers: {', '.join(missing)})")
    if faults:
        print(f"{library} exports what the public headers do not declare:", *faults, sep="\n")
    unexported = []
    for name in sorted(exported_classes):
        if not any(s.startswith(name + "::") or s.endswith(" for " + name) for s in symbols):
            unexported.append(f"  class {name}")
    for name in sorted(exported_functions):
        if not any(s.startswith(name + "(") for s in symbols):
            unexported.append(f"  {name}()")
    if unexported:
        print(f"{library} does not export what the public headers mark ORVANE_API:", *unexported,
              sep="\n")
    if faults or unexported:
        sys.exit(1)
    print(f"{len(symbols)} exported symbols, all declared in the public headers")


if __name__ == "__main__":
    main()
