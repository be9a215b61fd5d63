"""Fails when a module of src/ includes a header of a module it may not use.

Each module folder declares the modules below it in its CMakeLists.txt
(korvel_module(<name> SOURCES ... DEPS ...)); a module may include its own
headers and those of its DEPS and of theirs, nothing else. The DEPS graph
must have no cycle.

    check_layers.py <src folder>     check the tree
    check_layers.py --self-test      check the checker on made-up trees
"""
import pathlib
import re
import sys
import tempfile

MODULE_CALL = re.compile(r"korvel_module\(\s*(\w+)(.*?)\)", re.S)
INCLUDE = re.compile(r'^\s*#\s*include\s+"([A-Za-z0-9_]+)/', re.M)


def declared_modules(src):
    """name -> list of DEPS, and the problems found reading them."""
    modules, problems = {}, []
    for folder in sorted(p for p in src.iterdir() if p.is_dir()):
        cmake = folder / "CMakeLists.txt"
        calls = MODULE_CALL.findall(cmake.read_text()) if cmake.exists() else []
        if len(calls) != 1:
            problems.append(f"{folder.name}/: expected one korvel_module() call, found {len(calls)}")
            continue
        name, rest = calls[0]
        if name != folder.name:
            problems.append(f"{folder.name}/: korvel_module({name}) in a folder of another name")
        words = rest.split()
        deps = words[words.index("DEPS") + 1:] if "DEPS" in words else []
        modules[folder.name] = deps
    return modules, problems


def closures(modules):
    """name -> every module it may use (its DEPS and theirs), and the problems."""
    problems, done = [], {}

    def visit(name, path):
        if name in done:
            return done[name]
        if name in path:
            cycle = path[path.index(name):] + [name]
            problems.append("cycle: " + " -> ".join(cycle))
            return set()
        below = set()
        for dep in modules[name]:
            if dep not in modules:
                problems.append(f"{name}: DEPS names {dep}, which is no module")
                continue
            below |= {dep} | visit(dep, path + [name])
        done[name] = below
        return below

    for name in modules:
        visit(name, [])
    return done, problems


def check(src):
    src = pathlib.Path(src)
    modules, problems = declared_modules(src)
    allowed, cycle_problems = closures(modules)
    problems += cycle_problems
    for name in sorted(modules):
        for path in sorted((src / name).rglob("*")):
            if path.suffix not in (".hpp", ".cpp", ".h"):
                continue
            text = path.read_text(errors="replace")
            for match in INCLUDE.finditer(text):
                used = match.group(1)
                if used == name or used not in modules or used in allowed.get(name, set()):
                    continue
                line = text.count("\n", 0, match.start()) + 1
                may = " ".join(sorted(allowed.get(name, set()))) or "nothing"
                problems.append(f"{path.relative_to(src)}:{line}: includes {used}/, which {name} "
                                f"may not use ({name} may use: {may})")
    return problems


def self_test():
    def tree(files):
        root = pathlib.Path(tempfile.mkdtemp())
        for rel, text in files.items():
            (root / rel).parent.mkdir(parents=True, exist_ok=True)
            (root / rel).write_text(text)
        return root

    good = {
        "base/CMakeLists.txt": "korvel_module(base SOURCES a.cpp)",
        "base/a.cpp": '#include "base/a.hpp"\n',
        "core/CMakeLists.txt": "korvel_module(core\n  SOURCES b.cpp\n  DEPS base)",
        "core/b.cpp": '#include "base/a.hpp"\n#include "core/b.hpp"\n#include <vector>\n',
        "app/CMakeLists.txt": "korvel_module(app SOURCES c.cpp DEPS core)",
        "app/c.cpp": '#include "base/a.hpp"\n',  # through core
    }
    assert check(tree(good)) == [], check(tree(good))
    upward = dict(good, **{"base/a.cpp": '#include "core/b.hpp"\n'})
    found = check(tree(upward))
    assert len(found) == 1 and "base/a.cpp:1: includes core/" in found[0], found
    cycle = dict(good, **{"base/CMakeLists.txt": "korvel_module(base SOURCES a.cpp DEPS app)"})
    assert any(p.startswith("cycle:") for p in check(tree(cycle))), check(tree(cycle))
    undeclared = dict(good, **{"extra/x.cpp": "int x;\n"})
    assert any("extra/" in p for p in check(tree(undeclared))), check(tree(undeclared))
    unknown = dict(good, **{"app/CMakeLists.txt": "korvel_module(app SOURCES c.cpp DEPS cor)"})
    assert any("no module" in p for p in check(tree(unknown))), check(tree(unknown))
    print("self-test passed")
    return 0


def main(argv):
    if argv[1:] == ["--self-test"]:
        return self_test()
    if len(argv) != 2:
        print(__doc__)
        return 2
    problems = check(argv[1])
    for problem in problems:
        print(problem)
    if not problems:
        print("module layers hold")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
