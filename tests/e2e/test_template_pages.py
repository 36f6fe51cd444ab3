"""Template pages through the page application, fetched with curl: the
example page and XML template of the factory content, request values as the
page sees them (escaped), the response built-ins, a page streamed through
WaitForWriteEvent, an endless loop stopped by the instruction budget, compile
errors, compiled files beside their sources."""

import os
import socket
import subprocess
import time

import pytest

import conftest

curl = conftest.curl

# Parts that wait for a package not built yet (its placeholder answers).
EXAMPLE_BODY = b"<html><body>\n<p>a012</p>\n<p>sq=16</p>\n<p>Hello %s</p>\n</body></html>\n"
LINE = ("0123456789abcdef" * 4)[:-1] + "\n"  # 64 bytes

PAGES = {
    # A page that redirects only where the whitelist allows.
    "goto.html": ('<HRSL>\nu = GetVar("u", "URL")\nif (IsSafeRedirect(u)) { SendRedirect(u, 0); }\n'
                  'write("stayed ", IsSafeRedirect(u))\n</HRSL>'),
    "values.html": (
        "<p>cookie=:=id!COOKIE!:|:=sid!COOKIE!:</p>\n"
        "<p>header=:=X-Test!HTTP!:</p>\n"
        "<p>server=:=HR_HTTP_SERVER!HTTP!:</p>\n"
        "<p>process=:=(GetVar(\"HTTP_PORT\", \"PROCESS\", \"%5.1f\")):</p>\n"
        "<p>peer=:=(GetRemoteAddress()):|:=(IsSSL()):</p>\n"),
    "query.html": "<p>:=q!URL!:|:=(GetVar(\"QueryString\", \"URL\")):</p>\n",
    "post.html": "<p>:=a!POST!:|:=b!POST!:</p>\n",
    "redirect.html": ('<HRSL>\nBeginResponse("302 Found")\nAddHeader("Location", "/test/hrsl/index.html")\n'
                      'AddHeader("X-Page", "one")\nAddHeader("X-Page", "two", "add_new")\n'
                      'AddHeader("X-List", "a")\nAddHeader("X-List", "b", "append")\n'
                      'AddHeader("X-Once", "a")\nAddHeader("X-Once", "b")\n</HRSL>moved'),
    "empty.html": "<HRSL>\nx = 1\n</HRSL>",
    "loop.html": "<p>before</p>\n<HRSL>\nwhile (1) { }\n</HRSL>\n",
    "bad.html": "<HRSL>\nsecret_7 = 1\nx = (1 + \n</HRSL>\n",
    "many.html": "<HRSL>\nsecret_7 = 1\n</HRSL>\n" + "<p>:=(secret_7):</p>\n" * 600,
    "failing.html": "<HRSL>\nsecret_7 = Array\nsecret_7.nothing(1)\n</HRSL>\n",
    # Not closed: sent as text, its script would go to every client.
    "unclosed.html": '<p>before</p>\n\n<HRSL>\nsecret_7 = "key"\nwrite(secret_7)\n',
    "unclosed-include.html": '<p>before</p>\n<HRSL_INCLUDE src="/e2e/secret_7.html">\n',
    "late.html": "<p>a</p>\n<p>b</p>\n<HRSL>\nsecret_7 = 1\nwrite(secret_7\n\nx = 2\n</HRSL>\n",
    "stream.html": ("<HRSL>\nline = \"%s\\n\"\nfor (i = 0; i < 4800; i++) {\n  write(line)\n"
                    "  if (i %% 100 == 99) { WaitForWriteEvent(); }\n}\n</HRSL>") % LINE[:-1],
    "builtins.html": (
        '<HRSL>\n'
        's = new String("Drive,Motor,Axis")\n'
        'm = s.substring(6, 11)\n'
        'write(s.length(), " ", m.toUpperCase(), " ", s.indexOf("Motor", 0), " ", s.lastIndexOf(",", 15), "\\n")\n'
        'a = new Array()\n'
        'a["speed"] = 1500\n'
        'b = a\n'
        'b["torque"] = 12\n'
        'c = new Array("x", "y")\n'
        'd = c\n'
        'c[0] = "z"\n'
        'write(a.length(), " ", a["torque"], " ", d[0], "\\n")\n'
        'write(parseInt("42rpm"), " ", parseFloat("2.5e1"), " ", isNaN("x"), " ", parseInt("ff", 16), "\\n")\n'
        'write(ReplaceString("a-b-c", "-", "--"), " ", EncodeString("<&>"), "\\n")\n'
        'write(7 / 2, " ", 7 % 3, " ", -7 >> 1, " ", 2147483647 + 1, "\\n")\n'
        '</HRSL>'
    ),
}


def assert_traced(server, text):
    """The server's trace holds the text once the turn that wrote it is out."""
    deadline = time.monotonic() + 10
    while text not in server.log().encode() and time.monotonic() < deadline:
        time.sleep(0.05)
    assert text in server.log().encode(), text


@pytest.fixture(scope="module")
def server():
    yield from conftest.inproc_with_pages(PAGES)


def test_the_example_page(server):
    status, headers, body = curl(server.url("/test/hrsl/index.html"))
    assert status == 200
    assert headers["content-type"] == "text/html; charset=utf-8"
    assert body == EXAMPLE_BODY % b""


def test_the_example_page_greets_the_query_name(server):
    _, _, body = curl(server.url("/test/hrsl/index.html?name=World"))
    assert body == EXAMPLE_BODY % b"World"


def test_the_xml_template_example(server):
    status, _, body = curl(server.url("/test/hrsl/list.html"))
    assert status == 200
    assert body == b"<ul><li>a</li><li>b</li></ul>"


def test_compiled_files_are_stored_beside_their_sources(server):
    curl(server.url("/test/hrsl/index.html"))
    curl(server.url("/test/hrsl/list.html"))
    compiled = server.written("test/hrsl/index.html.cms").read_bytes()
    assert b"\xc3\x00\x08\x00\x02\x00\x05\x00\x0b\x00\x00\x00\x08" in compiled[:64]
    assert server.written("test/hrsl/t/list.tmpl.cms").exists()


def test_a_newer_source_is_compiled_again_and_a_deleted_one_runs_from_its_compiled_file(server):
    source = server.web("e2e/change.html")
    source.write_text("<p>:=(\"one\"):</p>")
    time.sleep(0.05)  # a page written just now is compiled, not stored, until its change is behind the clock
    assert curl(server.url("/e2e/change.html"))[2] == b"<p>one</p>"
    assert server.written("e2e/change.html.cms").exists()
    source.write_text("<p>:=(\"two\"):</p>")
    later = time.time() + 10
    os.utime(source, (later, later))
    assert curl(server.url("/e2e/change.html"))[2] == b"<p>two</p>"
    source.unlink()
    assert curl(server.url("/e2e/change.html"))[2] == b"<p>two</p>"


def test_request_values_reach_the_page_escaped(server):
    status, _, body = curl("-H", "Cookie: sid=1; id=<b>x</b>", "-H", 'X-Test: <i>"q"</i>', "-H", "Host: h:8080",
                           server.url("/e2e/values.html"))
    assert status == 200
    assert body.decode().splitlines() == [
        "<p>cookie=&lt;b&gt;x&lt;/b&gt;|1</p>",
        "<p>header=&lt;i&gt;&quot;q&quot;&lt;/i&gt;</p>",
        f"<p>server=http://h:{server.port}</p>",
        f"<p>process={server.port:5.1f}</p>",
        "<p>peer=127.0.0.1|0</p>",
    ]


def test_a_cookie_is_found_by_its_whole_name(server):
    _, _, body = curl("-H", "Cookie: sid=1", server.url("/e2e/values.html"))
    assert b"<p>cookie=|1</p>" in body


def test_query_values_are_decoded_then_escaped(server):
    _, _, body = curl(server.url("/e2e/query.html?q=%3Cb%3E%20x"))
    assert body == b"<p>&lt;b&gt; x|q=%3Cb%3E%20x</p>\n"


def test_post_fields_are_escaped(server):
    status, _, body = curl("-d", "a=1&b=%3Ci%3E", server.url("/e2e/post.html"))
    assert status == 200
    assert body == b"<p>1|&lt;i&gt;</p>\n"


@pytest.fixture(scope="module")
def wide_forms():
    # The service passes more fields than a page holds, so that the page's own limit shows.
    def prepare(srv):
        srv.config_path().write_text(srv.config_path().read_text().replace('MaxUploadParams="10"', 'MaxUploadParams="40"'))
    yield from conftest.inproc_with_pages(PAGES, prepare)


@pytest.mark.parametrize("fields, status", [(20, 200), (21, 413), (40, 413)])
@pytest.mark.parametrize("kind", ["-d", "-F"])
def test_a_page_takes_twenty_form_fields_and_refuses_more_as_too_large(wide_forms, kind, fields, status):
    # More fields than a page holds are the client's mistake, not a want of room (503).
    names = ["a", "b"] + [f"f{i}" for i in range(fields - 2)]
    form = [arg for name in names for arg in (kind, f"{name}=x")]
    assert curl(*form, wide_forms.url("/e2e/post.html"))[0] == status
    assert curl("-d", "a=1&b=2", wide_forms.url("/e2e/post.html"))[::2] == (200, b"<p>1|2</p>\n")


def test_a_form_posted_to_a_missing_page_is_refused_at_its_head(server):
    # The head announces a body that never comes: the 404 may not wait for it.
    head = (b"POST /e2e/no-such-page.html HTTP/1.1\r\nHost: a\r\n"
            b"Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 12000\r\n\r\na=")
    with socket.create_connection(("127.0.0.1", server.port), timeout=5) as sock:
        sock.sendall(head)
        reader = conftest.Reader(sock)
        status, _, _ = reader.response()
        assert status.startswith("HTTP/1.1 404 "), status
        assert reader.closed(), "the unread body's connection stays open"
    # A page that is there still gets its form.
    assert curl("-d", "a=1&b=2", server.url("/e2e/post.html"))[::2] == (200, b"<p>1|2</p>\n")


def test_response_built_ins_set_status_and_headers(server):
    out = subprocess.run(["curl", "-si", "--max-time", "20", server.url("/e2e/redirect.html")],
                         capture_output=True, check=True).stdout
    head, _, body = out.partition(b"\r\n\r\n")
    lines = head.decode().split("\r\n")
    assert lines[0] == "HTTP/1.1 302 Found"
    for line in ("Location: /test/hrsl/index.html", "X-Page: one", "X-Page: two", "X-List: a, b", "X-Once: b"):
        assert line in lines
    assert "X-Once: a" not in lines
    assert body == b"moved"


def test_a_page_without_output_answers_204(server):
    status, _, body = curl(server.url("/e2e/empty.html"))
    assert status == 204
    assert body == b""


def test_wait_for_write_event_streams_a_large_page(server):
    status, _, body = curl(server.url("/e2e/stream.html"))
    assert status == 200
    assert body == LINE.encode() * 4800
    assert len(body) == 300 * 1024


def test_an_endless_loop_ends_with_its_message_and_the_server_keeps_serving(server):
    out = subprocess.run(["curl", "-s", "--max-time", "120", server.url("/e2e/loop.html")], capture_output=True)
    # Part of the page went out: the answer ends without its last chunk.
    assert out.returncode == 18
    assert out.stdout.startswith(b"<p>before</p>\n")
    assert b"Script stopped" not in out.stdout
    assert_traced(server, b"Script stopped: it ran 5000000 instructions without giving the server back control.")
    assert curl(server.url("/test/hrsl/index.html"))[2] == EXAMPLE_BODY % b""


@pytest.mark.parametrize("name, messages", [
    ("bad.html", [b"In line 3 at position 8", b"Unexpected token reading operand"]),  # a syntax error
    ("many.html", [b""]),                                      # more fragments than a page may have
    ("failing.html", [b"Value has no object type"]),           # fails while it runs
    # Named at the file's own line where the block opens, or where the ')' is due.
    ("unclosed.html", [b"In line 3 at position 0", b"<HRSL> is not closed: no </HRSL> follows"]),
    ("unclosed-include.html", [b"In line 2 at position 0", b"<HRSL_INCLUDE> is not closed"]),
    ("late.html", [b"In line 5 at position 14", b'")" or "," expected, found "x"']),
])
def test_a_broken_page_is_a_server_error_and_shows_no_source(server, name, messages):
    status, _, body = curl(server.url("/e2e/" + name))
    assert status == 500, (status, body)
    assert b"secret_7" not in body and b"HRSL" not in body, body
    for message in messages:
        assert_traced(server, message)
    assert curl(server.url("/test/hrsl/index.html"))[2] == EXAMPLE_BODY % b""


def test_a_built_in_table_page(server):
    _, _, body = curl(server.url("/e2e/builtins.html"))
    assert body.decode().splitlines() == [
        "16 MOTOR 6 11",
        "2 12 z",  # arrays are shared by their holders
        "42 25 1 255",
        "a--b--c &lt;&amp;&gt;",
        "3.5 1 -4 -2147483648",
    ]


@pytest.mark.parametrize("method", ["PUT", "DELETE"])
def test_other_methods_are_left_to_the_file_server(server, method):
    status, headers, _ = curl("-X", method, server.url("/e2e/values.html"))
    assert status == 405
    assert headers["allow"] == "GET, HEAD, OPTIONS"


def test_the_simulated_controller_serves_the_example_pages(controller):
    host = controller()
    host.wait_for(r"\[WEB\] Core initialization - End")
    base = f"http://127.0.0.1:{host.http_port}/test/hrsl"
    assert curl(base + "/index.html")[2] == EXAMPLE_BODY % b""
    assert curl(base + "/list.html")[2] == b"<ul><li>a</li><li>b</li></ul>"


# ---- data values written by an XML template, in both modes ----------------------------------
# ProcessXMLData collects the sections' output and compiles it again as a page;
# WriteXMLData from a served page pushes it to the client as it is written.
RESULT_PAGE = '<HRSL>\nwrite(ProcessXMLData(GetVar("d", "URL"), GetVar("t", "URL")))\n</HRSL>'
PUSH_PAGE = '<HRSL>\nWriteXMLData(GetVar("d", "URL"), GetVar("t", "URL"))\n</HRSL>'
ISSUE_LINE = '<a href=":=CONTENT!XML!:">x</a><script>var t = ":=CONTENT!XML!:";</script>'
JS_START = "/* --- HRSL - START -- HRSL - START --- HRSL - START --- HRSL - START --- HRSL - START --- HRSL - START --- HRSL - START ---"
JS_END = "--- HRSL - END --- HRSL - END --- HRSL - END --- HRSL - END --- HRSL - END --- HRSL - END -- HRSL - END -- HRSL - END --- */"

# (section, data value, what the second stage shows); pushed, every value shows as it is.
DATA_VALUES = [
    (ISSUE_LINE, "http://10.0.0.1:8080/ 12:30", None),
    (ISSUE_LINE, "fe80::1 :: 2001:db8::", None),
    (":=CONTENT!XML!:|<HRSL>write(GetVar(\"CONTENT\", \"XML\"))</HRSL>", "a:b::c:", None),
    # Data that would open a reference or a script there stays text.
    (":=CONTENT!XML!:", "t:=(7*6):", "t&#58;=(7*6):"),
    ("<HRSL>write(GetVar(\"CONTENT\", \"XML\"))</HRSL>", "t:=(7*6):", "t&#58;=(7*6):"),
    (":=CONTENT!XML!:", JS_START + "write(7*6)" + JS_END, "&#47;" + JS_START[1:] + "write(7*6)" + JS_END),
    # ... and so does data that would open one together with the section's text.
    ("Label::=CONTENT!XML!:", "=(7*6):", "Label:&#61;(7*6):"),
    (":=CONTENT!XML!:=(7*6):", "fe80::", "fe80:&#58;=(7*6):"),
]


@pytest.mark.parametrize("index", range(len(DATA_VALUES)))
def test_data_values_reach_the_client_as_they_are_and_never_run(server, index):
    section, value, compiled = DATA_VALUES[index]
    folder = server.written("e2e/data")
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "result.html").write_text(RESULT_PAGE)
    (folder / "push.html").write_text(PUSH_PAGE)
    (folder / f"t{index}.tmpl").write_text(
        '<TEMPLATES><TEMPLATE NAME="ROOT"><TEMPLATE NAME="ITEM"><POSITION NAME="LINE"><![CDATA['
        + section + "]]></POSITION></TEMPLATE></TEMPLATE></TEMPLATES>")
    (folder / f"d{index}.xml").write_text(f"<ROOT><ITEM>{value}</ITEM></ROOT>")
    plain = section.replace(":=CONTENT!XML!:", value).replace('<HRSL>write(GetVar("CONTENT", "XML"))</HRSL>', value)
    query = f"?d=/e2e/data/d{index}.xml&t=/e2e/data/t{index}.tmpl"
    for page, expected in (("result.html", plain if compiled is None else compiled), ("push.html", plain)):
        status, _, body = curl(server.url("/e2e/data/" + page + query))
        assert (status, body.decode()) == (200, expected), page


@pytest.mark.parametrize("target, location", [
    ("http://evil.example/", None),
    ("//evil.example/", None),
    ("http://127.0.0.1:5001\\@evil.example/", None),
    ("http://127.0.0.1:5001@evil.example/", None),
    ("data://127.0.0.1:5001/,x", None),
    ("http://127.0.0.1:5001/x", "http://127.0.0.1:5001/x"),
    ("/e2e/values.html", "/e2e/values.html"),
])
def test_a_page_redirects_only_where_the_whitelist_allows(server, target, location):
    status, headers, body = curl("-G", "--data-urlencode", f"u={target}", server.url("/e2e/goto.html"))
    if location is None:
        assert (status, body) == (200, b"stayed 0"), target
    else:
        assert status == 302 and headers["location"].endswith(location), (target, headers)
