"""A person sets up a new drive in a browser, played by headless chromium over
its DevTools port: the setup page creates the first administrator through
"/SETUPAPP/ISETUP", the login form logs him in, and "/ruvo/me" shows him as a
drive administrator. The screenshot of that page is kept in the build folder."""

import asyncio
import base64
import json
from pathlib import Path

import pytest
import websockets

import conftest
from conftest import session_page_root
from test_form_login_browser import CHROMIUM, LOGIN_PAGE, DevTools, browser_page

SETUP_PAGE = """<html><body><h1>Drive setup</h1>
<input id="user"> <input id="pw" type="password"> <button id="go">Create administrator</button>
<p id="result"></p>
<script src="setup.js"></script></body></html>
"""
# A script of its own: the server's content security policy allows no inline script.
SETUP_SCRIPT = """document.getElementById('go').onclick = async () => {
  const answer = await fetch('/SETUPAPP/ISETUP', {method: 'POST', headers: {'Content-Type': 'application/json'},
      body: JSON.stringify({user: document.getElementById('user').value, pw: document.getElementById('pw').value})});
  document.getElementById('result').textContent = answer.status + ' ' + await answer.text();
};
"""
ARTEFACT = Path(conftest.HOST).resolve().parent.parent / "artefacts" / "first_setup_chromium.png" if conftest.HOST else None


async def set_up_and_log_in(address, base):
    async with websockets.connect(address, max_size=None) as socket:
        page = DevTools(socket)
        await page.until_loaded(lambda: page.call("Page.navigate", url=base + "/e2e/setup.html"))
        await page.call("Runtime.evaluate", expression=(
            "document.getElementById('user').value = 'boss';"
            "document.getElementById('pw').value = 'BossPass123';"
            "document.getElementById('go').click();"))
        result = ""
        for _ in range(200):
            answer = await page.call("Runtime.evaluate", expression="document.getElementById('result').textContent",
                                     returnByValue=True)
            result = answer["result"]["value"]
            if result:
                break
            await asyncio.sleep(0.05)
        await page.until_loaded(lambda: page.call("Page.navigate", url=base + "/e2e/login.html"))
        await page.until_loaded(lambda: page.call("Runtime.evaluate", expression=(
            "document.querySelector('[name=Login]').value = 'boss';"
            "document.querySelector('[name=Password]').value = 'BossPass123';"
            "document.forms[0].submit();")))
        await page.until_loaded(lambda: page.call("Page.navigate", url=base + "/ruvo/me"))
        me = await page.text()
        shot = await page.call("Page.captureScreenshot", format="png")
        return result, me, base64.b64decode(shot["data"])


@pytest.mark.skipif(CHROMIUM is None, reason="Debian's chromium is not installed (scripts/deps installs it)")
def test_browser_sets_up_a_new_drive(controller):
    host = controller(start=False)
    session_page_root(host)
    pages = host.drive("C") / conftest.WEB_ROOT / "e2e"
    (pages / "setup.html").write_text(SETUP_PAGE)
    (pages / "setup.js").write_text(SETUP_SCRIPT)
    (pages / "login.html").write_text(LOGIN_PAGE)
    host.start()
    host.wait_for(r"\[WEB\] Core initialization - End")
    with browser_page("800,600") as page:
        result, me, png = asyncio.run(set_up_and_log_in(page, host.url("http")))
    assert result == "200 OK"
    me = json.loads(me)
    assert me["name"] == "boss" and me["token"]
    assert "Drive Administrator" in [g["name"] for g in me["groups"]]
    assert png.startswith(b"\x89PNG")
    if ARTEFACT is not None:
        ARTEFACT.parent.mkdir(parents=True, exist_ok=True)
        ARTEFACT.write_bytes(png)
    assert host.stop() == 0
