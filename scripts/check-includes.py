#!/usr/bin/env python3
"""Fails when an include crosses the layers (run by CTest as IncludesFollowLayerDependencies).

    scripts/check-includes.py <build>/zq-include-rules.txt
    scripts/check-includes.py --help|-h     prints this and exits

Configuring a build writes the rules into its folder (cmake/ZqHelpers.cmake;
build/zq-include-rules.txt for the README's build): the folder of every
platform layer, and for every file of the tree the folders its target may
include from, its own and those of everything it links, directly or through
other targets. Two faults are reported:
  - a file includes a header of a platform layer that its target does not
    depend on;
  - a file under platform/ includes from libraries/, tools/, nonreleased/ or
    standins/ (the platform is the bottom floor).
Only rooted includes in quotes ("platform/file/filesystem.h") are read; system
headers and generated headers are not layers.

Environment: none.
Exit codes: 0 the includes follow the layers; 1 at least one crosses them
(each is listed); 2 a wrong command line (an unknown option, no rules file or
more than one), or a rules file that cannot be read or has no root line.
"""
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
ABOVE_PLATFORM = ("libraries/", "tools/", "nonreleased/", "standins/")


def main(argv):
    if len(argv) == 2 and argv[1] in ("--help", "-h"):
        print(__doc__.strip())
        return 0
    for argument in argv[1:]:
        if argument.startswith("-"):
            print(f"check-includes: unknown option: {argument} (see --help)", file=sys.stderr)
            return 2
    if len(argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    root = None
    layers = {}  # folder -> layer target
    files = []
    try:
        rules = open(argv[1], encoding="utf-8")
    except OSError as error:
        print(f"{argv[1]}: cannot be read ({error.strerror}); configure the build first", file=sys.stderr)
        return 2
    with rules:
        for line in rules:
            fields = line.rstrip("\n").split("\t")
            if fields[0] == "root":
                root = fields[1].rstrip("/") + "/"
            elif fields[0] == "layer":
                layers[fields[1]] = fields[2]
            elif fields[0] == "file":
                allowed = set(fields[3].split(",")) if len(fields) > 3 and fields[3] else set()
                files.append((fields[1], fields[2], allowed))
    if root is None:
        print(f"{argv[1]}: no root line", file=sys.stderr)
        return 2
    # Longest folder first, so platform/ado/sqlite wins over platform/ado.
    layer_folders = sorted(layers, key=len, reverse=True)

    def layer_of(path):
        for folder in layer_folders:
            if path.startswith(folder + "/"):
                return folder
        return None

    faults = set()
    checked = set()
    for path, target, allowed in files:
        if not path.startswith(root):
            continue
        relative = path[len(root):]
        checked.add(relative)
        try:
            with open(path, encoding="utf-8", errors="replace") as source:
                lines = source.readlines()
        except OSError as error:
            faults.add(f"{relative}: cannot be read ({error.strerror})")
            continue
        in_platform = relative.startswith("platform/")
        for number, text in enumerate(lines, 1):
            match = INCLUDE.match(text)
            if not match:
                continue
            header = match.group(1)
            where = f"{relative}:{number}"
            if in_platform and header.startswith(ABOVE_PLATFORM):
                faults.add(f'{where}: includes "{header}" from above the platform')
                continue
            folder = layer_of(header)
            if folder is not None and folder not in allowed:
                faults.add(f'{where}: includes "{header}" of the layer {layers[folder]}, '
                           f"which {target} does not depend on")
    for fault in sorted(faults):
        print(fault, file=sys.stderr)
    if faults:
        print(f"{len(faults)} include(s) cross the layers", file=sys.stderr)
        return 1
    print(f"includes follow the layers ({len(checked)} files, {len(layers)} platform layers)")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
