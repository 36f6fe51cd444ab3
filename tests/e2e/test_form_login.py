"""The form login through curl with a cookie jar, over HTTP and HTTPS on the
simulated controller: the session cookies, who a later request runs as, the
cross-site check, logout with the session's token, and the refusals."""

import base64
import re
import subprocess

import pytest

import conftest
from conftest import add_user, curl, form_login, session_page_root

USER, PASSWORD = "op", "OpPass123"


@pytest.fixture(scope="module")
def host(tmp_path_factory):
    workdir = tmp_path_factory.mktemp("form-login")
    host = conftest.Controller(workdir)
    session_page_root(host)
    host.start()
    host.wait_for(r"\[WEB\] Core initialization - End")
    add_user(host, USER, PASSWORD, "User")
    yield host
    assert host.stop() == 0, host.log()


def cookie_value(set_cookie):
    return set_cookie.split(";", 1)[0].split("=", 1)[1]


def test_json_login_over_https_sets_both_cookies(host, tmp_path):
    s = form_login(host.url("https"), USER, PASSWORD, tmp_path / "jar", host)
    status, headers, _ = s.answer
    assert status == 200
    jar = s.cookies()
    assert set(jar) == {"korvane_vx_session", "__Host-korvane_vx_secure_session"}
    for value in jar.values():
        assert len(value) == 76 and len(base64.b64decode(value)) == 56
    assert s.user == USER and s.token

    # Only the secure cookie: anonymous.
    secure = jar["__Host-korvane_vx_secure_session"]
    _, _, body = curl("-k", "-b", f"__Host-korvane_vx_secure_session={secure}",
                      host.url("https") + "/" + conftest.SESSION_PAGE)
    assert body.decode().split("\n")[0] == ""


def test_json_login_over_http_1_1_and_tls_is_answered_at_once(host):
    # curl sends head and body in one TLS record.
    status, headers, _ = curl("--http1.1", "-k", "-H", "Content-Type: application/json", "-H", f"Origin: {host.url('https')}",
                              "--data-binary", f'{{"Login": "{USER}", "Password": "{PASSWORD}"}}', host.url("https") + "/FormLogin")
    assert status == 200 and "set-cookie" in headers, (status, headers)


def test_set_cookie_texts(host):
    out = subprocess.run(["curl", "-s", "-k", "-o", "/dev/null", "-D", "-", "-H", "Content-Type: application/json",
                          "-H", f"Origin: {host.url('https')}",
                          "--data-binary", f'{{"Login": "{USER}", "Password": "{PASSWORD}"}}', host.url("https") + "/FormLogin"],
                         capture_output=True, text=True, check=True).stdout
    lines = [line for line in out.splitlines() if line.lower().startswith("set-cookie:")]
    assert len(lines) == 2
    # A login over TLS: both cookies are for TLS only.
    assert re.fullmatch(r"set-cookie: korvane_vx_session=[A-Za-z0-9+/=]{76}; path=/; SameSite=lax; Secure; HttpOnly", lines[0], re.I)
    assert re.fullmatch(r"set-cookie: __Host-korvane_vx_secure_session=[A-Za-z0-9+/=]{76}; path=/; SameSite=lax; "
                        r"Secure; HttpOnly", lines[1], re.I)


def test_a_session_made_over_https_is_not_taken_over_http(tmp_path):
    # The guest's role may read the drive's clock (privilege 1).
    host = conftest.drive_with_users(tmp_path / "drive")
    name, password = conftest.GUEST
    s = form_login(host.url("https"), name, password, tmp_path / "jar", host)
    assert s.user == name
    jar = s.cookies()
    plain, secure = jar["korvane_vx_session"], jar["__Host-korvane_vx_secure_session"]
    page = "/" + conftest.SESSION_PAGE
    cookies = f"korvane_vx_session={plain}; __Host-korvane_vx_secure_session={secure}"
    # Read off the wire and sent over plain HTTP, alone or with the secure one: anonymous.
    for sent in (f"korvane_vx_session={plain}", cookies):
        _, _, body = curl("-H", f"Cookie: {sent}", host.url("http") + page)
        assert body.decode().split("\n")[0] == "", sent
    # Nor does it act on the drive through plain HTTP.
    assert curl("-H", f"Cookie: {cookies}", "-H", f"X-CSRF-Token: {s.token}", host.url("http") + "/RTCAPP")[0] == 403
    # Over HTTPS it still is the user's session, on the drive too.
    _, _, body = curl("-k", "-H", f"Cookie: {cookies}", host.url("https") + page)
    assert body.decode().split("\n")[0] == name
    assert curl("-k", "-H", f"Cookie: {cookies}", host.url("https") + "/RTCAPP")[0] == 200
    # A login over plain HTTP keeps working there.
    plain_login = form_login(host.url("http"), name, password, tmp_path / "jar2", host)
    assert plain_login.user == name
    assert plain_login.curl("/RTCAPP")[0] == 200
    assert host.stop() == 0


def test_url_encoded_login_over_http_sets_the_plain_cookie(host, tmp_path):
    s = conftest.FormSession(host.url("http"), tmp_path / "jar")
    status, _, _ = s.curl("/FormLogin", "-H", f"Origin: {host.url('http')}",
                          "--data-urlencode", f"Login={USER}", "--data-urlencode", f"Password={PASSWORD}")
    assert status == 200
    assert set(s.cookies()) == {"korvane_vx_session"}
    assert s.whoami()[0] == USER


@pytest.mark.parametrize("navigation", [
    ["-H", "Sec-Fetch-Mode: navigate", "-H", "Accept: */*"],
    ["-H", "Accept: text/html,application/xhtml+xml,*/*;q=0.8"],  # a browser without fetch metadata
], ids=["fetch-metadata", "accept"])
def test_a_browsers_form_goes_on_to_its_page_after_login_and_logout(host, tmp_path, navigation):
    s = conftest.FormSession(host.url("http"), tmp_path / "jar")
    status, headers, body = s.curl("/FormLogin", "-H", f"Origin: {host.url('http')}", *navigation,
                                   "--data-urlencode", "Redirection=/start.html?tab=2",
                                   "--data-urlencode", f"Login={USER}", "--data-urlencode", f"Password={PASSWORD}")
    assert (status, headers.get("location")) == (302, "/start.html?tab=2"), (status, headers, body)
    user, token = s.whoami()
    assert user == USER
    # Without a Redirection field the form goes back to the page it came from.
    status, headers, _ = s.curl("/FormLogin?LOGOUT", *navigation, "-H", f"Referer: {host.url('http')}/panel.html",
                                "--data-urlencode", f"MultiUseToken={token}")
    assert status == 302 and headers.get("location") in ("/panel.html", f"{host.url('http')}/panel.html"), headers
    assert s.whoami()[0] != USER
    # A front end's script (no navigation) and a JSON login keep their "{}".
    s = form_login(host.url("http"), USER, PASSWORD, tmp_path / "jar2", host)
    assert s.answer[0] == 200
    status, _, body = s.curl("/FormLogin?LOGOUT", "-H", "Sec-Fetch-Mode: cors",
                             "--data-urlencode", f"MultiUseToken={s.token}")
    assert (status, body) == (200, b"{}")


@pytest.mark.parametrize("headers", [
    ["-H", "Origin: http://evil.example"],
    ["-H", "Sec-Fetch-Site: cross-site", "-H", "Origin: {base}"],
    [],  # no origin information at all
], ids=["other-origin", "sec-fetch-site", "origin-less"])
def test_cross_site_or_origin_less_login_gets_no_cookie(host, tmp_path, headers):
    base = host.url("https")
    s = conftest.FormSession(base, tmp_path / "jar")
    status, answer, _ = s.curl("/FormLogin", "-H", "Content-Type: application/json",
                               *[h.format(base=base) for h in headers],
                               "--data-binary", f'{{"Login": "{USER}", "Password": "{PASSWORD}"}}')
    # Sent back to where it came from, without a session.
    assert status == 302 and answer["location"] == "/"
    assert s.cookies() == {}


@pytest.mark.parametrize("content_type, body", [
    ("application/json", '{"Login": "%s\\u0000x", "Password": "%s"}' % (USER, PASSWORD)),
    ("application/json", '{"Login": "%s", "Password": "%s\\u0000"}' % (USER, PASSWORD)),
    ("application/json", '{"Login": "%s\\u0009", "Password": "%s"}' % (USER, PASSWORD)),
    ("application/x-www-form-urlencoded", f"Login={USER}%00&Password={PASSWORD}"),
    ("application/x-www-form-urlencoded", f"Login={USER}%00x&Password={PASSWORD}"),
    ("application/x-www-form-urlencoded", f"Login={USER}&Password={PASSWORD}%0A"),
], ids=["json-name-nul", "json-password-nul", "json-name-tab", "form-name-nul", "form-name-nul-tail", "form-password-lf"])
def test_a_control_character_in_name_or_password_is_refused(host, tmp_path, content_type, body):
    # Read as C strings, "op\0x" would be "op": refused before any look-up.
    status, headers, _ = curl("-H", f"Content-Type: {content_type}", "-H", f"Origin: {host.url()}", "--data-binary", body,
                              host.url() + "/FormLogin")
    assert status == 302 and "set-cookie" not in headers
    assert form_login(host.url("http"), USER, PASSWORD, tmp_path / "jar", host).user == USER


def test_login_redirects_never_take_the_host_header(host):
    # Refused and sent back: to a path of this server, path and query kept,
    # whatever Host the client named.
    for target, location in (("", "/"), ("/WEBCONF/x?a=1&b=2", "/WEBCONF/x?a=1&b=2"), ("page.html?x", "/page.html?x")):
        args = ["--data-urlencode", f"Redirection={target}"] if target else []
        status, headers, _ = curl("-H", "Host: evil.example", "-H", "Sec-Fetch-Site: cross-site", *args, "--data", "Login=x",
                                  host.url() + "/FormLogin")
        assert (status, headers.get("location")) == (302, location), target
    status, headers, _ = curl("-H", "Host: evil.example", host.url() + "/WEBCONF/x?a=1")
    assert (status, headers["location"]) == (302, "/FormLogin.hrsl?Redirection=%2FWEBCONF%2Fx%3Fa%3D1")


def test_wrong_password_gets_no_cookie(host, tmp_path):
    s = form_login(host.url("http"), USER, "wrong", tmp_path / "jar", host)
    assert s.answer[0] == 302
    assert s.cookies() == {}


def test_logout_needs_the_session_token_and_ends_the_session(host, tmp_path):
    s = form_login(host.url("https"), USER, PASSWORD, tmp_path / "jar", host)
    old = s.cookies()
    status, _, _ = s.curl("/FormLogin?LOGOUT", "--data", "MultiUseToken=wrong")
    assert status == 403
    assert s.whoami()[0] == USER, "a refused logout leaves the session"

    status, _, _ = s.curl("/FormLogin?LOGOUT", "--data-urlencode", f"MultiUseToken={s.token}")
    assert status == 200
    cookie = "; ".join(f"{k}={v}" for k, v in old.items())
    _, _, body = curl("-k", "-b", cookie, host.url("https") + "/" + conftest.SESSION_PAGE)
    assert body.decode().split("\n")[0] == "", "the old cookie names no session"


def test_each_cookie_is_checked_against_its_own_session_on_every_request(host, tmp_path):
    """Two sessions side by side over plain HTTP: a cookie names its user until its own logout, the other
    session's goes on; a digest with one bit changed, or the other session's digest on this record, names
    nobody."""
    def who(value):
        _, _, body = curl("-b", f"korvane_vx_session={value}", host.url("http") + "/" + conftest.SESSION_PAGE)
        return body.decode().split("\n")[0]

    a = form_login(host.url("http"), USER, PASSWORD, tmp_path / "a", host)
    b = form_login(host.url("http"), USER, PASSWORD, tmp_path / "b", host)
    mine, other = a.cookies()["korvane_vx_session"], b.cookies()["korvane_vx_session"]
    assert (who(mine), who(other)) == (USER, USER)
    record, other_record = base64.b64decode(mine), base64.b64decode(other)
    flipped = bytes([record[0] ^ 1]) + record[1:]
    for forged in (flipped, other_record[:32] + record[32:]):
        assert who(base64.b64encode(forged).decode()) == ""
    assert who(mine) == USER

    status, _, _ = a.curl("/FormLogin?LOGOUT", "--data-urlencode", f"MultiUseToken={a.token}")
    assert status == 200
    assert (who(mine), who(other)) == ("", USER)


@pytest.mark.parametrize("method, query, content_type, status", [
    ("GET", "", None, 405),
    # A query the route guard lets through but that is no "?LOGOUT".
    ("POST", "?logout", "application/x-www-form-urlencoded", 405),
    ("PUT", "", "application/json", 400),
    ("POST", "", "text/plain", 415),
])
def test_refusals(host, method, query, content_type, status):
    args = ["-X", method, "--data", "Login=a"] if method != "GET" else []
    if content_type:
        args += ["-H", f"Content-Type: {content_type}"]
    assert curl(*args, host.url("http") + "/FormLogin" + query)[0] == status


def test_redirect_outside_the_whitelist_is_refused(host, tmp_path):
    s = conftest.FormSession(host.url("http"), tmp_path / "jar")
    status, _, _ = s.curl("/FormLogin", "-H", "Sec-Fetch-Site: cross-site", "--data-urlencode",
                          "Redirection=http://evil.example/", "--data", "Login=x")
    assert status == 403


@pytest.mark.parametrize("http2", [False, True], ids=["http1", "http2"])
def test_the_origin_must_name_a_server_of_this_drive_not_the_host_header(host, tmp_path, http2):
    # A page of another name that resolves to the drive (DNS rebinding) sends its
    # name as Host and Origin, and the browser calls it same-origin.
    version = ["--http2-prior-knowledge"] if http2 else ["--http1.1"]
    body = f'{{"Login": "{USER}", "Password": "{PASSWORD}"}}'
    port = host.http_port
    for headers in ([f"Host: evil.example:{port}", f"Origin: http://evil.example:{port}"],
                    [f"Host: evil.example:{port}", f"Origin: http://evil.example:{port}", "Sec-Fetch-Site: same-origin"],
                    [f"Origin: http://127.0.0.1.evil.example:{port}"],
                    ["Origin: null"]):
        s = conftest.FormSession(host.url(), tmp_path / f"jar{len(headers)}")
        args = [a for h in headers for a in ("-H", h)]
        status, _, _ = s.curl("/FormLogin", *version, "-H", "Content-Type: application/json", *args, "--data-binary", body)
        assert status == 302 and s.cookies() == {}, headers
    # Scheme, host and port of one of its servers: the address it was reached
    # on or localhost on loopback; another port or scheme may be another program.
    tls = host.https_port
    origins = [("Origin", host.url(), True),
               ("Origin", f"http://localhost:{port}", True),
               ("Origin", f"https://127.0.0.1:{tls}", True),
               ("Referer", f"http://127.0.0.1:{port}/page.html?x", True),
               ("Origin", f"http://127.0.0.1:{tls}", False),    # the TLS server's port, plain
               ("Origin", f"https://127.0.0.1:{port}", False),  # TLS at the plain port
               ("Origin", "http://127.0.0.1", False),           # port 80: none of its servers
               ("Origin", "http://127.0.0.1:9", False),
               ("Origin", f"http://127.0.0.1:{port}0", False),  # no port at all
               ("Referer", "http://127.0.0.1:9/page.html", False)]
    for i, (header, origin, own) in enumerate(origins):
        s = conftest.FormSession(host.url(), tmp_path / f"jar-{i}")
        status, _, _ = s.curl("/FormLogin", *version, "-H", "Content-Type: application/json", "-H", f"{header}: {origin}",
                              "--data-binary", body)
        assert (status == 200 and "korvane_vx_session" in s.cookies()) == own, (header, origin, status)


def test_logout_from_another_site_is_refused(host, tmp_path):
    s = form_login(host.url("http"), USER, PASSWORD, tmp_path / "jar", host)
    for origin in ("Origin: http://evil.example", "Sec-Fetch-Site: cross-site"):
        status, _, _ = s.curl("/FormLogin?LOGOUT", "-H", origin, "--data-urlencode", f"MultiUseToken={s.token}")
        assert status == 403, origin
        assert s.whoami()[0] == USER
    status, _, _ = s.curl("/FormLogin?LOGOUT", "-H", f"Origin: {host.url()}", "--data-urlencode", f"MultiUseToken={s.token}")
    assert status == 200 and s.whoami()[0] == ""


@pytest.mark.parametrize("target, allowed", [
    ("http://127.0.0.1:5001\\@evil.example/", False),
    ("http://127.0.0.1:5001@evil.example/", False),
    ("/\\evil.example/", False),
    ("/a\\b", False),
    ("data://127.0.0.1:5001/,x", False),
    ("http://127.0.0.1:5001/page", True),
    ("/page?x=1", True),
])
def test_login_redirect_with_a_backslash_or_user_part_is_refused(host, tmp_path, target, allowed):
    s = conftest.FormSession(host.url("http"), tmp_path / "jar")
    status, headers, _ = s.curl("/FormLogin", "-H", "Sec-Fetch-Site: cross-site", "--data-urlencode", f"Redirection={target}",
                                "--data", "Login=x")
    assert (status, headers.get("location")) == ((302, target) if allowed else (403, None)), target
