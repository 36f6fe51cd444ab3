"""Template pages that ask the user database, fetched with curl without a
login and as a user logged in through the form: privilege tests, session
variables kept from one request to the next, and GetUserData as well-formed
XML whatever the user's attributes hold."""

import subprocess
import xml.dom.minidom

import pytest

import conftest

curl = conftest.curl

PAGES = {
    "privileges.html": '<p>:=(HasPrivilege()):|:=(HasAllPrivileges()):|:=(HasPrivilege("x", "y")):</p>',
    "set.html": '<p>:=(SetSessionVar("colour", "blue")):</p>',
    "get.html": '<p>:=(GetSessionVar("colour")):</p>',
    "user.html": '<HRSL>\nwrite(GetUserData())\n</HRSL>',
    # A session variable never set: the read fails and so does the page.
    "unset.html": '<p>before</p>\n<p>:=(GetSessionVar("never")):</p>\n<p>after</p>\n',
    "unset-first.html": '<HRSL>\nx = GetSessionVar("never")\n</HRSL><p>after</p>\n',
}


def real_name_to_escape(srv):
    # A real name that would break the fragment unescaped.
    database = srv.factory / "KORVANE/QUORVANT/RUVO/USERDATABASE.XML"
    database.write_text(database.read_text().replace(
        '<USER NAME="Anonymous">', '<USER NAME="Anonymous" REAL_NAME="a&quot;&lt;b">'))


@pytest.fixture(scope="module")
def server():
    yield from conftest.inproc_with_pages(PAGES, real_name_to_escape)

def page(server, name, *args):
    status, _, body = curl(server.url("/e2e/" + name), *args)
    assert status == 200, body
    return body.decode()


def test_privileges_of_a_request_without_login(server):
    assert page(server, "privileges.html") == "<p>false|true|false</p>"


def test_session_variable_set_by_one_request_is_read_by_the_next(server):
    assert page(server, "set.html") == "<p>00000000</p>"
    assert page(server, "get.html") == "<p>blue</p>"


def test_user_data_is_well_formed_xml(server):
    body = page(server, "user.html", "-G", "--data", "User=Anonymous")
    user = xml.dom.minidom.parseString(body).documentElement
    assert user.tagName == "USER"
    assert user.getAttribute("NAME") == "Anonymous"
    assert user.getAttribute("REAL_NAME") == 'a"<b'
    assert [g.getAttribute("NAME") for g in user.getElementsByTagName("GROUP")] == ["harlune"]


# ---- as a user logged in through the form ------------------------------------------------

ALICE = '<USER NAME="alice" PASSWORD="AlicePass1" REAL_NAME="a&quot;&lt;b"><GROUP NAME="harlune"/><GROUP NAME="User"/><GROUP NAME="Operators"/></USER>'
# The administrator shares "Operators" with alice: he reads only users of his groups.
USERS = conftest.user_database(ALICE, '<GROUP NAME="Operators"><PRIVILEGE NAME="x"/><PRIVILEGE NAME="y"/></GROUP>').replace(
    '<GROUP NAME="Drive Administrator"/>', '<GROUP NAME="Drive Administrator"/><GROUP NAME="Operators"/>')


@pytest.fixture(scope="module")
def logged_in_server(tmp_path_factory):
    def pages(host):
        for name, text in PAGES.items():
            (host.drive("C") / conftest.WEB_ROOT / "e2e" / name).write_text(text)
    host = conftest.drive_with_users(tmp_path_factory.mktemp("template-user-data"), USERS, pages)
    host.session = conftest.login(host)
    yield host
    assert host.stop() == 0, host.log()


def session_page(host, name, *args):
    status, _, body = host.session.curl("/e2e/" + name, *args)
    assert status == 200, body
    return body.decode()


def test_privileges_and_session_variables_of_a_logged_in_user(logged_in_server):
    assert session_page(logged_in_server, "privileges.html") == "<p>false|true|true</p>"
    assert session_page(logged_in_server, "set.html") == "<p>00000000</p>"
    assert session_page(logged_in_server, "get.html") == "<p>blue</p>"


def test_user_data_of_another_user_for_an_administrator(logged_in_server):
    user = xml.dom.minidom.parseString(session_page(logged_in_server, "user.html", "-G", "--data", "User=alice")).documentElement
    assert (user.getAttribute("NAME"), user.getAttribute("REAL_NAME")) == ("alice", 'a"<b')
    # The caller's groups; the user's own ones are checked.
    groups = {g.getAttribute("NAME"): g.getAttribute("CHECKED") for g in user.getElementsByTagName("GROUP")}
    assert groups == {"harlune": "Yes", "User": "Yes", "Drive Administrator": "", "Operators": "Yes"}


def test_a_page_that_fails_on_an_unset_session_variable_never_looks_whole(logged_in_server):
    host = logged_in_server
    jar = str(host.session.jar)
    for scheme, protocol in (("http", "--http1.1"), ("https", "--http1.1"), ("https", "--http2")):
        url = host.url(scheme) + "/e2e/"
        # Part of the page went out: the answer ends broken (no last chunk, or a reset stream).
        out = subprocess.run(["curl", "-k", "-s", protocol, "-b", jar, url + "unset.html"], capture_output=True, timeout=30)
        assert out.returncode in (18, 56, 92), (scheme, protocol, out.returncode, out.stdout)
        assert b"after" not in out.stdout, out.stdout
        if protocol == "--http1.1":
            assert out.stdout.startswith(b"<p>before</p>"), (scheme, out.stdout)
        # Nothing went out yet: an error status.
        status, _, body = conftest.curl("-k", protocol, "-b", jar, url + "unset-first.html")
        assert status >= 400 and b"after" not in body, (status, body)
        # The server serves on, on the same kind of connection.
        status, _, body = conftest.curl("-k", protocol, "-b", jar, url + "privileges.html")
        assert status == 200 and body.startswith(b"<p>"), (status, body)
