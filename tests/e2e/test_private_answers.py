"""Answers that carry a session's token or a user's data are stored by no
cache (Cache-Control: no-store), over HTTP/1.1 and HTTP/2: the login's own
answer, the user's status, the user lists of both user interfaces, a
template page with the session's token, the logout. What anybody gets keeps
the configured "no-cache"."""

import pytest

import conftest
from conftest import curl

PRIVATE = ["/STATUSAPP?type=LOGGEDINUSER", "/STATUSAPP?type=USERREALMS", "/userapi/users", "/ruvo/users",
           "/" + conftest.SESSION_PAGE]


@pytest.mark.parametrize("version", [["--http1.1"], ["--http2-prior-knowledge"]], ids=["http1", "http2"])
def test_a_sessions_answers_are_not_stored(users_host, tmp_path, version):
    host = users_host
    s = conftest.FormSession(host.url(), tmp_path / "jar")
    body = '{"Login": "%s", "Password": "%s"}' % conftest.ADMIN
    status, headers, _ = s.curl("/FormLogin", *version, "-H", "Content-Type: application/json", "-H", f"Origin: {host.url()}",
                                "--data-binary", body)
    assert (status, headers.get("cache-control")) == (200, "no-store"), headers
    s.user, s.token = s.whoami()
    for path in PRIVATE:
        status, headers, _ = s.curl(path, *version, "-H", f"X-CSRF-Token: {s.token}")
        assert (status, headers.get("cache-control")) == (200, "no-store"), (path, headers)
        # Anonymous: nothing of a user's, the configured header.
        status, headers, _ = curl(*version, host.url() + path)
        assert headers.get("cache-control") == "no-cache", (path, status, headers)
    status, headers, _ = s.curl("/FormLogin?LOGOUT", *version, "--data-urlencode", f"MultiUseToken={s.token}")
    assert (status, headers.get("cache-control")) == (200, "no-store"), headers
