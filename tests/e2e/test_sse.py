"""Server-sent events through the test application "/sse": the stream read
byte-exact by curl -N, keep-alive comments inside the connection time-out, a
second subscriber's join, injected line breaks refused, the keep-alive option
and the close callback when the client goes."""

import os
import select
import subprocess
import time

import pytest

from conftest import curl

JOIN = b": KeepAlive\n\n"


def stream(server, seconds=60, options=()):
    """curl -N reading "/sse" for a while; returns the process (stdout: the body, headers in a file)."""
    headers = server.workdir / f"headers-{time.monotonic_ns()}"
    proc = subprocess.Popen(["curl", "-N", "-s", "--max-time", str(seconds), "-D", str(headers), *options, server.url("/sse")],
                            stdout=subprocess.PIPE)
    proc.headers = headers
    return proc


def received(reader, events, joins=1, settle=0.5, within=20):
    """Ends the reader once it got the events and at least `joins` keep-alive
    comments (or after `within` seconds), reading a moment longer for anything extra;
    returns the events (the body without its comments). A loaded machine may
    pass the keep-alive interval, so further comments are not counted."""
    fd = reader.stdout.fileno()
    body = b""
    deadline = time.monotonic() + within
    settled = None
    while time.monotonic() < (settled or deadline):
        if settled is None and body.replace(JOIN, b"") == events and body.count(JOIN) >= joins:
            settled = time.monotonic() + settle
        if select.select([fd], [], [], 0.05)[0]:
            chunk = os.read(fd, 65536)
            if not chunk:
                break
            body += chunk
    reader.kill()
    reader.wait()
    assert body.startswith(JOIN) and body.count(JOIN) >= joins, body
    return body.replace(JOIN, b"")


def subscribed(server, count=1):
    """Waits until the count-th subscription has started."""
    deadline = time.monotonic() + 20
    while server.log().count("HRLN_SSE: new connection") < count:
        assert time.monotonic() < deadline, server.log()
        time.sleep(0.05)


def in_log(server, text):
    """Waits until the server's output holds the text."""
    deadline = time.monotonic() + 20
    while text not in server.log():
        assert time.monotonic() < deadline, server.log()
        time.sleep(0.05)


def send(server, text):
    return curl(server.url("/sse/send?" + text))


@pytest.fixture
def server(inproc):
    return inproc(apps=True).start(trace_level=1000)


def test_stream_read_byte_exact(server):
    reader = stream(server)
    subscribed(server)
    assert send(server, "hello")[0] == 200
    assert send(server, "line%0A")[0] == 200  # ends with a line feed: no second one
    assert curl(server.url("/sse/long?505"))[0] == 200  # the longest line: 512 bytes
    expected = b"data: hello\n\n" + b"data: line\n\n" + b"data: " + b"x" * 505 + b"\n"
    assert received(reader, expected) == expected
    head = reader.headers.read_text().lower()
    assert "content-type: text/event-stream" in head
    assert "cache-control: no-cache" in head


@pytest.mark.parametrize("path", ["send?a%0Ddata:%20evil", "send?a%0Adata:%20evil", "send?a%0D%0Adata:%20evil",
                                  "long?506"])
def test_line_breaks_and_long_lines_refused(server, path):
    reader = stream(server)
    subscribed(server)
    status, _, body = curl(server.url("/sse/" + path))
    assert status == 400
    assert body == b"E683013C"
    assert received(reader, b"") == b""


def test_identifier_and_flush(server):
    reader = stream(server)
    subscribed(server)
    assert curl(server.url("/sse/id?2147483648"))[2] == b"E683013C"  # above 0x7FFFFFFF
    assert curl(server.url("/sse/id?2147483647"))[0] == 200
    assert curl(server.url("/sse/flush"))[0] == 200
    assert curl(server.url("/sse/flush"))[2] == b"E684013C"  # nothing pending
    assert received(reader, b"id: 2147483647\n\n") == b"id: 2147483647\n\n"


def test_second_subscriber_join_reaches_both(server):
    first = stream(server)
    subscribed(server)
    second = stream(server)
    subscribed(server, 2)
    assert send(server, "both")[0] == 200
    # The second's join reaches the first as well.
    assert received(first, b"data: both\n\n", joins=2) == b"data: both\n\n"
    assert received(second, b"data: both\n\n") == b"data: both\n\n"


def test_eleventh_subscriber_refused(server):
    readers = []
    for n in range(1, 11):
        readers.append(stream(server))
        subscribed(server, n)
    # A refusal the client may retry later, never an internal error.
    status, headers, _ = curl(server.url("/sse"))
    assert (status, headers.get("retry-after")) == (503, "1")
    in_log(server, "too many subscriptions for SSE channel '/sse'")
    for reader in readers:
        reader.kill()
        reader.wait()


# Over HTTP/2 the comments are an answer that waits on its application, not
# a client's trickle: each one is work of the connection.
@pytest.mark.parametrize("options", [(), ("--http2-prior-knowledge",)], ids=["http1", "h2c"])
def test_keepalive_comments_keep_the_stream_open(inproc, options):
    server = inproc(apps=True)
    server.configure(httpcore={"HTTP_CONN_TIMEOUT": "3000"})
    server.start(trace_level=1000)
    reader = stream(server, 8, options)
    body, _ = reader.communicate()
    assert reader.returncode == 28  # still open when curl gave up
    # Joined, then one comment whenever nothing was sent for 2/3 of the time-out.
    assert body == JOIN * (body.count(JOIN)) and body.count(JOIN) >= 3, body


def test_keepalive_option_below_the_connection_timeout(server):
    reader = stream(server)
    subscribed(server)
    assert curl(server.url("/sse/keepalive?10"))[2] == b"E683013C"  # the time-out is 10 s
    assert curl(server.url("/sse/keepalive?5"))[0] == 200
    # The option sends one at once, well before the periodic one (2/3 of 10 s).
    assert received(reader, b"", joins=2, within=5) == b""


def test_client_leaving_calls_the_close_callback(server):
    reader = stream(server)
    subscribed(server)
    reader.kill()
    reader.wait()
    in_log(server, "sse: channel closed")
    assert send(server, "nobody")[0] == 400
