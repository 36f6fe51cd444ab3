"""Server-sent events through the test application "/sse": the stream read
byte-exact by curl -N, keep-alive comments inside the connection time-out, a
second subscriber's join, injected line breaks refused, the keep-alive option
and the close callback when the client goes."""

import subprocess
import time

import pytest

from conftest import curl

JOIN = b": KeepAlive\n\n"


def stream(server, seconds):
    """curl -N reading "/sse" for a while; returns the process (stdout: the body, headers in a file)."""
    headers = server.workdir / f"headers-{time.monotonic_ns()}"
    proc = subprocess.Popen(["curl", "-N", "-s", "--max-time", str(seconds), "-D", str(headers), server.url("/sse")],
                            stdout=subprocess.PIPE)
    proc.headers = headers
    return proc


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
    reader = stream(server, 4)
    subscribed(server)
    assert send(server, "hello")[0] == 200
    assert send(server, "line%0A")[0] == 200  # ends with a line feed: no second one
    assert curl(server.url("/sse/long?505"))[0] == 200  # the longest line: 512 bytes
    body, _ = reader.communicate()
    assert body == JOIN + b"data: hello\n\n" + b"data: line\n\n" + b"data: " + b"x" * 505 + b"\n"
    head = reader.headers.read_text().lower()
    assert "content-type: text/event-stream" in head
    assert "cache-control: no-cache" in head


@pytest.mark.parametrize("path", ["send?a%0Ddata:%20evil", "send?a%0Adata:%20evil", "send?a%0D%0Adata:%20evil",
                                  "long?506"])
def test_line_breaks_and_long_lines_refused(server, path):
    reader = stream(server, 3)
    subscribed(server)
    status, _, body = curl(server.url("/sse/" + path))
    assert status == 400
    assert body == b"E683013C"
    body, _ = reader.communicate()
    assert body == JOIN


def test_identifier_and_flush(server):
    reader = stream(server, 3)
    subscribed(server)
    assert curl(server.url("/sse/id?2147483648"))[2] == b"E683013C"  # above 0x7FFFFFFF
    assert curl(server.url("/sse/id?2147483647"))[0] == 200
    assert curl(server.url("/sse/flush"))[0] == 200
    assert curl(server.url("/sse/flush"))[2] == b"E684013C"  # nothing pending
    body, _ = reader.communicate()
    assert body == JOIN + b"id: 2147483647\n\n"


def test_second_subscriber_join_reaches_both(server):
    first = stream(server, 4)
    subscribed(server)
    second = stream(server, 4)
    subscribed(server, 2)
    assert send(server, "both")[0] == 200
    one, _ = first.communicate()
    two, _ = second.communicate()
    assert one == JOIN + JOIN + b"data: both\n\n"
    assert two == JOIN + b"data: both\n\n"


def test_eleventh_subscriber_refused(server):
    readers = []
    for n in range(1, 11):
        readers.append(stream(server, 6))
        subscribed(server, n)
    status, _, _ = curl(server.url("/sse"))
    assert status >= 400
    in_log(server, "too many subscriptions for SSE channel '/sse'")
    for reader in readers:
        reader.kill()
        reader.wait()


def test_keepalive_comments_keep_the_stream_open(inproc):
    server = inproc(apps=True)
    server.configure(httpcore={"HTTP_CONN_TIMEOUT": "3000"})
    server.start(trace_level=1000)
    reader = stream(server, 8)
    body, _ = reader.communicate()
    assert reader.returncode == 28  # still open when curl gave up
    # Joined, then one comment whenever nothing was sent for 2/3 of the time-out.
    assert body == JOIN * (body.count(JOIN)) and body.count(JOIN) >= 3, body


def test_keepalive_option_below_the_connection_timeout(server):
    reader = stream(server, 3)
    subscribed(server)
    assert curl(server.url("/sse/keepalive?10"))[2] == b"E683013C"  # the time-out is 10 s
    assert curl(server.url("/sse/keepalive?5"))[0] == 200
    body, _ = reader.communicate()
    assert body == JOIN + JOIN  # the option sends one at once


def test_client_leaving_calls_the_close_callback(server):
    reader = stream(server, 30)
    subscribed(server)
    reader.kill()
    reader.wait()
    in_log(server, "sse: channel closed")
    assert send(server, "nobody")[0] == 400
