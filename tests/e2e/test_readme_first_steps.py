"""The README's first steps as a new user meets them: the blocks of its
second-terminal part, taken from the README's own text and pasted in order
into one shell that refuses unmatched globs, with a pause longer than a
reader's between them, against a fresh controller on the test's ports."""

import re
import subprocess

from conftest import SOURCE_DIR

# Longer than the factory's idle time-out of a session (30 s): the steps must
# not depend on being typed quickly.
READER_PAUSE = 31


def first_steps():
    """The pasted steps in order: each a run of lines of an indented block
    (blank lines and prose end a step), with the ports of the README."""
    text = (SOURCE_DIR / "README.md").read_text()
    section = text[text.index("\n## First steps\n"):]
    section = section[:section.index("\n## ", 1)]
    section = section[section.index("From a second terminal"):]
    steps, current = [], []
    for line in section.splitlines():
        if line.startswith("    "):
            current.append(line[4:])
        elif current:
            steps.append("\n".join(current) + "\n")
            current = []
    if current:
        steps.append("\n".join(current) + "\n")
    return steps


def test_first_steps_run_as_pasted_at_reading_speed(controller, tmp_path):
    host = controller()
    host.wait_for(r"\[WEB\] Core initialization - End", 60)
    steps = first_steps()
    assert len(steps) >= 5, steps
    script = ""
    for i, step in enumerate(steps):
        step = step.replace("127.0.0.1:8080", f"127.0.0.1:{host.http_port}")
        step = step.replace("127.0.0.1:8443", f"127.0.0.1:{host.https_port}")
        script += ("" if i == 0 else f"sleep {READER_PAUSE}\n") + f"{step}echo; echo '@@ {i}'\n"
    # A URL left unquoted would fail here, as in shells that refuse unmatched globs.
    run = subprocess.run(["bash", "-O", "failglob", "-e", "-o", "pipefail", "-c", script], cwd=tmp_path,
                         capture_output=True, text=True, timeout=60 + READER_PAUSE * len(steps) * 2)
    assert run.returncode == 0, (run.stdout, run.stderr)
    parts = re.split(r"\n@@ (\d+)\n", "\n" + run.stdout)
    answers = {int(parts[i + 1]): parts[i].strip() for i in range(0, len(parts) - 1, 2)}

    def answer(fragment, last=False):
        found = [i for i, step in enumerate(steps) if fragment in step]
        return answers[found[-1] if last else found[0]]

    assert answer("type=ISINITIALSETUP").startswith('"YES"')
    assert "korvane_vx_session" in (tmp_path / "jar").read_text()
    reads = answer("curl -b jar 'http://127.0.0.1:8080/RTCAPP'")
    assert '"user":"admin"' in reads, reads
    assert answer("'http://127.0.0.1:8080/SETPARAMVALUE/'") == "255"
    # The HTTPS block, whole: its login took, its write went through.
    assert "__Host-korvane_vx_secure_session" in (tmp_path / "jar-tls").read_text()
    assert host.command("param get 1 1462 0") == "7.5"
    # Logged out: the session's cookie names no user any more.
    after = subprocess.run(["curl", "-s", "-b", str(tmp_path / "jar"),
                            f"http://127.0.0.1:{host.http_port}/STATUSAPP?type=LOGGEDINUSER"],
                           capture_output=True, text=True).stdout
    assert '"user":"admin"' not in after, after
    assert host.stop() == 0
