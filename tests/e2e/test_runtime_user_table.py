"""The module's user-management table as the controller's runtime uses it:
the simulated controller's console calls its operations ("kvtr ..."), also
from a task of its own while the web server serves requests."""

import re
import subprocess
import threading


def started(controller):
    host = controller()
    host.wait_for(r"\[WEB\] Core initialization - End")
    return host


def token_of(answer):
    match = re.fullmatch(r"result (-?\d+)(?: token (\S+))?", answer)
    assert match, answer
    return int(match.group(1)), match.group(2)


def add_user(host, name, password, *groups):
    line = f"kvtr add-user system NAME={name} PASSWORD={password}"
    if groups:
        line += " groups " + " ".join(groups)
    return host.command(line)


def test_login_privilege_logout_through_the_console(controller):
    host = started(controller)
    assert host.command("kvtr users -").startswith("result -"), "nobody lists users"
    assert add_user(host, "ops", "OpsPass123", "User") == "result 0"
    assert host.command("kvtr add-privilege system User Run") == "result 0"

    result, token = token_of(host.command("kvtr login ops OpsPass123"))
    assert result == 0 and len(token) == 76
    assert host.command(f"kvtr has-privilege {token} Run") == "result 1"
    assert host.command(f"kvtr thread has-privilege {token} Run") == "result 1", "from another task"
    assert host.command(f"kvtr privileges {token}") == "result 0 count 1 [Run]"
    assert host.command(f"kvtr attr {token} ops HASHED_PASSWORD") == "result -32761"
    assert host.command("kvtr attr system ops HASHED_PASSWORD").startswith("result 0 value $")
    assert host.command(f"kvtr logout {token}") == "result 0"
    assert host.command(f"kvtr has-privilege {token} Run") == "result 0"

    assert token_of(host.command("kvtr login ops wrong")) == (-32764, None)
    assert "system" not in host.command("kvtr help").split("token: ")[0], "the SYSTEM token is never shown"
    assert host.stop() == 0


def test_a_second_task_during_web_requests(controller):
    host = started(controller)
    page = host.drive("C") / "KORVANE/QUORVANT/WEBAPP/table.html"
    page.parent.mkdir(parents=True, exist_ok=True)
    page.write_text("<html>table</html>\n")
    assert add_user(host, "rt", "RtPass1234", "User") == "result 0"
    assert host.command("kvtr stress rt RtPass1234 300") == "started"
    statuses = []

    def fetch():
        for _ in range(20):
            out = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "10",
                                  f"http://127.0.0.1:{host.http_port}/table.html"], capture_output=True, text=True)
            statuses.append(out.stdout)

    clients = [threading.Thread(target=fetch) for _ in range(3)]
    for client in clients:
        client.start()
    for client in clients:
        client.join()
    assert host.command("kvtr stress wait") == "rounds 300 failures 0"
    assert statuses == ["200"] * 60
    assert host.stop() == 0
