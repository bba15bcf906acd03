#!/usr/bin/python3
"""Runs the examples of the guide in docs/ and checks what they print.

Usage: run_examples.py SOURCE_DIR BINARY_DIR [--sanitized=LIBASAN] [--keep] [PAGE.md ...]

Runs every page of docs/ unless pages are named; --keep leaves the scratch directories in place;
--sanitized says that the provider was built with AddressSanitizer, whose runtime is LIBASAN:
the pages' `openssl` commands (and the authority's), which load the provider as their engine,
then run with that runtime preloaded and leak detection off, and `cc` builds hosts with the
sanitizer, so every example runs as it does in the plain build.

The guide marks its examples in the Markdown itself:
  ```sh                   a block of commands, run as it stands;
  <!-- output -->         the ```text block after it is everything the previous ```sh block
                          prints, standard output and standard error as they come, line by line
                          in order (blanks at either end of a line and empty lines are not
                          compared); the guide marks what it leaves out: "..." inside a line
                          stands for any text, a line of only "..." for any lines, none
                          included. A ```sh block without an output block must print nothing;
  <!-- file: NAME -->     the block after it is appended to the file NAME (the first piece
                          creates it) at that point of the run.
Every other block is left alone. The blocks of one page run in page order in one bash session
(variables and the working directory carry over from block to block) under `set -e` and
`pipefail`: a command that fails stops the page, unless the example itself handles its status
(as in `signprobe ... || echo "exit status $?"`). A page that starts a server in the background
stops it before its end; a page that leaves a process running fails (and the process is killed).

Each page runs in a scratch directory of its own that starts with the fixtures of
tests/docs/make_fixtures.sh, with this environment: VORN (the source tree), LIB (the built
provider), signprobe on PATH, TSA_URL (a time-stamping authority), REPO_URL (a certificate
repository that knows Anna Smirnova's certificate under the SNILS 123-456-789 01) and
PKCS11_MODULE (softhsm2). The authority and the repository are the tests' loopback servers on
127.0.0.1; the root's CRL is served by the same server as the authority. DIR_LIBRARY and
VEYSSL_CONF are unset.
"""
import difflib
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SNILS = "123-456-789 01"
PAGE_TIMEOUT = 300

MARKER = re.compile(r"^<!--\s*(output|file:\s*(\S+))\s*-->\s*$")
FENCE = re.compile(r"^```(\S*)")


class Block:
    def __init__(self, kind, lang, line, text, name=None):
        self.kind = kind  # "run", "file" or "output"
        self.lang = lang
        self.line = line
        self.text = text
        self.name = name
        self.expected = None  # output block of a run block


def parse_page(path):
    """The marked blocks of a page in order; output blocks are attached to their run block."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    blocks = []
    pending = None
    last_run = None
    i = 0
    while i < len(lines):
        line = lines[i]
        m = MARKER.match(line)
        if m:
            pending = m
            i += 1
            continue
        f = FENCE.match(line)
        if not f:
            if line.strip():
                pending = None
            i += 1
            continue
        lang = f.group(1)
        start = i + 1
        i += 1
        body = []
        while i < len(lines) and not lines[i].startswith("```"):
            body.append(lines[i])
            i += 1
        if i == len(lines):
            raise ValueError("%s:%d: block not closed" % (path, start))
        i += 1
        text = "\n".join(body) + "\n"
        if pending is not None and pending.group(1) == "output":
            if last_run is None or last_run.expected is not None:
                raise ValueError("%s:%d: output block without its command block" % (path, start))
            last_run.expected = Block("output", lang, start, text)
        elif pending is not None:
            blocks.append(Block("file", lang, start, text, pending.group(2)))
        elif lang == "sh":
            last_run = Block("run", lang, start, text)
            blocks.append(last_run)
        pending = None
    return blocks


ELISION = "..."


def compared_lines(text):
    """The lines of a text as they are compared: blanks at either end trimmed, empty lines out."""
    return [l.strip() for l in text.split("\n") if l.strip()]


def line_pattern(expected):
    parts = [re.escape(p) for p in expected.split(ELISION)]
    return re.compile("^" + ".*".join(parts) + "$")


def output_matches(expected, stdout, stderr=""):
    """Whether what a block printed is what the guide shows: every printed line in order, none
    more, none less, except where the guide marks an elision. Standard output and standard error
    each keep their own order; how the two interleave is not compared, because a terminal (where
    standard output goes line by line) and a file (where it goes at exit) see them differently."""
    out, err = compared_lines(stdout), compared_lines(stderr)
    # reach[j][k]: the guide's lines so far account for the first j lines of standard output
    # and the first k of standard error.
    reach = [[False] * (len(err) + 1) for _ in range(len(out) + 1)]
    reach[0][0] = True
    for want in compared_lines(expected):
        step = [[False] * (len(err) + 1) for _ in range(len(out) + 1)]
        if want == ELISION:
            for j in range(len(out) + 1):
                for k in range(len(err) + 1):
                    step[j][k] = reach[j][k] or (j > 0 and step[j - 1][k]) or \
                        (k > 0 and step[j][k - 1])
        else:
            pattern = line_pattern(want)
            for j in range(len(out) + 1):
                for k in range(len(err) + 1):
                    step[j][k] = (j > 0 and reach[j - 1][k] and
                                  pattern.match(out[j - 1]) is not None) or \
                        (k > 0 and reach[j][k - 1] and pattern.match(err[k - 1]) is not None)
        reach = step
    return reach[len(out)][len(err)]


def output_difference(expected, stdout, stderr=""):
    """What to show when the output differs: the guide's lines against the printed ones."""
    printed = compared_lines(stdout)
    if stderr.strip():
        printed += ["[standard error]"] + compared_lines(stderr)
    diff = difflib.unified_diff(compared_lines(expected), printed, "the guide shows",
                                "the example printed", lineterm="", n=2)
    return "\n".join(diff)


def start_server(script, directory, log):
    process = subprocess.Popen(["/usr/bin/python3", script, directory, log],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    port = process.stdout.readline().strip()
    if not port.isdigit():
        process.kill()
        raise RuntimeError("%s did not start" % script)
    return process, int(port)


def sha1_id(pem):
    out = subprocess.run(["openssl", "x509", "-in", pem, "-noout", "-fingerprint", "-sha1"],
                         check=True, capture_output=True, text=True).stdout
    return out.split("=", 1)[1].strip().replace(":", "").lower()


class World:
    """The loopback servers and the fixtures every page starts from."""

    def __init__(self):
        self.servers = []

    def start(self, source, binary, asan_runtime, root):
        self.source, self.binary, self.root = source, binary, root
        support = os.path.join(source, "tests", "support")
        docs = os.path.join(root, "server")
        repo = os.path.join(root, "repository")
        os.makedirs(docs)
        os.makedirs(repo)
        http, http_port = start_server(os.path.join(support, "crl_http_server.py"), docs,
                                       os.path.join(root, "server.log"))
        self.servers.append(http)
        repository, repo_port = start_server(os.path.join(support, "repository_server.py"),
                                             repo, os.path.join(root, "repository.log"))
        self.servers.append(repository)
        base = "http://127.0.0.1:%d" % http_port
        self.fixtures = os.path.join(root, "fixtures")
        tsa_config = os.path.join(docs, "tsa.cnf")
        subprocess.run([os.path.join(source, "tests", "docs", "make_fixtures.sh"), self.fixtures,
                        base + "/ca.crl", os.path.join(docs, "ca.crl"), tsa_config], check=True)
        # The authority signs with GOST keys through the provider's engine, loaded by the
        # openssl command; a sanitized provider needs its runtime loaded first.
        engine = os.path.join(docs, "engine.cnf")
        with open(engine, "w", encoding="utf-8") as f:
            f.write("openssl_conf = init\n[init]\nengines = engines\n[engines]\ngost = gost\n"
                    "[gost]\ndynamic_path = %s\ndefault_algorithms = ALL\n"
                    % os.path.join(binary, "libvornssf.so"))
        env = {"OPENSSL_CONF": engine}
        if asan_runtime:
            env.update(sanitized_openssl_env(asan_runtime))
        with open(os.path.join(docs, "responders.json"), "w", encoding="utf-8") as f:
            json.dump({"tsa": {"kind": "tsp", "env": env,
                               "args": ["-config", tsa_config, "-section", "tsa"]}}, f)
        shutil.copy(os.path.join(self.fixtures, "second.pem"), repo)
        anna = sha1_id(os.path.join(self.fixtures, "second.pem"))
        with open(os.path.join(repo, "table"), "w", encoding="utf-8") as f:
            f.write("snils %s %s\ncert %s second.pem\n" % (SNILS.replace("-", "").replace(" ", ""),
                                                         anna, anna))
        self.env = {
            "VORN": source,
            "LIB": os.path.join(binary, "libvornssf.so"),
            "TSA_URL": base + "/tsa",
            "REPO_URL": "http://127.0.0.1:%d/ws" % repo_port,
            "PKCS11_MODULE": find_softhsm(),
        }
        self.tools = os.path.join(root, "tools")
        os.makedirs(self.tools)
        # The examples' python3 is Debian's, whatever else comes first on PATH.
        os.symlink("/usr/bin/python3", os.path.join(self.tools, "python3"))
        if asan_runtime:
            # A host program must carry the sanitizer runtime to load the sanitized provider.
            self.tool("cc", "exec /usr/bin/cc -fsanitize=address,undefined \"$@\"\n")
            # The openssl command is no sanitized program: it gets the runtime preloaded, for it
            # alone, so that it can load the provider as its engine.
            self.tool("openssl", "".join("export %s=%s\n" % (k, shq(v)) for k, v in
                                         sanitized_openssl_env(asan_runtime).items()) +
                      "exec /usr/bin/openssl \"$@\"\n")

    def tool(self, name, body):
        path = os.path.join(self.tools, name)
        with open(path, "w", encoding="utf-8") as f:
            f.write("#!/bin/sh\n" + body)
        os.chmod(path, 0o755)

    def stop(self):
        for process in self.servers:
            process.send_signal(signal.SIGTERM)
        for process in self.servers:
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()


def sanitized_openssl_env(asan_runtime):
    """What an unsanitized program needs to load the sanitized provider: the sanitizer's runtime
    first of all libraries, and no leak report of its own at exit."""
    return {"LD_PRELOAD": asan_runtime, "ASAN_OPTIONS": "detect_leaks=0"}


def find_softhsm():
    for d in ("/usr/lib/softhsm", "/usr/lib/x86_64-linux-gnu/softhsm"):
        path = os.path.join(d, "libsofthsm2.so")
        if os.path.exists(path):
            return path
    return ""


def run_page(world, page, blocks, scratch):
    """Runs the blocks of one page; returns a list of failure texts."""
    work = os.path.join(scratch, "work")
    shutil.copytree(world.fixtures, work)
    meta = os.path.join(scratch, "meta")
    os.makedirs(meta)
    script = ["set -o pipefail", "cd %s" % shq(work)]
    created = set()
    for n, block in enumerate(blocks):
        piece = os.path.join(meta, "block-%d" % n)
        with open(piece, "w", encoding="utf-8") as f:
            f.write(block.text)
        if block.kind == "file":
            op = ">>" if block.name in created else ">"
            created.add(block.name)
            script.append("cat %s %s %s" % (shq(piece), op, shq(block.name)))
            continue
        out = os.path.join(meta, "out-%d" % n)
        err = os.path.join(meta, "err-%d" % n)
        script.append("set -e")
        script.append("{ . %s; } > %s 2> %s < /dev/null" % (shq(piece), shq(out), shq(err)))
        script.append("set +e")
        script.append("echo done > %s" % shq(os.path.join(meta, "done-%d" % n)))
    env = dict(os.environ)
    # The examples start from no configuration and reach the loopback servers directly.
    for name in ("DIR_LIBRARY", "VEYSSL_CONF", "http_proxy", "https_proxy", "all_proxy",
                 "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"):
        env.pop(name, None)
    env.update(world.env)
    env["PATH"] = os.pathsep.join([world.tools, world.binary, env.get("PATH", "")])
    session = subprocess.Popen(["bash", "-c", "\n".join(script) + "\n"], env=env, cwd=work,
                               stdin=subprocess.DEVNULL, start_new_session=True)
    failures = []
    try:
        session.wait(timeout=PAGE_TIMEOUT)
    except subprocess.TimeoutExpired:
        failures.append("%s: the examples did not finish within %d s" % (page, PAGE_TIMEOUT))
    if not stop_group(session):
        failures.append("%s: the page left processes running (a server it did not stop)" % page)
    for n, block in enumerate(blocks):
        if block.kind != "run":
            continue
        stdout = read_text(os.path.join(meta, "out-%d" % n))
        stderr = read_text(os.path.join(meta, "err-%d" % n))
        where = "%s:%d" % (page, block.line)
        if not os.path.exists(os.path.join(meta, "done-%d" % n)):
            ran = os.path.exists(os.path.join(meta, "out-%d" % n))
            failures.append("%s: the example %s:\n%s--- its output:\n%s%s" %
                            (where, "failed" if ran else "did not run", block.text, stdout,
                             stderr))
            break
        expected = block.expected.text if block.expected is not None else ""
        if not output_matches(expected, stdout, stderr):
            failures.append("%s: the example printed other than the guide shows:\n%s" %
                            (where, output_difference(expected, stdout, stderr)))
    return failures


def stop_group(session, grace=5.0):
    """Ends whatever the page's session left running (it is a process group of its own);
    False when something was still running after the grace time and had to be killed."""
    if session.poll() is None:
        os.killpg(session.pid, signal.SIGKILL)
        session.wait()
    deadline = time.time() + grace
    while True:
        try:
            os.killpg(session.pid, 0)
        except ProcessLookupError:
            return True
        if time.time() > deadline:
            try:
                os.killpg(session.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            return False
        time.sleep(0.1)


def read_text(path):
    if not os.path.exists(path):
        return ""
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


def shq(text):
    return "'" + text.replace("'", "'\\''") + "'"


def main(argv):
    args = [a for a in argv[1:] if not a.startswith("--")]
    if len(args) < 2:
        sys.stderr.write(__doc__)
        return 2
    source, binary = args[0], args[1]
    pages = args[2:] or sorted(p for p in os.listdir(os.path.join(source, "docs"))
                                if p.endswith(".md"))
    asan_runtime = next((a.split("=", 1)[1] for a in argv if a.startswith("--sanitized=")), "")
    keep = "--keep" in argv
    root = tempfile.mkdtemp(prefix="vorn-guide-")
    world = World()
    failures = []
    count = 0
    try:
        world.start(source, binary, asan_runtime, root)
        for page in pages:
            blocks = parse_page(os.path.join(source, "docs", page))
            count += sum(1 for b in blocks if b.kind == "run")
            scratch = os.path.join(root, page.replace(".md", ""))
            os.makedirs(scratch)
            started = time.time()
            page_failures = run_page(world, page, blocks, scratch)
            print("%s: %d examples, %.1f s%s" % (page, sum(1 for b in blocks if b.kind == "run"),
                                                 time.time() - started,
                                                 ", FAILED" if page_failures else ""))
            failures += page_failures
    finally:
        world.stop()
        if keep:
            print("kept", root)
        else:
            shutil.rmtree(root, ignore_errors=True)
    for failure in failures:
        print("\n" + failure)
    if count == 0:
        print("no examples found")
        return 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
