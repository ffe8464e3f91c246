#!/usr/bin/python3
"""Types command lines with a Tab into an interactive bash that has duetctl's completion,
and checks what the line became: completion as bash itself does it, folders, spaces and
words that bash breaks at = and : included.

    check_completion.py COMPLETION_FILE

Prints one line per case that went wrong and exits 1 when any did.
"""
import os
import pty
import select
import subprocess
import sys
import tempfile
import time


def read_until(fd, marker, timeout=10.0):
    data = b""
    deadline = time.monotonic() + timeout
    while marker not in data:
        left = deadline - time.monotonic()
        if left <= 0:
            raise TimeoutError(f"waited for {marker!r}, got {data!r}")
        ready, _, _ = select.select([fd], [], [], left)
        if ready:
            chunk = os.read(fd, 4096)
            if not chunk:
                raise EOFError(data)
            data += chunk
    return data


def main():
    completion = os.path.abspath(sys.argv[1])
    work = tempfile.mkdtemp(prefix="duetctl-completion.")
    os.makedirs(os.path.join(work, "logs", "lines"))
    os.makedirs(os.path.join(work, "my logs"))
    open(os.path.join(work, "logs", "old.csv"), "w").close()
    open(os.path.join(work, "station.db"), "w").close()

    controller, terminal = pty.openpty()
    env = {"PATH": "/usr/bin:/bin", "HOME": work, "TERM": "dumb", "INPUTRC": "/dev/null",
           "LC_ALL": "C.UTF-8", "PS1": "ready> "}
    shell = subprocess.Popen(["bash", "--norc", "--noprofile", "-i"], cwd=work, env=env,
                             stdin=terminal, stdout=terminal, stderr=terminal,
                             start_new_session=True)
    os.close(terminal)

    def run(line):
        os.write(controller, line.encode())
        return read_until(controller, b"ready> ")

    failures = []
    try:
        read_until(controller, b"ready> ")
        # The arguments the completed line would pass, each in <>.
        run(f"source '{completion}'; duetctl() {{ printf '<%s>' \"$@\"; echo END; }}\n")
        cases = [
            # typed before Tab, typed after it, the arguments duetctl gets
            ("duetctl station --log logs/li", "x", "<station><--log><logs/lines/x>"),
            ("duetctl station --log logs/o", "x", "<station><--log><logs/old.csv><x>"),
            ("duetctl station --log my", "x", "<station><--log><my logs/x>"),
            ("duetctl station --log=logs/li", "x", "<station><--log=logs/lines/x>"),
            ("duetctl station --db sq", "st", "<station><--db><sqlite:st>"),
            ("duetctl station --db sqlite:sta", "", "<station><--db><sqlite:station.db>"),
            ("duetctl station --db sqlite:", "x", "<station><--db><sqlite:x>"),
            ("duetctl station --db=sqlite:my", "x", "<station><--db=sqlite:my logs/x>"),
            ("duetctl station --db post", "h", "<station><--db><postgresql://h>"),
            ("duetctl --device my", "x", "<--device><my logs/x>"),
            ("duetctl --db sqlite:station.db stati", "", "<--db><sqlite:station.db><station>"),
            ("duetctl station --mo", "", "<station><--mouse>"),
            ("duetctl rep", "", "<report>"),
            ("duetctl report --su", "", "<report><--summary>"),
            ("duetctl se", "", "<send>"),
            ("duetctl send --set", "", "<send><--set-aside>"),
            ("duetctl send --un", "", "<send><--until>"),
            ("duetctl send --until 2h --st", "", "<send><--until><2h><--station>"),
            ("duetctl report --station line-a --db sqlite:sta", "",
             "<report><--station><line-a><--db><sqlite:station.db>"),
        ]
        for typed, after, expected in cases:
            out = run(typed + "\t" + after + "\n")
            # What the function printed: the last line with its end mark.
            printed = [l for l in out.decode(errors="replace").splitlines() if l.endswith("END")]
            got = printed[-1][:-3] if printed else out.decode(errors="replace")
            if got != expected:
                failures.append(f"{typed!r} + Tab + {after!r}: got {got!r}, want {expected!r}")
    finally:
        shell.kill()
        shell.wait()
        os.close(controller)
        subprocess.run(["rm", "-rf", work], check=False)
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
