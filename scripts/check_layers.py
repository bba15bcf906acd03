#!/usr/bin/python3
"""Checks that every #include "..." of the product stays inside the modules its folder may use.

The layers are the folders of VORN_LAYERS in cmake/Vorn.cmake, from the bottom up (names quoted
together share a rank). Every folder below a layer that holds sources is a module and declares, in
its CMakeLists.txt, `vorn_module(NAME [PROVIDER] [USES folder...])`: the modules it may use. The
check fails when a module uses one of a higher layer, when a file includes a header of a module
its own does not declare, or when a folder with sources declares no module.

Usage: check_layers.py [SOURCE_DIR]   (prints one line a fault; exit status 1 when there is one)
"""
import os
import re
import shlex
import sys

SOURCE_SUFFIXES = ('.c', '.cc', '.h')
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def strip_cmake_comments(text):
    return '\n'.join(re.sub(r'#.*', '', line) for line in text.splitlines())


def read_layers(root):
    """{layer folder: rank}, from the set(VORN_LAYERS ...) of cmake/Vorn.cmake."""
    text = strip_cmake_comments(open(os.path.join(root, 'cmake', 'Vorn.cmake')).read())
    m = re.search(r'\bset\(\s*VORN_LAYERS\b([^)]*)\)', text)
    if not m:
        raise SystemExit('cmake/Vorn.cmake: no set(VORN_LAYERS ...)')
    ranks = {}
    for rank, group in enumerate(shlex.split(m.group(1))):
        for name in group.split():
            ranks[name] = rank
    return ranks


def read_modules(root, ranks):
    """{module folder: (CMakeLists path, declared uses)} and the faults of the declarations."""
    modules, faults = {}, []
    for layer in ranks:
        for folder, dirs, _ in os.walk(os.path.join(root, layer)):
            dirs.sort()
            lists = os.path.join(folder, 'CMakeLists.txt')
            if not os.path.isfile(lists):
                continue
            text = strip_cmake_comments(open(lists).read())
            calls = re.findall(r'\bvorn_module\(([^)]*)\)', text)
            if not calls:
                continue
            words = calls[0].split()
            uses = words[words.index('USES') + 1:] if 'USES' in words else []
            modules[os.path.relpath(folder, root)] = (os.path.relpath(lists, root), uses)
    for name, (lists, uses) in sorted(modules.items()):
        for use in uses:
            if use not in modules:
                faults.append(f'{lists}: {name} uses {use}, which is no module')
            elif use == name:
                faults.append(f'{lists}: {name} names itself among its uses')
            elif ranks[layer_of(use)] > ranks[layer_of(name)]:
                faults.append(f'{lists}: {name} (layer {layer_of(name)}) uses {use} of the higher '
                              f'layer {layer_of(use)}')
    return modules, faults


def layer_of(module):
    return module.split('/')[0]


def owner(path, modules):
    """The module whose folder holds path (the deepest one), or None."""
    folder = os.path.dirname(path)
    while folder:
        if folder in modules:
            return folder
        folder = os.path.dirname(folder)
    return None


def check(root):
    ranks = read_layers(root)
    modules, faults = read_modules(root, ranks)
    for layer in ranks:
        for folder, dirs, files in os.walk(os.path.join(root, layer)):
            dirs.sort()
            sources = sorted(f for f in files if f.endswith(SOURCE_SUFFIXES))
            if not sources:
                continue
            module = os.path.relpath(folder, root)
            if module not in modules:
                faults.append(f'{module}: holds sources but declares no vorn_module')
                continue
            allowed = set(modules[module][1]) | {module}
            for name in sources:
                path = os.path.join(module, name)
                with open(os.path.join(root, path), errors='replace') as f:
                    for number, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        target = m.group(1)
                        used = owner(target, modules) if '/' in target else module
                        if used is None:
                            faults.append(f'{path}:{number}: "{target}" belongs to no module')
                        elif used not in allowed:
                            if ranks[layer_of(used)] > ranks[layer_of(module)]:
                                why = f'crosses upward from layer {layer_of(module)} to {layer_of(used)}'
                            else:
                                why = f'{used} is not among the uses {module} declares'
                            faults.append(f'{path}:{number}: "{target}": {why}')
    return faults


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                           os.path.join(os.path.dirname(__file__), '..'))
    faults = check(root)
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
