"""The README's first steps as a new user meets them: the commands of its
second-terminal block, taken from the README's own text and run in order in
one shell, against a fresh controller on the test's ports."""

import re
import subprocess

from conftest import SOURCE_DIR


def first_steps_commands():
    """The block's commands in order, continuation lines joined to their command."""
    text = (SOURCE_DIR / "README.md").read_text()
    section = text[text.index("\n## First steps\n"):]
    section = section[:section.index("\n## ", 1)]
    block = re.search(r"\n((?:    [^\n]*\n|\n)+)", section[section.index("From a second terminal"):]).group(1)
    commands, current = [], ""
    for line in block.splitlines():
        line = line[4:]
        if not current and (not line.strip() or line.startswith("#")):
            continue
        current += line + "\n"
        if not line.endswith("\\"):
            commands.append(current)
            current = ""
    return commands


def test_first_steps_run_as_pasted(controller, tmp_path):
    host = controller()
    host.wait_for(r"\[WEB\] Core initialization - End", 60)
    commands = first_steps_commands()
    script = ""
    for i, command in enumerate(commands):
        command = command.replace("127.0.0.1:8080", f"127.0.0.1:{host.http_port}")
        command = command.replace("127.0.0.1:8443", f"127.0.0.1:{host.https_port}")
        script += f"{command}echo; echo '@@ {i}'\n"
    script += 'echo "@@ token $TOKEN"\n'
    run = subprocess.run(["bash", "-e", "-o", "pipefail", "-c", script], cwd=tmp_path, capture_output=True,
                         text=True, timeout=120)
    assert run.returncode == 0, (run.stdout, run.stderr)
    parts = re.split(r"\n@@ (\d+)\n", run.stdout)
    answers = {int(parts[i + 1]): parts[i].strip() for i in range(0, len(parts) - 1, 2)}

    def answer(fragment):
        return answers[next(i for i, c in enumerate(commands) if fragment in c)]

    assert answer("type=ISINITIALSETUP") == '"YES"'
    assert "korvane_vx_session" in (tmp_path / "jar").read_text()
    assert '"user":"admin"' in answer("curl -b jar 'http://127.0.0.1:8080/STATUSAPP?type=LOGGEDINUSER'")
    token = re.search(r"@@ token (\S+)", run.stdout).group(1)
    assert token in answer("curl -b jar 'http://127.0.0.1:8080/STATUSAPP?type=LOGGEDINUSER'")
    assert answer("/SETPARAMVALUE/") == "255"
    assert host.command("param get 1 1462 0") == "12.5"
    # Logged out: the session's cookie names no user any more.
    assert "korvane_vx_session" not in answer("LOGOUT")
    after = subprocess.run(["curl", "-s", "-b", str(tmp_path / "jar"),
                            f"http://127.0.0.1:{host.http_port}/STATUSAPP?type=LOGGEDINUSER"],
                           capture_output=True, text=True).stdout
    assert '"user":"admin"' not in after, after
    assert host.stop() == 0
