#!/usr/bin/env python3
"""Checks the layering of the sources and of the built objects. Prints every violation and exits 1
when there is one.

The layers, lowest first, are folders (ORDER). The rules:

  order     a file includes only from its own layer and the layers before it (jni/ and tools/, both
            on top, never include each other). Every include form counts: "a/b.h" from the root,
            <a/b.h>, and a path relative to the including file ("x.h", "../conn/x.h"); an include
            that names no file of the tree (a system header) is not ours to check.
  private   a private header (*_pr.h, and the engine's data header engine/nxtp_mc_data.h) is
            included only from its own folder.
  modules   protocols/ sees of engine/ only its module-facing header (engine/nxtp_modules.h).
  camera    camera/ and client/ never include a module's folder (protocols/<name>/...): they ask
            the call layer what a module can do.
  siblings  a module's folder (protocols/<a>/) never includes another module's (protocols/<b>/),
            and the shared module code (protocols/common/) includes no module: modules build on
            the common code and know nothing of each other.
  symbols   (with --objects DIR) no object of a lower layer refers to a symbol that only objects of
            higher layers define: a call made without an include, through a declaration written by
            hand, is caught here. DIR holds the objects as the build lays them out,
            <DIR>/<layer>/.../<file>.o (CMakeFiles/korven_core.dir).

Usage: check_layers.py [ROOT] [--objects DIR]
"""
import argparse
import os
import re
import shutil
import subprocess
import sys

ORDER = ["runtime", "platform", "media", "net", "bus", "conn", "engine", "protocols", "camera", "client", "jni", "tools"]
# jni/ and tools/ are both top layers and never include each other.
PEERS_FORBIDDEN = {("jni", "tools"), ("tools", "jni")}
PRIVATE_EXTRA = {"engine/nxtp_mc_data.h"}
MODULE_FACING = {"engine/nxtp_modules.h"}
SOURCE_SUFFIXES = (".h", ".hpp", ".inl", ".c", ".cc", ".cpp")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]')
DEFINED_TYPES = set("ABCDGRSTVWiu")  # global or weak definitions that resolve other objects' references


def layer_of(rel):
    """The layer of a path relative to the root (or to the object folder), or None."""
    first = rel.replace(os.sep, "/").split("/")[0]
    return first if first in ORDER else None


def module_of(rel):
    """The module folder of a protocols/ path ("common" for the shared code), or None for a file
    at the top of protocols/ or outside it."""
    parts = rel.split("/")
    return parts[1] if parts[0] == "protocols" and len(parts) > 2 else None


def is_private(rel):
    return rel.endswith("_pr.h") or rel in PRIVATE_EXTRA


def resolve(root, including_rel, form, name):
    """The included file as a root-relative path when it is a file of the tree, else None."""
    here = os.path.dirname(including_rel)
    candidates = []
    if form == '"':
        candidates.append(os.path.normpath(os.path.join(here, name)))
    candidates.append(os.path.normpath(name))
    for cand in candidates:
        if cand.startswith(".."):
            continue
        if layer_of(cand) and os.path.isfile(os.path.join(root, cand)):
            return cand.replace(os.sep, "/")
    return None


def include_violations(root):
    bad = []
    for top in ORDER:
        base = os.path.join(root, top)
        for dirpath, _, files in os.walk(base):
            for name in sorted(files):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                rel = os.path.relpath(os.path.join(dirpath, name), root).replace(os.sep, "/")
                bad.extend(check_file(root, rel))
    return bad


def check_file(root, rel):
    layer = layer_of(rel)
    bad = []
    with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as f:
        for lineno, line in enumerate(f, 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            target = resolve(root, rel, m.group(1), m.group(2))
            if target is None:
                continue
            close = ">" if m.group(1) == "<" else '"'
            where = f"{rel}:{lineno}: {m.group(1)}{m.group(2)}{close}"
            tlayer = layer_of(target)
            if (layer, tlayer) in PEERS_FORBIDDEN or ORDER.index(tlayer) > ORDER.index(layer):
                bad.append(f"{where}: order: {layer}/ includes {target} of the higher layer {tlayer}/")
            if is_private(target) and os.path.dirname(target) != os.path.dirname(rel):
                bad.append(f"{where}: private: {target} is private to {os.path.dirname(target)}/")
            if layer == "protocols" and tlayer == "engine" and target not in MODULE_FACING:
                bad.append(f"{where}: modules: protocols/ sees of engine/ only {', '.join(sorted(MODULE_FACING))}")
            if layer in ("camera", "client") and tlayer == "protocols" and target.count("/") > 1:
                bad.append(f"{where}: camera: {layer}/ includes the module folder of {target}")
            src_mod, dst_mod = module_of(rel), module_of(target)
            if src_mod and dst_mod and dst_mod not in ("common", src_mod):
                bad.append(f"{where}: siblings: protocols/{src_mod}/ includes the module folder of {target}")
    return bad


def nm_symbols(objects):
    """{object: (defined names, undefined names)} from one nm run over the objects."""
    out = {}
    if not objects:
        return out
    nm = shutil.which("nm")
    if not nm:
        raise RuntimeError("nm not found")
    text = subprocess.run([nm, "-P", "-A", *objects], check=True, capture_output=True, text=True).stdout
    for line in text.splitlines():
        # "<object>: <name> <type> [value size]"; the object name ends at the first ": ".
        obj, sep, rest = line.partition(": ")
        if not sep:
            continue
        parts = rest.split()
        if len(parts) < 2:
            continue
        name, kind = parts[0], parts[1]
        defined, undefined = out.setdefault(obj, (set(), set()))
        if kind == "U":
            undefined.add(name)
        elif kind in DEFINED_TYPES:
            defined.add(name)
    return out


def symbol_violations(objdir, root=None):
    objects = []
    for dirpath, _, files in os.walk(objdir):
        for name in sorted(files):
            if name.endswith(".o"):
                full = os.path.join(dirpath, name)
                rel = os.path.relpath(full, objdir)
                # An object whose source was moved or deleted is a leftover of an earlier build
                # in the same folder; it is not part of the library any more.
                if root and not os.path.exists(os.path.join(root, rel[:-2])):
                    continue
                if layer_of(rel):
                    objects.append(full)
    if not objects:
        return [f"{objdir}: symbols: no objects to check (build the library first)"]
    table = nm_symbols(objects)
    defined_in = {}
    for obj, (defined, _) in table.items():
        for name in defined:
            defined_in.setdefault(name, set()).add(layer_of(os.path.relpath(obj, objdir)))
    bad = []
    for obj in objects:
        layer = layer_of(os.path.relpath(obj, objdir))
        _, undefined = table.get(obj, (set(), set()))
        for name in sorted(undefined):
            layers = defined_in.get(name)
            if layers and all(ORDER.index(d) > ORDER.index(layer) for d in layers):
                bad.append(f"{os.path.relpath(obj, objdir)}: symbols: {layer}/ refers to {demangle(name)}, "
                           f"defined only in {', '.join(sorted(layers, key=ORDER.index))}/")
    return bad


def demangle(name):
    tool = shutil.which("c++filt")
    if not tool:
        return name
    return subprocess.run([tool, name], capture_output=True, text=True).stdout.strip() or name


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("root", nargs="?", default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    ap.add_argument("--objects", help="folder of the built objects, laid out by layer")
    args = ap.parse_args(argv)
    bad = include_violations(args.root)
    if args.objects:
        bad.extend(symbol_violations(args.objects, args.root))
    for line in bad:
        print(line)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
