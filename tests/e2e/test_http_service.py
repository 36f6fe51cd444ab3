"""The HTTP service seen from outside through the test applications under
/e2e/ (websrv2-inproc-apps): parameters and cookies, redirects checked
against whitelists, REST routes and bodies, whole responses with ETags, and
multipart uploads that land only with a valid token."""

import hashlib
import os
import re
import subprocess
import urllib.parse

import pytest

from conftest import curl

SERVICE_SECTION = """<HTTPService UploadTimeout="5s" MaxPostSize="0" MaxUploadParams="10">
      <RedirectWhitelist>
        <Allow URL="[HOSTHEADER]"/>
        <Allow URL="http://127.0.0.1:5001/"/>
      </RedirectWhitelist>
      <RedirectWhitelist Name="partner">
        <Allow URL="https://partner.example/app"/>
        <Allow URL="https://exact.example/only" Strict="true"/>
        <Allow URL="drive.example"/>
      </RedirectWhitelist>
    </HTTPService>"""

USERS = """<?xml version="1.0" encoding="UTF-8"?>
<USERDATABASE>
  <USER NAME="Anonymous"><GROUP NAME="harlune"/></USER>
  <USER NAME="admin" PASSWORD="AdminPass1"><GROUP NAME="harlune"/><GROUP NAME="Drive Administrator"/></USER>
  <GROUPS/>
  <GROUPMAPPING/>
</USERDATABASE>
"""

BLOCK = 16385


@pytest.fixture(scope="module")
def server(tmp_path_factory):
    from conftest import InprocServer
    workdir = tmp_path_factory.mktemp("http-service")
    srv = InprocServer(workdir, apps=True)
    srv.configure()
    config = srv.config_path().read_text()
    srv.config_path().write_text(re.sub(r"<HTTPService .*?</HTTPService>", lambda _m: SERVICE_SECTION, config, flags=re.S))
    (srv.factory / "KORVANE/QUORVANT/RUVO/USERDATABASE.XML").write_text(USERS)
    files = {"small.txt": b"hello\n", "edge.bin": os.urandom(BLOCK - 1), "block.bin": os.urandom(BLOCK),
             "big.bin": os.urandom(5 * 1024 * 1024), "empty.txt": b""}
    for name, data in files.items():
        srv.web(f"e2e/data/{name}").write_bytes(data)
    srv.web("e2e/upload/keep.txt").write_text("x")
    # A file of the web root both the static files and the service answer,
    # with the longest ETag the catalogue can hold (a 64-byte digest).
    for name, data in (("both.txt", b"answered twice\n"), ("both.bin", os.urandom(200000))):
        srv.web(name).write_bytes(data)
        files[name] = data
    srv.long_etag = hashlib.sha512(b"both").hexdigest()
    catalog = srv.web("WEBCONF/FileSystem/ETAGCatalog")
    catalog.parent.mkdir(parents=True, exist_ok=True)
    catalog.write_text(f"#SHA256\n{srv.long_etag} /both.txt\n")
    srv.files = files
    srv.start()
    yield srv
    code = srv.stop()
    assert code == 0, srv.log()


def head_of(*args):
    out = subprocess.run(["curl", "-si", "--max-time", "20", *args], capture_output=True, check=True).stdout
    head, _, body = out.partition(b"\r\n\r\n")
    return head.decode("latin-1").split("\r\n"), body


# ---- parameters ------------------------------------------------------------------------------

def test_query_cookie_and_header_parameters_are_echoed(server):
    status, _, body = curl("-H", "Cookie: lang = de ; xlang=1;other=2; korvane_automation_language=de", "-H", "X-Echo: hi there",
                           server.url("/e2e/echo?username=bob&name=alice&enc=%41%20b&empty="))
    assert status == 200
    lines = body.decode().splitlines()
    for line in ("q username=bob", "q name=alice", "q enc=A b", "q empty=", "c lang=de", "c xlang=1", "c other=2", "c korvane_automation_language=de",
                 "h X-Echo=hi there", "find name=alice", "url name=alice", "cookie lang=de", "language=de"):
        assert line in lines, body
    gid = [line for line in lines if line.startswith("gid=")][0][4:]
    assert re.fullmatch(r"[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}", gid)


# (headers sent, lines the echo must hold, lines it must not): the same enumeration
# of headers and cookies over both protocols, header names of any letter case, and
# a value that does not decode left out alone.
ENUMERATION_CASES = {
    "cookie-in-lower-case": (["cookie: lang=de; b=2", "X-Echo: hi"], ["c lang=de", "c b=2", "h x-echo=hi", "find header X-ECHO=hi"], []),
    "cookie-in-upper-case": (["COOKIE: lang=de"], ["c lang=de", "cookie lang=de"], []),
    "cookie-fields-apart": (["Cookie: a=1", "Cookie: lang=de"], ["c a=1", "c lang=de"], []),
    "a-header-that-does-not-decode": (["X-Other: 100%", "X-Echo: 50%25", "Cookie: lang=de"],
                                      ["h x-echo=50%", "c lang=de", "q name=alice"], []),
    "a-cookie-that-does-not-decode": (["Cookie: bad=5%; lang=de"], ["c lang=de", "q name=alice"], ["c bad=5%"]),
    "a-cookie-without-a-name": (["Cookie: =v; lang=de"], ["c lang=de", "q name=alice"], ["c v; lang=de"]),
}


@pytest.mark.parametrize("case", list(ENUMERATION_CASES))
@pytest.mark.parametrize("protocol", ["http1.1", "http2"])
def test_headers_and_cookies_are_enumerated_alike_over_both_protocols(server, protocol, case):
    sent, present, absent = ENUMERATION_CASES[case]
    args = ["--http2-prior-knowledge"] if protocol == "http2" else ["--http1.1"]
    for header in sent:
        args += ["-H", header]
    status, _, body = curl(*args, server.url("/e2e/echo?name=alice"))
    assert status == 200
    # HTTP/2 names come in lower case: the echo shows them as they came.
    lines = [line.lower() if line.startswith("h ") else line for line in body.decode().splitlines()]
    for line in present:
        assert line in lines, body
    for line in absent:
        assert line not in lines, body


def test_language_falls_back_to_accept_language(server):
    _, _, body = curl("-H", "Accept-Language: fr-CH, fr;q=0.9", server.url("/e2e/echo"))
    assert "language=fr-CH, fr;q=0.9" in body.decode().splitlines()


def test_a_blank_in_a_cookie_value_starts_no_cookie(server):
    _, _, body = curl("-H", "Cookie: a=x korvane_automation_language=zz", "-H", "Accept-Language: fr", server.url("/e2e/echo"))
    lines = body.decode().splitlines()
    assert "language=fr" in lines, body
    assert "c a=x korvane_automation_language=zz" in lines, body


# ---- redirects ---------------------------------------------------------------------------------

REDIRECTS = [
    # (target, whitelist, allowed)
    ("/a/b?c=1", None, True),
    ("//evil.example/", None, False),
    ("/\\evil.example/", None, False),
    ("/\t/evil.example/", None, False),
    ("http://127.0.0.1:5001/x", None, True),
    ("http://127.0.0.1:{port}/x", None, True),            # [HOSTHEADER]: this server's address and port
    ("http://localhost:{port}/x", None, True),            # [HOSTHEADER]: its loopback name
    ("http://127.0.0.1:9999/x", None, False),             # [HOSTHEADER]: no other port
    ("https://127.0.0.1:{port}/x", None, False),          # [HOSTHEADER]: nor another scheme
    ("http://127.0.0.1/x", None, False),                  # [HOSTHEADER]: port 80 is none of its servers
    ("http://127.0.0.1:@evil.example/", None, False),      # user part hides the host
    ("http://127.0.0.1.evil.example/", None, False),
    ("http://127.0.0.1:5001.evil/", None, False),          # [HOSTHEADER]: only digits make a port
    ("http://127.0.0.1:80x/", None, False),
    ("http://evil.example/", None, False),
    ("http://127.0.0.1:5001/\r\nX-Injected: 1", None, False),
    ("evil.example/x", None, False),                       # no scheme
    ("https://partner.example/app/x", "partner", True),
    ("https://partner.example/app", "partner", True),
    ("https://partner.example/apple", "partner", False),   # a prefix ends at a boundary
    ("https://exact.example/only", "partner", True),
    ("https://exact.example/only/x", "partner", False),    # strict
    ("https://drive.example:8443/x", "partner", True),
    ("https://drive.example.evil/x", "partner", False),
    ("http://127.0.0.1:5001/x", "partner", False),
    ("/a", "nosuchlist", False),
]


@pytest.mark.parametrize("target,whitelist,allowed", REDIRECTS)
def test_redirect_table(server, target, whitelist, allowed):
    target = target.format(port=server.port)
    query = {"to": target}
    if whitelist:
        query["list"] = whitelist
    lines, _ = head_of(server.url("/e2e/redirect?" + urllib.parse.urlencode(query)))
    if not allowed:
        assert lines[0].startswith("HTTP/1.1 403 "), lines
        assert not any(line.lower().startswith("location:") for line in lines)
        return
    assert lines[0] == "HTTP/1.1 302 Object Moved", lines
    expected = target if "://" in target else f"http://127.0.0.1:{server.port}{target}"
    assert f"location: {expected}" in [line.lower()[:9] + line[9:] for line in lines]
    assert "content-type: text/html" in [line.lower() for line in lines]


def test_the_own_server_entry_never_follows_the_host_header(server):
    # A page of another name that resolves to the drive sends its name as Host.
    for host in (f"evil.example:{server.port}", "evil.example"):
        target = f"http://{host}/x"
        lines, _ = head_of("-H", f"Host: {host}", server.url("/e2e/redirect?" + urllib.parse.urlencode({"to": target})))
        assert lines[0].startswith("HTTP/1.1 403 "), (host, lines)


# ---- REST routes and bodies ----------------------------------------------------------------------

@pytest.mark.parametrize("method,path,status,body", [
    ("GET", "/e2e/rest/items/42", 200, b"item 42"),
    ("GET", "/e2e/rest/ITEMS/a%20b/", 200, b"item a b"),
    ("DELETE", "/e2e/rest/items/7", 200, b"deleted 7"),
    ("GET", "/e2e/rest/stores/s1/certs/c2", 200, b"store cert s1 c2"),
    ("PUT", "/e2e/rest/items/7", 405, None),
    ("GET", "/e2e/rest/items", 405, None),
    ("GET", "/e2e/rest/items/1/2", 404, None),
    ("GET", "/e2e/rest/nothing", 404, None),
])
def test_rest_routes(server, method, path, status, body):
    got_status, _, got_body = curl("-X", method, server.url(path))
    assert got_status == status
    if body is not None:
        assert got_body == body


@pytest.mark.parametrize("content_type,data,answer", [
    ("text/plain", "hello world", b"raw hello world"),
    ("application/json; charset=utf-8", '{"name": "motor"}', b"json name=motor"),
    ("text/xml", "<drive><speed>1</speed></drive>", b"xml drive"),
    ("application/x-www-form-urlencoded", "a=1&b=%3Cx%3E+y", b"form a=1 b=<x> y"),
])
def test_bodies_by_content_type(server, content_type, data, answer):
    status, _, body = curl("-H", f"Content-Type: {content_type}", "--data-binary", data, server.url("/e2e/rest/auto"))
    assert (status, body) == (200, answer)


def test_unknown_content_type_and_broken_json_are_refused(server):
    assert curl("-H", "Content-Type: application/octet-stream", "--data-binary", "x", server.url("/e2e/rest/auto"))[0] == 404
    assert curl("-H", "Content-Type: application/json", "--data-binary", "{nope", server.url("/e2e/rest/auto"))[0] >= 400


def test_json_body_over_its_limit_is_refused(server):
    small = '{"name": "m"}'
    assert curl("-H", "Content-Type: application/json", "--data-binary", small, server.url("/e2e/rest/items"))[2] == b"json name=m"
    large = '{"name": "' + "m" * 80 + '"}'
    status, _, body = curl("-H", "Content-Type: application/json", "--data-binary", large, server.url("/e2e/rest/items"))
    assert status == 413
    assert b"json" not in body


# Bodies held whole in memory: up to half the heap's largest block (the body
# and a parser's copy of it must both fit), 413 beyond, never a 500.
MEMORY_BODY_CAP = 256 * 1024


@pytest.mark.parametrize("size,chunked,status", [
    (MEMORY_BODY_CAP, False, 200),
    (MEMORY_BODY_CAP, True, 200),
    (MEMORY_BODY_CAP + 1, False, 413),
    (MEMORY_BODY_CAP + 1, True, 413),
    # Refused by its length before a byte of it is read.
    (3 * 1024 * 1024, False, 413),
])
def test_bodies_held_in_memory_reach_the_cap_and_beyond_it_get_413(server, tmp_path, size, chunked, status):
    head, tail = b'{"name": "cap", "pad": "', b'"}'
    path = tmp_path / "body.json"
    path.write_bytes(head + b"x" * (size - len(head) - len(tail)) + tail)
    extra = ["-H", "Transfer-Encoding: chunked"] if chunked else []
    answer = curl("-H", "Content-Type: application/json", *extra, "--data-binary", f"@{path}", server.url("/e2e/rest/auto"))
    assert answer[0] == status, answer[2][:200]
    if status == 200:
        assert answer[2] == b"json name=cap"
    assert curl("--max-time", "1", server.url("/e2e/data/small.txt"))[0] == 200


# One parse makes at most this many values (members, elements, objects and
# arrays), a share of the heap small enough that another request's parse
# always finds memory; a body of more is answered 413 with the limit.
JSON_VALUES_MAX = 4096


def one_digit_items(count):
    """A JSON array of count one-digit items: count + 1 values."""
    return "[" + ",".join("1" * count) + "]"


def post_json(server, body):
    return curl("-H", "Content-Type: application/json", "--data-binary", body, server.url("/e2e/rest/auto"))


def test_json_values_of_one_parse_are_bounded(server):
    assert post_json(server, one_digit_items(JSON_VALUES_MAX - 1))[::2] == (200, b"json")
    for body in (one_digit_items(JSON_VALUES_MAX), one_digit_items(16384), '{"a":' + one_digit_items(20000) + "}"):
        status, _, answer = post_json(server, body)
        assert status == 413, (len(body), answer[:200])
        assert f"at most {JSON_VALUES_MAX} values".encode() in answer
    assert post_json(server, '{"name": "after"}')[::2] == (200, b"json name=after")


def test_a_large_json_body_leaves_memory_for_the_others(server):
    """Requests at once: bodies over the limit, bodies just within it and small
    ones; each large one is refused or served on its own, every small one is
    served."""
    import concurrent.futures
    bodies = [one_digit_items(30000), one_digit_items(JSON_VALUES_MAX - 1), '{"name": "small"}'] * 6
    with concurrent.futures.ThreadPoolExecutor(max_workers=len(bodies)) as pool:
        answers = list(pool.map(lambda body: post_json(server, body), bodies))
    for body, (status, _, answer) in zip(bodies, answers):
        expected = {0: 413, 1: 200, 2: 200}[bodies.index(body) % 3]
        assert status == expected, (len(body), status, answer[:200])
    assert all(a[2] == b"json name=small" for b, a in zip(bodies, answers) if "small" in b)


def test_json_body_of_a_session_needs_its_token(server):
    token = curl(server.url("/e2e/session"))[2].decode()
    assert len(token) >= 16
    args = ["-H", "Content-Type: application/json", "-H", "X-E2E-Login: 1", "--data-binary", '{"name": "t"}']
    assert curl(*args, server.url("/e2e/rest/items"))[0] == 403
    assert curl(*args, "-H", "X-CSRF-Token: wrong", server.url("/e2e/rest/items"))[0] == 403
    assert curl(*args, "-H", f"X-CSRF-Token: {token}", server.url("/e2e/rest/items"))[:3:2] == (200, b"json name=t")


def test_form_token_from_a_field_and_field_limit(server):
    token = curl(server.url("/e2e/session"))[2].decode()
    ok = curl("-H", "X-E2E-Login: 1", "-d", "a=1&token=" + urllib.parse.quote(token, safe=""), server.url("/e2e/rest/form"))
    assert ok[0] == 200 and ok[2].startswith(b"form a=1 token=")
    assert curl("-H", "X-E2E-Login: 1", "-d", "a=1&token=bad", server.url("/e2e/rest/form"))[0] == 403
    fields = "&".join(f"f{i}={i}" for i in range(11))
    assert curl("-d", fields, server.url("/e2e/rest/form"))[0] == 400


# ---- whole responses ------------------------------------------------------------------------------

@pytest.mark.parametrize("name", ["small.txt", "edge.bin", "block.bin", "big.bin"])
def test_files_arrive_byte_exact(server, name):
    status, headers, body = curl(server.url(f"/e2e/send/e2e/data/{name}"))
    assert status == 200
    assert int(headers["content-length"]) == len(server.files[name])
    assert hashlib.sha256(body).digest() == hashlib.sha256(server.files[name]).digest()


def test_a_file_with_an_etag_keeps_the_configured_cache_rule_for_a_session(server):
    # The same bytes for everyone who may read it, and a copy that can be
    # checked again: what the configuration says. An application's answer
    # for the session is stored by no cache.
    status, headers, _ = curl("-H", "X-E2E-Login: admin", server.url("/both.txt"))
    assert (status, headers.get("cache-control"), "etag" in headers) == (200, "no-cache", True), headers
    status, headers, _ = curl("-H", "X-E2E-Login: admin", server.url("/e2e/echo"))
    assert (status, headers.get("cache-control")) == (200, "no-store"), headers
    assert curl(server.url("/e2e/echo"))[1].get("cache-control") == "no-cache"


def test_etag_gives_304_and_head_no_body(server, tmp_path):
    # Files the server wrote carry an ETag.
    token = curl(server.url("/e2e/session"))[2].decode()
    assert upload(server, tmp_path, "tagged.txt", b"hello\n", "-H", f"X-CSRF-Token: {token}")[0] == 200
    url = server.url("/e2e/send/e2e/upload/tagged.txt")
    status, headers, _ = curl(url)
    etag = headers["etag"]
    assert status == 200 and etag.startswith('"') and etag.endswith('"')
    status, headers, body = curl("-H", f"If-None-Match: {etag}", url)
    assert (status, headers["content-length"], body) == (304, "0", b"")
    assert curl("-H", 'If-None-Match: "other"', url)[2] == b"hello\n"
    lines, body = head_of("-I", url)
    assert "content-length: 0" in [line.lower() for line in lines] and body == b""
    status, headers, body = curl(server.url("/e2e/send/e2e/data/empty.txt"))
    assert (status, headers["content-length"], body) == (200, "0", b"")


@pytest.mark.parametrize("name", ["both.txt", "both.bin"])
def test_a_file_gets_the_same_answer_from_the_static_files_and_the_service(server, name):
    answers = []
    for path in (f"/{name}", f"/e2e/send/{name}"):
        status, headers, body = curl(server.url(path))
        assert (status, body) == (200, server.files[name]), path
        etag = headers.get("etag")
        revalidated = curl("-H", f"If-None-Match: {etag}", server.url(path))[:2] if etag else None
        answers.append((headers["content-length"], etag, revalidated and (revalidated[0], revalidated[1]["content-length"])))
    assert answers[0] == answers[1]
    if name == "both.txt":
        assert answers[0] == (str(len(server.files[name])), f'"{server.long_etag}"', (304, "0"))


# ---- uploads --------------------------------------------------------------------------------------

def upload(server, tmp_path, name, data, *extra, filename=None):
    path = tmp_path / name
    path.write_bytes(data)
    part = f"file=@{path}" + (f";filename={filename}" if filename else "")
    # Parts go in command-line order: a token part must come before the file.
    return curl(*extra, "-F", part, server.url("/e2e/upload"))


def upload_dir(server):
    return server.written("e2e/upload")


def test_upload_with_token_header_lands(server, tmp_path):
    token = curl(server.url("/e2e/session"))[2].decode()
    data = os.urandom(100000)
    status, _, body = upload(server, tmp_path, "landed.bin", data, "-H", f"X-CSRF-Token: {token}")
    assert (status, body) == (200, b"uploaded")
    assert (upload_dir(server) / "landed.bin").read_bytes() == data
    assert not (upload_dir(server) / "landed.bin.upl").exists()


def test_upload_with_multi_use_token_part_lands(server, tmp_path):
    token = curl(server.url("/e2e/session"))[2].decode()
    status, _, _ = upload(server, tmp_path, "part.txt", b"by part\n", "-F", f"MultiUseToken={token}")
    assert status == 200
    assert (upload_dir(server) / "part.txt").read_bytes() == b"by part\n"


def test_upload_without_token_leaves_nothing(server, tmp_path):
    curl(server.url("/e2e/session"))
    status, _, _ = upload(server, tmp_path, "refused.txt", b"no\n")
    assert status == 403
    folder = upload_dir(server)
    assert not (folder / "refused.txt").exists()
    assert not (folder / "refused.txt.upl").exists()


def test_upload_names_keep_their_last_element_and_bad_names_are_refused(server, tmp_path):
    token = curl(server.url("/e2e/session"))[2].decode()
    header = ("-H", f"X-CSRF-Token: {token}")
    assert upload(server, tmp_path, "a.txt", b"client path\n", *header, filename="D:\\x\\client.txt")[0] == 200
    assert (upload_dir(server) / "client.txt").read_bytes() == b"client path\n"
    for bad in ("..", "x/..", "."):
        status, _, _ = upload(server, tmp_path, "b.txt", b"bad\n", *header, filename=bad)
        assert status >= 400, bad
    assert not any(p.name.endswith(".upl") for p in upload_dir(server).iterdir())


@pytest.mark.parametrize("boundary,accepted", [("x", True), ("abc12", True), ("b" * 70, True), ("b" * 71, False),
                                               ('""', False)])
def test_boundaries_of_1_to_70_characters(server, tmp_path, boundary, accepted):
    token = curl(server.url("/e2e/session"))[2].decode()
    name = f"boundary{len(boundary)}.txt"
    mark = boundary.strip('"')
    body = (f"--{mark}\r\nContent-Disposition: form-data; name=\"file\"; filename=\"{name}\"\r\n\r\n"
            f"short\r\n--{mark}--\r\n")
    status, _, _ = curl("-H", f"Content-Type: multipart/form-data; boundary={boundary}", "-H", f"X-CSRF-Token: {token}",
                        "--data-binary", body, server.url("/e2e/upload"))
    assert status == (200 if accepted else 400)
    assert (upload_dir(server) / name).exists() == accepted


def test_an_upload_replaces_an_existing_file_and_leaves_no_other(server, tmp_path):
    for data in (b"first\n", b"second\n"):
        token = curl(server.url("/e2e/session"))[2].decode()
        assert upload(server, tmp_path, "twice.txt", data, "-H", f"X-CSRF-Token: {token}")[0] == 200
    assert (upload_dir(server) / "twice.txt").read_bytes() == b"second\n"
    assert sorted(p.name for p in upload_dir(server).iterdir() if p.name.startswith("twice")) == ["twice.txt"]


def test_an_upload_that_cannot_take_the_name_keeps_what_was_there(server, tmp_path):
    # A folder of the upload's name cannot be replaced by a file: the upload
    # fails and the folder keeps its content.
    token = curl(server.url("/e2e/session"))[2].decode()
    folder = upload_dir(server) / "taken"
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "inside.txt").write_bytes(b"kept\n")
    status, _, _ = upload(server, tmp_path, "taken", b"new\n", "-H", f"X-CSRF-Token: {token}")
    assert status >= 400
    assert (folder / "inside.txt").read_bytes() == b"kept\n"
    assert not any(p.name.endswith(".upl") for p in upload_dir(server).iterdir())


def test_anonymous_bodies_hold_only_a_share_of_the_body_memory(server, tmp_path):
    """Clients without a login hold announced bodies of 140 KB (each a large
    block of the module heap) and send nothing more: past their share each is
    refused at its head with 503 and Retry-After, and a logged-in client's body
    of the same size still finds memory."""
    import socket
    from conftest import Reader
    size = 140000
    head = (f"POST /e2e/rest/auto HTTP/1.1\r\nHost: a\r\nContent-Type: application/json\r\n"
            f"Content-Length: {size}\r\n\r\n").encode()
    held, refused = [], []
    try:
        for _ in range(12):
            sock = socket.create_connection(("127.0.0.1", server.port), timeout=5)
            sock.sendall(head + b'{"name": "')
            held.append(sock)
        for sock in held:
            sock.settimeout(0.5)
            try:
                reader = Reader(sock)
                refused.append(reader.response())
                assert reader.closed(), "the unread body's connection stays open"
            except socket.timeout:
                pass  # collecting its body
        assert refused and len(refused) < len(held), len(refused)
        for status, headers, _ in refused:
            assert status.startswith("HTTP/1.1 503 ") and headers.get("retry-after") == "1", (status, headers)
        (tmp_path / "body.json").write_text('{"name": "big", "pad": "' + "x" * (size - 40) + '"}')
        assert curl("-H", "X-E2E-Login: 1", "-H", "Content-Type: application/json", "--data-binary",
                    f"@{tmp_path / 'body.json'}", server.url("/e2e/rest/auto"))[::2] == (200, b"json name=big")
    finally:
        for sock in held:
            sock.close()
