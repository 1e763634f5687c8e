#!/usr/bin/env python3
"""Checks that every area includes only the areas its line declares.

The bx_area(...) lines of core/CMakeLists.txt list the areas of core/src in
layer order with their dependencies. An area may include its own headers and
those of the areas it depends on, directly or through their dependencies;
its tests link the same libraries, so they are held to the same line (plus
the line's TEST_DEPS). A dependency must be declared before the area that
names it. The module under core/bindings/bx-napi may include what the areas
its CMakeLists.txt links reach. The platform area stands apart from the
engine: whatever its line says, it may include nothing but base.

Prints each offending line and exits with 1; prints nothing and exits with 0
when the layering holds.
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
SRC = ROOT / "core" / "src"
AREAS_FILE = ROOT / "core" / "CMakeLists.txt"
MODULE = ROOT / "core" / "bindings" / "bx-napi"

# Areas kept apart from the engine, and the only areas they may reach.
APART = {"platform": {"base"}}

AREA_CALL = re.compile(r"^[ \t]*bx_area\(([^)]*)\)", re.M)
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SOURCES = {".h", ".cpp", ".inc", ".def"}


def target_of(area):
    """The library target of an area, as cmake/bx.cmake names it."""
    return "bx_" + area.replace("/", "_")


def read_areas(problems):
    """Area name -> (declared deps, test deps), in the order of the lines.
    A bx_area(...) call may run over several lines."""
    areas, targets = {}, {}
    text = AREAS_FILE.read_text()
    for m in AREA_CALL.finditer(text):
        number = text.count("\n", 0, m.start()) + 1
        words = m.group(1).split()
        name, rest = words[0], words[1:]
        deps, test_deps, section = [], [], None
        for word in rest:
            if word in ("DEPS", "TEST_DEPS"):
                section = word
                continue
            if not word.startswith("bx_"):
                continue  # a library from outside the engine
            if word not in targets:
                problems.append(f"core/CMakeLists.txt:{number}: {name} depends on {word}, "
                                "which is not an area declared before it")
                continue
            (deps if section == "DEPS" else test_deps).append(targets[word])
        areas[name] = (deps, test_deps)
        targets[target_of(name)] = name
    return areas


def closure(areas, roots):
    seen, todo = set(), list(roots)
    while todo:
        a = todo.pop()
        if a in seen or a not in areas:
            continue
        seen.add(a)
        todo.extend(areas[a][0])
    return seen


def area_of(path, names):
    """The longest declared area whose folder holds `path` (relative to core/src)."""
    parts = path.split("/")
    for n in range(len(parts) - 1, 0, -1):
        if "/".join(parts[:n]) in names:
            return "/".join(parts[:n])
    return None


def check_file(file, owner, allowed, names, problems):
    rel = file.relative_to(ROOT)
    for number, line in enumerate(file.read_text(errors="replace").splitlines(), 1):
        m = INCLUDE.match(line)
        if not m:
            continue
        target = area_of(m.group(1), names)
        if target is None or target == owner or target in allowed:
            continue
        problems.append(f'{rel}:{number}: {owner} includes "{m.group(1)}", '
                        f"but {target} is not among the areas it may use")


def sources(folder):
    return sorted(p for p in folder.rglob("*") if p.is_file() and p.suffix in SOURCES)


def main():
    problems = []
    areas = read_areas(problems)
    names = set(areas)
    for folder in sorted(p for p in SRC.iterdir() if p.is_dir()):
        if not any(n == folder.name or n.startswith(folder.name + "/") for n in names):
            problems.append(f"core/src/{folder.name}: a folder with no bx_area line in core/CMakeLists.txt")
    for file in sources(SRC):
        owner = area_of(str(file.relative_to(SRC)), names)
        if owner is None:
            continue
        deps, test_deps = areas[owner]
        allowed = closure(areas, deps)
        if file.name.endswith("_test.cpp"):
            allowed |= closure(areas, test_deps)
        if owner in APART:
            allowed &= APART[owner]
        check_file(file, owner, allowed, names, problems)
    if MODULE.is_dir():
        linked = set(re.findall(r"\bbx_\w+", (MODULE / "CMakeLists.txt").read_text()))
        allowed = closure(areas, [a for a in names if target_of(a) in linked])
        for file in sources(MODULE):
            check_file(file, "the module", allowed, names, problems)
    for p in problems:
        print(p)
    if problems:
        print(f"layering: {len(problems)} include(s) or line(s) break the layer lines of core/CMakeLists.txt")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
