"""A person's login through the form, played by headless chromium over its
DevTools port: the form posts to /FormLogin, the next page sees the user.
The screenshot of that page is kept in the build folder."""

import asyncio
import base64
import contextlib
import json
import re
import shutil
import subprocess
import tempfile
import time
import urllib.request
from pathlib import Path

import pytest
import websockets

import conftest
from conftest import add_user, session_page_root

CHROMIUM = shutil.which("chromium")
LOGIN_PAGE = """<html><body><h1>Drive login</h1>
<form method="post" action="/FormLogin">
<input name="Login"> <input name="Password" type="password"> <input type="submit" value="Log in">
</form></body></html>
"""
ARTEFACT = Path(conftest.HOST).resolve().parent.parent / "artefacts" / "form_login_chromium.png" if conftest.HOST else None


class DevTools:
    """One page of the browser, driven by DevTools protocol commands."""

    def __init__(self, socket):
        self.socket = socket
        self.next_id = 0

    async def call(self, method, **params):
        self.next_id += 1
        await self.socket.send(json.dumps({"id": self.next_id, "method": method, "params": params}))
        while True:
            message = json.loads(await asyncio.wait_for(self.socket.recv(), 30))
            if message.get("id") == self.next_id:
                assert "error" not in message, message
                return message["result"]

    async def until_loaded(self, action):
        """Runs an action that loads a page and waits for its load event."""
        await self.call("Page.enable")
        result = await action()
        while True:
            message = json.loads(await asyncio.wait_for(self.socket.recv(), 30))
            if message.get("method") == "Page.loadEventFired":
                return result

    async def text(self):
        result = await self.call("Runtime.evaluate", expression="document.body.innerText", returnByValue=True)
        return result["result"]["value"]


def page_socket(browser, timeout=30):
    """The DevTools address of the browser's first page."""
    deadline = time.monotonic() + timeout
    port = None
    while port is None:
        line = browser.stderr.readline()
        match = re.search(r"DevTools listening on ws://127\.0\.0\.1:(\d+)/", line)
        if match:
            port = int(match.group(1))
        assert time.monotonic() < deadline and (line or browser.poll() is None), "no DevTools port"
    with urllib.request.urlopen(f"http://127.0.0.1:{port}/json/list", timeout=10) as answer:
        pages = [t for t in json.load(answer) if t["type"] == "page"]
    return pages[0]["webSocketDebuggerUrl"]


@contextlib.contextmanager
def browser_page(window):
    """Headless chromium on a profile of its own; yields the DevTools address
    of its first page and ends the browser afterwards."""
    profile = tempfile.mkdtemp(prefix="websrv2-chromium-")
    browser = subprocess.Popen([CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                                f"--user-data-dir={profile}", "--remote-debugging-port=0", f"--window-size={window}",
                                "about:blank"], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    try:
        yield page_socket(browser)
    finally:
        browser.kill()
        browser.wait()
        shutil.rmtree(profile, ignore_errors=True)


async def log_in_and_look(address, base):
    async with websockets.connect(address, max_size=None) as socket:
        page = DevTools(socket)
        await page.until_loaded(lambda: page.call("Page.navigate", url=base + "/e2e/login.html"))
        fill = ("document.querySelector('[name=Login]').value = 'op';"
                "document.querySelector('[name=Password]').value = 'OpPass123';"
                "document.forms[0].submit();")
        await page.until_loaded(lambda: page.call("Runtime.evaluate", expression=fill))
        answer = await page.text()
        await page.until_loaded(lambda: page.call("Page.navigate", url=base + "/" + conftest.SESSION_PAGE))
        seen = await page.text()
        shot = await page.call("Page.captureScreenshot", format="png")
        return answer, seen, base64.b64decode(shot["data"])


@pytest.mark.skipif(CHROMIUM is None, reason="Debian's chromium is not installed (scripts/deps installs it)")
def test_browser_logs_in_through_the_form(controller):
    host = controller(start=False)
    session_page_root(host)
    (host.drive("C") / conftest.WEB_ROOT / "e2e/login.html").write_text(LOGIN_PAGE)
    host.start()
    host.wait_for(r"\[WEB\] Core initialization - End")
    add_user(host, "op", "OpPass123", "User")
    with browser_page("800,400") as page:
        answer, seen, png = asyncio.run(log_in_and_look(page, host.url("http")))
    # The form goes back to the page it came from (no "{}" for a person to read).
    assert answer.strip().startswith("Drive login"), answer
    user, token = seen.split()[:2]
    assert user == "op" and token
    assert png.startswith(b"\x89PNG")
    if ARTEFACT is not None:
        ARTEFACT.parent.mkdir(parents=True, exist_ok=True)
        ARTEFACT.write_bytes(png)
    assert host.stop() == 0
