#!/usr/bin/env python3
"""Writes OUTPUT_DIR/compile_commands.json: the compile commands of BUILD_DIR with one command per source.

A source that several targets compile (the plug-ins' shared code in each fuzz replay, a plug-in built once
more for a test) has one command per target; clang-tidy would read it once for each, and the complexity
gate asks the same of every one of them. The first command of each source is kept.
Usage: UniqueCompileCommands.py BUILD_DIR OUTPUT_DIR
"""
import json
import os
import sys


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: UniqueCompileCommands.py BUILD_DIR OUTPUT_DIR")
    build_dir, output_dir = sys.argv[1], sys.argv[2]
    with open(os.path.join(build_dir, "compile_commands.json"), encoding="utf-8") as file:
        commands = json.load(file)
    seen = set()
    unique = []
    for command in commands:
        source = os.path.normpath(os.path.join(command["directory"], command["file"]))
        if source not in seen:
            seen.add(source)
            unique.append(command)
    os.makedirs(output_dir, exist_ok=True)
    with open(os.path.join(output_dir, "compile_commands.json"), "w", encoding="utf-8") as file:
        json.dump(unique, file, indent=2)


if __name__ == "__main__":
    main()
