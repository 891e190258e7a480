#!/usr/bin/python3
"""Fails when a library includes a header of a library above it, or one family includes another.

The libraries, lowest first; each may include only itself and those before it, except that a family
never includes another family (code two families share goes down to src/formats). The developer
drivers in tools/ never include the desktop shell or the application above it.

    check_includes.py SOURCE_DIR
"""
import pathlib
import re
import sys

ORDER = ["base", "core", "formats", "image", "doc", "pdf", "av", "slides", "data", "settings", "jobs", "update",
         "desktop", "app"]
FAMILIES = {"image", "doc", "pdf", "av", "slides", "data"}
DRIVER_FORBIDDEN = {"desktop", "app"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/', re.MULTILINE)


def allowed(lib, target):
    if target == lib:
        return True
    if target not in ORDER:
        return False
    if lib in FAMILIES and target in FAMILIES:
        return False
    return ORDER.index(target) < ORDER.index(lib)


def main():
    root = pathlib.Path(sys.argv[1])
    problems = []
    for lib in ORDER:
        folder = root / "src" / lib
        for path in sorted(folder.rglob("*")):
            if path.suffix not in (".h", ".cpp", ".c", ".hpp"):
                continue
            for target in INCLUDE.findall(path.read_text(errors="replace")):
                if not allowed(lib, target):
                    problems.append(f"{path.relative_to(root)}: {lib} includes {target}/")
    for path in sorted((root / "src").iterdir()):
        if path.is_dir() and path.name not in ORDER:
            problems.append(f"src/{path.name}: not a library of the layout (docs/layout.md)")
    for path in sorted((root / "tools").rglob("*.cpp")):
        for target in INCLUDE.findall(path.read_text(errors="replace")):
            if target in DRIVER_FORBIDDEN:
                problems.append(f"{path.relative_to(root)}: a driver includes {target}/")
    for p in problems:
        print(p)
    if problems:
        print(f"{len(problems)} include(s) against the layout (docs/layout.md)")
        return 1
    print("includes follow the layout")
    return 0


if __name__ == "__main__":
    sys.exit(main())
