#!/usr/bin/python3
"""Checks that every #include "..." of the product stays inside the modules its folder may use.

The layers are the folders of VORN_LAYERS in cmake/Vorn.cmake, from the bottom up (names quoted
together share a rank). A layer may rank its own modules the same way in VORN_<LAYER>_LAYERS
(VORN_SSF_LAYERS for ssf). Every folder below a layer that holds sources is a module and declares,
in its CMakeLists.txt, `vorn_module(NAME [PROVIDER] [USES folder...])`: the modules it may use. The
check fails when a module uses one of a higher layer or of a higher rank inside its layer, when
the uses run round (a module reaches itself through them), when a file includes a header of a
module its own does not declare, when a folder with sources declares no module, and when a module
of a ranked layer has no rank.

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


def read_ranks(root, variable):
    """{name: rank} from the set(variable ...) of cmake/Vorn.cmake, or None without one."""
    text = strip_cmake_comments(open(os.path.join(root, 'cmake', 'Vorn.cmake')).read())
    m = re.search(r'\bset\(\s*' + variable + r'\b([^)]*)\)', text)
    if not m:
        return None
    ranks = {}
    for rank, group in enumerate(shlex.split(m.group(1))):
        for name in group.split():
            ranks[name] = rank
    return ranks


def read_layers(root):
    """{layer folder: rank}, from the set(VORN_LAYERS ...) of cmake/Vorn.cmake."""
    ranks = read_ranks(root, 'VORN_LAYERS')
    if ranks is None:
        raise SystemExit('cmake/Vorn.cmake: no set(VORN_LAYERS ...)')
    return ranks


def ranks_variable(layer):
    return f'VORN_{layer.upper()}_LAYERS'


def read_inner_ranks(root, ranks, modules):
    """{module: rank inside its layer} for the layers that rank their modules, and the faults."""
    inner, faults = {}, []
    for layer in ranks:
        variable = ranks_variable(layer)
        declared = read_ranks(root, variable)
        if declared is None:
            continue
        for name in declared:
            if name not in modules or layer_of(name) != layer:
                faults.append(f'cmake/Vorn.cmake: {variable} names {name}, which is no module of '
                              f'layer {layer}')
        for module in sorted(modules):
            if layer_of(module) != layer:
                continue
            if module in declared:
                inner[module] = declared[module]
            else:
                faults.append(f'{module}: has no rank in {variable}')
    return inner, faults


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
    return modules, faults


def layer_of(module):
    return module.split('/')[0]


def runs_up(user, used, ranks, inner):
    """Where a use of `used` by `user` runs upward: the higher layer or rank, else None."""
    if ranks[layer_of(used)] > ranks[layer_of(user)]:
        return 'layer'
    if layer_of(used) == layer_of(user) and inner.get(used, 0) > inner.get(user, 0):
        return 'rank'
    return None


def upward_uses(modules, ranks, inner):
    """The faults of declared uses of a higher layer, or of a higher rank inside the layer."""
    faults = []
    for name, (lists, uses) in sorted(modules.items()):
        for use in uses:
            if use not in modules or use == name:
                continue
            upward = runs_up(name, use, ranks, inner)
            if upward == 'layer':
                faults.append(f'{lists}: {name} (layer {layer_of(name)}) uses {use} of the higher '
                              f'layer {layer_of(use)}')
            elif upward == 'rank':
                faults.append(f'{lists}: {name} uses {use}, which ranks higher in layer '
                              f'{layer_of(name)}')
    return faults


def path_between(start, goal, uses):
    """The shortest chain of declared uses from start to goal ([start, ..., goal]), or None."""
    chains, seen = [[start]], {start}
    while chains:
        chain = chains.pop(0)
        for use in sorted(uses.get(chain[-1], ())):
            if use == goal:
                return chain + [use]
            if use not in seen:
                seen.add(use)
                chains.append(chain + [use])
    return None


def circles(modules, ranks, inner):
    """One fault for each set of modules whose declared uses run round (reach each other); uses
    that run upward are faults of their own and left out here."""
    uses = {name: {u for u in declared
                   if u in modules and u != name and not runs_up(name, u, ranks, inner)}
            for name, (_, declared) in modules.items()}
    faults, reported = [], set()
    for name in sorted(modules):
        ring = path_between(name, name, uses) if name not in reported else None
        if ring is None:
            continue
        reported |= {m for m in modules
                     if path_between(name, m, uses) and path_between(m, name, uses)}
        faults.append(f'{modules[name][0]}: the uses run round: {" -> ".join(ring)}')
    return faults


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
    inner, rank_faults = read_inner_ranks(root, ranks, modules)
    faults += rank_faults + upward_uses(modules, ranks, inner) + circles(modules, ranks, inner)
    declared = {name: set(uses) for name, (_, uses) in modules.items()}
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
                            upward = runs_up(module, used, ranks, inner)
                            back = path_between(used, module, declared)
                            if upward == 'layer':
                                why = f'crosses upward from layer {layer_of(module)} to {layer_of(used)}'
                            elif upward == 'rank':
                                why = (f'runs upward inside layer {layer_of(module)} from {module} '
                                       f'to {used}')
                            else:
                                why = f'{used} is not among the uses {module} declares'
                                if back is not None:
                                    why += f', and runs round: {" -> ".join([module] + back)}'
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
