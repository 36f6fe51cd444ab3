"""A front end of the drive for the commissioning-day tests: a user logged in
through the form, sending what the drive's browser pages send (JSON bodies
with the session's token), and the sequences the pages run where one request
is not enough."""

import json
import time

import conftest


class FrontEnd:
    def __init__(self, host, user=conftest.ADMIN, scheme="http"):
        self.host = host
        self.session = conftest.login(host, user, scheme)
        self.token = self.session.token

    def get(self, path):
        """(status, headers, body) of a GET."""
        return self.session.curl(path)

    def json(self, path):
        status, _, body = self.get(path)
        assert status == 200, (path, status, body)
        return json.loads(body)

    def send(self, path, body, method="POST", content_type="application/json", token=True):
        """(status, headers, body) of a request with a body (a dict or list is sent as JSON)."""
        data = body if isinstance(body, (str, bytes)) else json.dumps(body)
        csrf = ["-H", f"X-CSRF-Token: {self.token}"] if token else []
        return self.session.curl(path, "-X", method, *csrf, "-H", f"Content-Type: {content_type}",
                                 "--data-binary", data)

    def command(self, body, timeout=20):
        """Runs a command of "/CCIAPP" as the pages do: asynchronous ones are
        answered at their end; a synchronous start is polled to its end.
        Returns the final answer; the drive's two channel slots may both be
        taken for a few seconds, then the start is tried again."""
        deadline = time.time() + timeout
        while True:
            status, _, text = self.send("/CCIAPP", body)
            assert status == 200, (body, status, text)
            answer = json.loads(text)
            if answer.get("cciResult") == 5 and time.time() < deadline:
                time.sleep(0.3)  # no free slot
                continue
            if "cmdHandler" in answer and "cciResult" not in answer:
                return self.poll(answer["cmdHandler"], deadline)
            return answer

    def poll(self, handler, deadline):
        while True:
            answer = self.json(f"/CCIAPP?CMDHANDLER={handler}")
            if answer.get("cciResult") not in (0, 3) or time.time() > deadline:
                return answer
            time.sleep(0.2)

    def set_calendar(self, when):
        """Sets the drive's calendar (RtcSetDateTime) to a datetime."""
        answer = self.command({"Command": "RtcSetDateTime", "Async": 1, "Year": when.year, "Month": when.month, "Day": when.day,
                               "Hour": when.hour, "Minute": when.minute, "Second": when.second})
        assert answer["cciResult"] == 2, answer

    def logout(self):
        self.session.curl("/FormLogin?LOGOUT", "--data-urlencode", f"MultiUseToken={self.token}")


def drive(tmp_path_factory, name, prepare=None):
    """For a module fixture (`yield from`): the controller with the drive's users."""
    host = conftest.drive_with_users(tmp_path_factory.mktemp(name), prepare=prepare)
    yield host
    assert host.stop() == 0, host.log()[-4000:]


def engineer(host, scheme="http"):
    """For a module fixture (`yield from`): the drive's administrator, logged out at the end."""
    front = FrontEnd(host, scheme=scheme)
    yield front
    front.logout()


def console_values(host, param, count):
    """The values of a parameter's first indices as the drive's console shows them."""
    return [host.command(f"param get 1 {param} {i}") for i in range(count)]


def channel_free(host, seconds=15):
    """Waits until the drive has given back every channel slot."""
    deadline = time.time() + seconds
    while host.command("cci slots") != "no slot allocated" and time.time() < deadline:
        time.sleep(0.1)
    return host.command("cci slots") == "no slot allocated"
