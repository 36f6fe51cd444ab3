"""Names the system keeps for itself and the secrets behind them, tried with
curl through both user interfaces and the runtime's user table: no user or
group is made, renamed or joined as "__SYSTEM__" (or "Anonymous", or the
built-in groups), the configuration folders are served to no client for a
name it holds, no private key file is served to anyone, and a password is
set only as a login can use it."""

import json
import re

import pytest

import conftest
from conftest import ADMIN, PLAIN, curl

CONFIG = "/WEBCONF/WebCfg.xml"
CA_KEY = "/WEBCONF/CERTSTORES/CACERTS/QUORVANT-CA.KEY"
RESERVED = ["__SYSTEM__", "__system__", "Anonymous", "ANONYMOUS", "harlune", "User"]
# A user of the file that holds the system's group, and one named as the system.
# Names an administrator could not tell apart from another in a list: blanks
# at the ends, no-break and wide blanks, invisible characters, and reserved
# names in fullwidth or with such characters.
LOOK_ALIKES = ["__SYSTEM__ ", " __SYSTEM__", "__SYSTEM__\u200b", "\uff3f\uff3fSYSTEM\uff3f\uff3f", "\uff21nonymous",
               "\uff35ser", "\u00a0op", "op\u00a0one", "ad\u200bmin", "\u202eadmin", "admin\ufeff", "soft\u00adhyphen",
               "op\u2003", "op\u3000two", "op\x85"]
# Names that are fine: a blank inside, letters of any script, fullwidth that
# reads as no reserved name.
FIT_NAMES = ["Drive Operator", "J\u00fcrgen", "\u5c71\u7530", "\uff46ull"]
PLANTED = ('<USER NAME="planted" PASSWORD="PlantedPass1"><GROUP NAME="harlune"/><GROUP NAME="User"/>'
           '<GROUP NAME="__SYSTEM__"/></USER>'
           '<USER NAME="__SYSTEM__" PASSWORD="SystemPass1"><GROUP NAME="harlune"/><GROUP NAME="User"/></USER>'
           # An edited file: look-alike users, and a membership in a look-alike group.
           '<USER NAME="__SYSTEM__&#x200B;" PASSWORD="SystemPass1"><GROUP NAME="harlune"/><GROUP NAME="User"/></USER>'
           '<USER NAME="&#xFF3F;&#xFF3F;SYSTEM&#xFF3F;&#xFF3F;" PASSWORD="SystemPass1"><GROUP NAME="harlune"/></USER>'
           '<USER NAME=" padded" PASSWORD="SystemPass1"><GROUP NAME="harlune"/></USER>'
           '<USER NAME="joined" PASSWORD="JoinedPass1"><GROUP NAME="harlune"/><GROUP NAME="User"/>'
           '<GROUP NAME="Drive&#xA0;Administrator"/></USER>')
PLANTED_GROUPS = '<GROUP NAME="Operators&#x200B;"><PRIVILEGE NAME="start"/></GROUP>'


@pytest.fixture(scope="module")
def drive(tmp_path_factory):
    def prepare(host):
        # A key and a container where the file rules let everybody read, beside a certificate.
        public = host.drive("C") / conftest.WEB_ROOT / "pub"
        public.mkdir(parents=True)
        for name in ("drive.KEY", "other.key", "bundle.p12", "bundle.PFX", "drive.CRT"):
            (public / name).write_text("-----BEGIN PRIVATE KEY-----\nx\n-----END PRIVATE KEY-----\n")
    database = conftest.user_database(users=PLANTED, groups=PLANTED_GROUPS)
    host = conftest.drive_with_users(tmp_path_factory.mktemp("reserved"), database, prepare)
    yield host
    assert host.stop() == 0, host.log()[-4000:]


@pytest.fixture(scope="module")
def admin(drive):
    return conftest.login(drive)


def call(session, method, path, body=None):
    """(status, parsed body or raw bytes) of a request of the session with its token."""
    args = ["-X", method, "-H", f"X-CSRF-Token: {session.token}"]
    if body is not None:
        args += ["-H", "Content-Type: application/json", "--data-binary", json.dumps(body)]
    status, _, raw = session.curl(path, *args)
    try:
        return status, json.loads(raw) if raw else None
    except ValueError:
        return status, raw


def reads(drive, path, session=None, http2=False):
    """The status of a GET of path, anonymous or as the session, over HTTP/1.1 or HTTP/2."""
    args = ["--http2-prior-knowledge"] if http2 else ["--http1.1"]
    if session is None:
        return curl(*args, drive.url() + path)[0]
    return session.curl(path, *args)[0]


def groups_of(drive, user):
    answer = drive.command(f"kvtr groups {user}")
    return answer.split("\n")[1:] if answer.startswith("result 0") else answer


@pytest.mark.parametrize("http2", [False, True], ids=["http1", "http2"])
def test_the_configuration_and_keys_are_served_to_nobody(drive, admin, http2):
    planted = conftest.login(drive, ("planted", "PlantedPass1"))
    # The name alone opens nothing: not the group read from the file, not the administrator.
    for session in (None, admin, planted):
        for path in (CONFIG, CA_KEY, "/USER_LISTS/index.xml"):
            assert reads(drive, path, session, http2) != 200, (path, session and session.user)
    # The user the file names as the system is no user.
    assert conftest.form_login(drive.url(), "__SYSTEM__", "SystemPass1", drive.workdir / "jar-system").answer[0] != 200
    # A private key is served to nobody, wherever it lies; the certificate beside it is.
    for name in ("drive.KEY", "other.key", "bundle.p12", "bundle.PFX"):
        for session in (None, admin):
            assert reads(drive, "/pub/" + name, session, http2) == 404, name
    assert reads(drive, "/pub/drive.CRT", None, http2) == 200


def test_the_user_editor_refuses_reserved_names(drive, admin):
    for name in RESERVED:
        status, body = call(admin, "POST", "/userapi/users", {"NAME": name, "PASSWORD": "Reserved123!"})
        assert status == 400, (name, body)
        status, _ = call(admin, "POST", "/userapi/groups", [name])
        assert status == 400, name
        status, _ = call(admin, "PUT", f"/userapi/users/{PLAIN[0]}", {"NAME": name})
        assert status == 400, name
    # Joined as a member either way: refused, and the memberships stay.
    before = groups_of(drive, PLAIN[0])
    assert call(admin, "PUT", f"/userapi/users/{PLAIN[0]}", {"GROUPS": ["harlune", "User", "__SYSTEM__"]})[0] == 400
    # (the administrator is no member himself: refused before the name is looked at)
    assert call(admin, "POST", f"/userapi/users/{PLAIN[0]}/groups", ["__SYSTEM__"])[0] == 403
    assert groups_of(drive, PLAIN[0]) == before and "__SYSTEM__" not in groups_of(drive, ADMIN[0])
    # An ordinary name and group next to them are made.
    assert call(admin, "POST", "/userapi/users", {"NAME": "System", "PASSWORD": "Ordinary123!"})[0] == 201
    assert call(admin, "POST", "/userapi/groups", ["Operators"])[0] == 201


def test_the_drive_interface_refuses_reserved_names(drive, admin):
    # Anonymous made a member of the system's group would give every client the configuration.
    status, _ = call(admin, "PUT", "/ruvo/users/Anonymous", {"groups": ["__SYSTEM__"]})
    assert status == 400
    assert "__SYSTEM__" not in groups_of(drive, "Anonymous")
    assert reads(drive, CONFIG) != 200
    status, _ = call(admin, "PUT", f"/ruvo/users/{PLAIN[0]}", {"groups": ["Drive Guest", "__SYSTEM__"]})
    assert status == 400 and "Drive Guest" not in groups_of(drive, PLAIN[0])
    for name in RESERVED:
        status, _ = call(admin, "POST", "/ruvo/users", {"name": name, "password": "Reserved123!"})
        assert status in (400, 409), name
        status, _ = call(admin, "PUT", f"/ruvo/users/{PLAIN[0]}", {"name": name})
        assert status == 400, name
    assert call(admin, "GET", f"/ruvo/users/{PLAIN[0]}")[0] == 200


def test_the_runtime_table_refuses_reserved_names(drive):
    for name in RESERVED:
        assert drive.command(f"kvtr add-user system NAME={name} PASSWORD=Reserved123! groups User") != "result 0", name
    assert drive.command(f"kvtr add-groups system {PLAIN[0]} __SYSTEM__") != "result 0"
    assert drive.command(f"kvtr set-groups system {PLAIN[0]} User __SYSTEM__") != "result 0"
    assert "__SYSTEM__" not in groups_of(drive, PLAIN[0])


def users_of(drive):
    answer = drive.command("kvtr users system")
    assert answer.startswith("result 0"), answer
    return re.findall(r"\[([^\]]*)\]", answer)


def test_names_that_look_like_others_are_refused_on_every_path(drive, admin):
    for name in LOOK_ALIKES:
        assert call(admin, "POST", "/userapi/users", {"NAME": name, "PASSWORD": "LookAlike123!"})[0] == 400, repr(name)
        assert call(admin, "POST", "/userapi/groups", [name])[0] == 400, repr(name)
        assert call(admin, "PUT", f"/userapi/users/{PLAIN[0]}", {"NAME": name})[0] == 400, repr(name)
        assert call(admin, "POST", "/ruvo/users", {"name": name, "password": "LookAlike123!"})[0] == 400, repr(name)
        assert call(admin, "PUT", f"/ruvo/users/{PLAIN[0]}", {"name": name})[0] == 400, repr(name)
        if name.strip() == name:  # the console splits its words at blanks
            assert drive.command(f"kvtr add-user system NAME={name} PASSWORD=LookAlike123! groups User") != "result 0", repr(name)
    users = users_of(drive)
    assert PLAIN[0] in users and not set(LOOK_ALIKES) & set(users), users
    # Read from the file: left out, and no login; the membership that only
    # looks like the administrators' group gives nothing.
    for name in ("__SYSTEM__\u200b", "\uff3f\uff3fSYSTEM\uff3f\uff3f", " padded"):
        assert name not in users, repr(name)
        form = {"Login": name, "Password": "SystemPass1"}
        status, _, _ = curl("-H", "Content-Type: application/json", "-H", f"Origin: {drive.url()}",
                            "--data-binary", json.dumps(form), drive.url() + "/FormLogin")
        assert status != 200, repr(name)
    all_groups = drive.command("kvtr all-groups")
    assert all_groups.startswith("result 0") and "Operators\u200b" not in re.findall(r"\[([^\]]*)\]", all_groups), all_groups
    assert "joined" in users and not {"Drive Administrator", "Drive\u00a0Administrator"} & set(groups_of(drive, "joined"))
    # Fit names of every script are made and renamed to.
    for name in FIT_NAMES:
        assert call(admin, "POST", "/userapi/users", {"NAME": name, "PASSWORD": "FitName123!"})[0] == 201, repr(name)
    assert call(admin, "PUT", "/userapi/users/Drive%20Operator", {"NAME": "Drive Operator 2"})[0] == 200
    assert {"Drive Operator 2", *FIT_NAMES[1:]} <= set(users_of(drive))


@pytest.mark.parametrize("how", ["ruvo-own", "ruvo-other", "userapi", "kvtr"])
def test_a_password_a_login_refuses_is_never_set(tmp_path, how):
    host = conftest.drive_with_users(tmp_path)
    admin = conftest.login(host)
    bad = "Tab\tPass123"
    if how == "ruvo-own":
        status, _ = call(admin, "PUT", "/ruvo/pwchange", {"oldpass": ADMIN[1], "pass": bad})
    elif how == "ruvo-other":
        status, _ = call(admin, "PUT", f"/ruvo/users/{PLAIN[0]}", {"password": bad})
    elif how == "userapi":
        status, _ = call(admin, "PUT", f"/userapi/users/{PLAIN[0]}", {"PASSWORD": bad})
    else:
        status = 400 if host.command(f"kvtr set-password system {PLAIN[0]} Ctl\x01Pass123") != "result 0" else 200
    assert status == 400
    # Nobody is locked out: the old passwords still log in.
    assert conftest.login(host).user == ADMIN[0]
    assert conftest.login(host, PLAIN).user == PLAIN[0]
    # A user is not made with one either.
    status, _ = call(admin, "POST", "/userapi/users", {"NAME": "tabbed", "PASSWORD": bad})
    assert status == 400
    status, _ = call(admin, "POST", "/ruvo/users", {"name": "tabbed", "password": bad})
    assert status == 400
    assert host.stop() == 0


def test_first_setup_refuses_a_password_login_refuses(tmp_path):
    host = conftest.Controller(tmp_path)
    host.start()
    host.wait_for(r"\[WEB\] Core initialization - End", conftest.START_TIMEOUT)
    for name, password in (("boss", "Tab\tPass123"), ("__SYSTEM__", "Setup1234!"), ("__system__", "Setup1234!")):
        status, _, body = curl("-H", "Content-Type: application/json", "--data-binary",
                               json.dumps({"user": name, "pw": password}), host.url() + "/SETUPAPP/ISETUP")
        assert status == 400, (name, body)
    # The setup stays open for a name and password a login takes.
    status, _, body = curl("-H", "Content-Type: application/json", "--data-binary",
                           json.dumps({"user": "boss", "pw": "BossPass123"}), host.url() + "/SETUPAPP/ISETUP")
    assert (status, body) == (200, b"OK")
    assert host.stop() == 0
