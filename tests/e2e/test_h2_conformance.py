"""The server against RFC 7540 and RFC 7541, section by section, as a
conformance suite checks it: for each rule the frames that break it and the
error the server must answer (a connection error is GOAWAY with the code; for
a stream error RST_STREAM or GOAWAY with the code is accepted), or that a frame
to be ignored leaves the connection working."""

import shutil
import socket
import struct
import tempfile
import time

import pytest

import conftest
import h2client as h2
from h2client import Closed, frame, setting


@pytest.fixture(scope="module", params=["h2c", "tls"])
def server(request):
    workdir = tempfile.mkdtemp(prefix="websrv2-inproc-")
    srv = conftest.InprocServer(workdir, apps=True, https=True)
    srv.web("index.html").write_text("<html>index</html>\n")
    srv.web("nodefault/page.txt").write_text("a folder without a default document\n")
    srv.start()
    yield h2.Endpoint(srv, request.param)
    assert srv.stop() == 0, srv.log()
    shutil.rmtree(workdir, ignore_errors=True)


@pytest.fixture
def client(server):
    c = server.client().handshake()
    yield c
    c.close()


# ---- header blocks written literally (no table state involved) ----

def lit(name, value):
    """Literal field without indexing, new name, no Huffman."""
    name, value = name.encode() if isinstance(name, str) else name, value.encode() if isinstance(value, str) else value
    assert len(name) < 127 and len(value) < 127
    return b"\x00" + bytes([len(name)]) + name + bytes([len(value)]) + value


def request(path="/index.html", method="GET", extra=(), pseudo=None):
    fields = pseudo if pseudo is not None else [(":method", method), (":scheme", "http"), (":path", path),
                                                (":authority", "127.0.0.1")]
    return b"".join(lit(n, v) for n, v in list(fields) + list(extra))


def u32(value):
    return struct.pack(">I", value)


# ---- expectations ----

def connection_error(client, code):
    assert client.goaway_code() == code
    assert client.closed()


def stream_or_connection_error(client, code):
    while True:
        ftype, _, _, payload = client.read_frame()
        if ftype == h2.RST_STREAM:
            assert int.from_bytes(payload, "big") == code
            return
        if ftype == h2.GOAWAY:
            assert int.from_bytes(payload[4:8], "big") == code
            return


def still_working(client):
    assert client.ping(b"stillup!") == b"stillup!"


def stream_error(client, sid, code):
    """RST_STREAM with the code on the stream; the connection goes on."""
    _, _, _, payload = client.wait_for(h2.RST_STREAM, sid)
    assert int.from_bytes(payload, "big") == code
    still_working(client)


def serves(server):
    """A new client gets a page within a second."""
    c = server.client(timeout=1).handshake()
    c.headers(1, c.request_fields("/index.html"))
    assert c.response(1, timeout=1)[1] == b"<html>index</html>\n"
    c.close()


# Every kind of answer must keep the protocol's rules as a static file does:
# (method, path, body) of a static file, the 404 document of a folder without
# a default document, an application's answer, an application's error answer.
ANSWERS = {
    "static-file": ("GET", "/index.html", None),
    "error-document": ("GET", "/nodefault/", None),
    "application": ("POST", "/h2echo", b"abc"),
    "application-error": ("GET", "/DRIVESTATUSAPP/", None),
}


@pytest.fixture(params=list(ANSWERS))
def answer(request):
    return ANSWERS[request.param]


def send_request(client, sid, answer, end_stream=True, extra=()):
    method, path, body = answer
    client.send(h2.HEADERS, h2.END_HEADERS | (h2.END_STREAM if end_stream and body is None else 0), sid,
                request(path, method, extra))
    if end_stream and body is not None:
        client.send(h2.DATA, h2.END_STREAM, sid, body)


def answered(client, sid, status="200"):
    headers, body = client.response(sid)
    assert headers[":status"] == status
    return body


# ---- 3.5 connection preface ----

@pytest.mark.parametrize("preface", [
    b"PRI * HTTP/2.0\r\n\r\nXX\r\n\r\n" + b"more the server never reads",
    h2.PREFACE + frame(h2.PING, 0, 0, b"12345678"),
    h2.PREFACE + frame(h2.SETTINGS, h2.ACK, 0),
], ids=["broken", "no-settings-first", "settings-ack-first"])
def test_3_5_an_invalid_preface_is_answered_with_goaway(server, preface):
    """The client reads the server's SETTINGS and GOAWAY PROTOCOL_ERROR, then the end."""
    c = server.client()
    c.send_raw(preface)
    assert c.read_frame()[:2] == (h2.SETTINGS, 0)
    connection_error(c, h2.PROTOCOL_ERROR)
    c.close()
    serves(server)


@pytest.mark.parametrize("then_close", [False, True], ids=["completed", "closed_halfway"])
def test_3_5_a_preface_arriving_in_pieces(server, then_close):
    """The first bytes of a connection may be fewer than the preface (over TLS
    each piece is a record of its own); a client that leaves halfway through
    costs the server nothing."""
    c = server.client()
    for piece in (h2.PREFACE[:1], h2.PREFACE[1:3], h2.PREFACE[3:10]):
        c.send_raw(piece)
        time.sleep(0.05)
    if then_close:
        c.close()
    else:
        c.send_raw(h2.PREFACE[10:])
        c.send(h2.SETTINGS, 0, 0)
        c.wait_for(h2.SETTINGS)
        c.headers(1, c.request_fields("/index.html"))
        assert answered(c, 1) == b"<html>index</html>\n"
        c.close()
    serves(server)


# ---- 4.1 frame format, 4.2 frame size ----

def test_4_1_unknown_types_undefined_flags_and_the_reserved_bit_are_ignored(client):
    client.send(0x16, 0, 0, b"\x00" * 8)
    client.send(h2.PING, 0x16, 0, b"flagged!")
    assert client.wait_for(h2.PING)[3] == b"flagged!"
    client.send_raw(frame(h2.PING, 0, 0, b"reserved")[:5] + u32(0x80000000) + b"reserved")
    assert client.wait_for(h2.PING)[3] == b"reserved"


def test_4_2_a_data_frame_of_the_largest_size_is_taken(client):
    client.send(h2.HEADERS, h2.END_HEADERS, 1, request("/h2echo", "POST"))
    client.send(h2.DATA, h2.END_STREAM, 1, b"x" * 16384)
    assert answered(client, 1).startswith(b"bytes=16384 ")


@pytest.mark.parametrize("ftype", [h2.DATA, h2.HEADERS])
def test_4_2_a_frame_beyond_the_maximum_size_is_a_frame_size_error(client, ftype):
    if ftype == h2.DATA:
        client.send(h2.HEADERS, h2.END_HEADERS, 1, request("/h2echo", "POST"))
        client.send(h2.DATA, h2.END_STREAM, 1, b"x" * 16386)
        stream_or_connection_error(client, h2.FRAME_SIZE_ERROR)
    else:
        client.send(h2.HEADERS, h2.END_HEADERS | h2.END_STREAM, 1, request(extra=[("x-big", "a" * 120)] * 140))
        connection_error(client, h2.FRAME_SIZE_ERROR)


# ---- 4.3 header compression ----

def test_4_3_a_broken_header_block_is_a_compression_error(client):
    client.send(h2.HEADERS, h2.END_HEADERS | h2.END_STREAM, 1, request() + b"\x00\x85")
    connection_error(client, h2.COMPRESSION_ERROR)


@pytest.mark.parametrize("between", [
    frame(h2.PRIORITY, 0, 1, u32(0) + b"\x10"),
    frame(h2.HEADERS, h2.END_HEADERS, 3, request()),
    frame(h2.DATA, 0, 1, b"x"),
], ids=["priority", "headers-of-another-stream", "data"])
def test_4_3_frames_between_headers_and_continuation_are_protocol_errors(client, between):
    block = request()
    client.send(h2.HEADERS, h2.END_STREAM, 1, block[:5])
    client.send_raw(between)
    client.send(h2.CONTINUATION, h2.END_HEADERS, 1, block[5:])
    connection_error(client, h2.PROTOCOL_ERROR)


# ---- 5.1 stream states ----

@pytest.mark.parametrize("ftype,payload", [
    (h2.DATA, b"x"), (h2.RST_STREAM, u32(8)), (h2.WINDOW_UPDATE, u32(100)), (h2.CONTINUATION, b""),
], ids=["data", "rst_stream", "window_update", "continuation"])
def test_5_1_frames_on_an_idle_stream_are_protocol_errors(client, ftype, payload):
    flags = h2.END_HEADERS if ftype == h2.CONTINUATION else 0
    client.send(ftype, flags, 1, payload if ftype != h2.CONTINUATION else request())
    connection_error(client, h2.PROTOCOL_ERROR)


def test_5_1_data_on_a_half_closed_or_closed_stream_is_stream_closed(client):
    client.send(h2.HEADERS, h2.END_HEADERS | h2.END_STREAM, 1, request())
    client.send(h2.DATA, h2.END_STREAM, 1, b"late")
    stream_or_connection_error(client, h2.STREAM_CLOSED)


def test_5_1_headers_after_the_stream_was_reset_is_stream_closed(client):
    client.send(h2.HEADERS, h2.END_HEADERS, 1, request("/h2echo", "POST"))
    client.send(h2.RST_STREAM, 0, 1, u32(8))
    client.send(h2.HEADERS, h2.END_HEADERS | h2.END_STREAM, 1, request())
    stream_or_connection_error(client, h2.STREAM_CLOSED)


def test_5_1_1_an_even_or_falling_stream_identifier_is_a_protocol_error(server):
    for sids in ([2], [5, 3]):
        c = server.client().handshake()
        for sid in sids:
            c.send(h2.HEADERS, h2.END_HEADERS | h2.END_STREAM, sid, request())
        connection_error(c, h2.PROTOCOL_ERROR)
        c.close()


def test_5_1_2_streams_beyond_the_announced_maximum_are_refused(server, client, answer):
    # The client has not ended these streams: answered or not, they stay open.
    for i in range(31):
        send_request(client, 1 + 2 * i, answer, end_stream=False)
    stream_error(client, 61, h2.REFUSED_STREAM)
    client.close()
    serves(server)


# ---- 5.3 priority, 5.4 error handling, 5.5 extensions ----

def test_5_3_1_a_stream_depending_on_itself_is_a_protocol_error(server):
    c = server.client().handshake()
    c.send(h2.HEADERS, h2.END_HEADERS | h2.END_STREAM | h2.PRIORITY_FLAG, 1, u32(1) + b"\x10" + request())
    stream_or_connection_error(c, h2.PROTOCOL_ERROR)
    c.close()
    c = server.client().handshake()
    c.send(h2.PRIORITY, 0, 3, u32(3) + b"\x10")
    stream_or_connection_error(c, h2.PROTOCOL_ERROR)
    c.close()


def test_5_4_1_a_connection_error_sends_goaway_and_closes(client):
    client.send(h2.PING, 0, 0, b"short")
    connection_error(client, h2.FRAME_SIZE_ERROR)


def test_5_5_an_unknown_frame_inside_a_header_block_is_a_protocol_error(client):
    block = request()
    client.send(h2.HEADERS, h2.END_STREAM, 1, block[:5])
    client.send(0x16, 0, 1, b"ext")
    connection_error(client, h2.PROTOCOL_ERROR)


# ---- 6.x frame definitions ----

@pytest.mark.parametrize("ftype,payload", [
    (h2.DATA, b"x"), (h2.HEADERS, None), (h2.PRIORITY, u32(0) + b"\x10"), (h2.RST_STREAM, u32(8)),
    (h2.CONTINUATION, None),
], ids=["data", "headers", "priority", "rst_stream", "continuation"])
def test_6_stream_frames_on_stream_0_are_protocol_errors(client, ftype, payload):
    flags = h2.END_HEADERS | h2.END_STREAM if ftype == h2.HEADERS else h2.END_HEADERS if ftype == h2.CONTINUATION else 0
    client.send(ftype, flags, 0, payload if payload is not None else request())
    connection_error(client, h2.PROTOCOL_ERROR)


@pytest.mark.parametrize("ftype,payload", [
    (h2.SETTINGS, b""), (h2.PING, b"12345678"), (h2.GOAWAY, u32(0) + u32(0)),
], ids=["settings", "ping", "goaway"])
def test_6_connection_frames_on_a_stream_are_protocol_errors(client, ftype, payload):
    client.send(ftype, 0, 1, payload)
    connection_error(client, h2.PROTOCOL_ERROR)


def test_6_1_data_with_a_pad_length_beyond_the_frame_is_a_protocol_error(client):
    client.send(h2.HEADERS, h2.END_HEADERS, 1, request("/h2echo", "POST"))
    client.send(h2.DATA, h2.END_STREAM | h2.PADDED, 1, b"\x06abcde")
    stream_or_connection_error(client, h2.PROTOCOL_ERROR)


def test_6_1_padded_data_reaches_the_application_without_its_padding(client):
    client.send(h2.HEADERS, h2.END_HEADERS, 1, request("/h2echo", "POST"))
    client.send(h2.DATA, h2.END_STREAM | h2.PADDED, 1, b"\x03abc\x00\x00\x00")
    assert answered(client, 1).startswith(b"bytes=3 ")


def test_6_2_headers_with_a_pad_length_beyond_the_frame_is_a_protocol_error(client):
    block = request()
    client.send(h2.HEADERS, h2.END_HEADERS | h2.END_STREAM | h2.PADDED, 1, bytes([len(block) + 1]) + block)
    connection_error(client, h2.PROTOCOL_ERROR)


def test_6_2_padded_headers_with_priority_are_taken(client):
    block = request()
    client.send(h2.HEADERS, h2.END_HEADERS | h2.END_STREAM | h2.PADDED | h2.PRIORITY_FLAG, 1,
                b"\x02" + u32(0) + b"\x10" + block + b"\x00\x00")
    assert answered(client, 1) == b"<html>index</html>\n"


@pytest.mark.parametrize("ftype,sid,payload", [
    (h2.PRIORITY, 1, u32(0)), (h2.RST_STREAM, 1, u32(8) + b"\x00"), (h2.PING, 0, b"1234567"),
    (h2.WINDOW_UPDATE, 0, b"\x00\x00\x01"), (h2.SETTINGS, 0, b"\x00\x03\x00\x00\x00"),
], ids=["priority", "rst_stream", "ping", "window_update", "settings"])
def test_6_frames_of_a_wrong_length_are_frame_size_errors(client, ftype, sid, payload):
    if ftype == h2.RST_STREAM:
        client.send(h2.HEADERS, h2.END_HEADERS, 1, request("/h2echo", "POST"))
    client.send(ftype, 0, sid, payload)
    stream_or_connection_error(client, h2.FRAME_SIZE_ERROR)


def test_6_5_a_settings_ack_with_a_payload_is_a_frame_size_error(client):
    client.send(h2.SETTINGS, h2.ACK, 0, setting(3, 10))
    connection_error(client, h2.FRAME_SIZE_ERROR)


@pytest.mark.parametrize("ident,value,code", [
    (2, 2, h2.PROTOCOL_ERROR), (4, 2 ** 31, h2.FLOW_CONTROL_ERROR), (5, 16383, h2.PROTOCOL_ERROR),
    (5, 16777216, h2.PROTOCOL_ERROR),
], ids=["enable_push", "initial_window_size", "max_frame_size_low", "max_frame_size_high"])
def test_6_5_2_invalid_setting_values_are_connection_errors(client, ident, value, code):
    client.send(h2.SETTINGS, 0, 0, setting(ident, value))
    connection_error(client, code)


def test_6_5_2_unknown_settings_are_ignored_and_acknowledged(client):
    client.send(h2.SETTINGS, 0, 0, setting(0x99, 1))
    assert client.wait_for(h2.SETTINGS)[1] == h2.ACK
    still_working(client)


def test_6_7_a_ping_ack_is_not_answered(client):
    client.send(h2.PING, h2.ACK, 0, b"ackedack")
    assert client.ping(b"12345678") == b"12345678"


def test_6_9_a_window_update_of_zero_on_a_stream_is_a_protocol_error(client):
    client.send(h2.HEADERS, h2.END_HEADERS, 1, request("/h2echo", "POST"))
    client.send(h2.WINDOW_UPDATE, 0, 1, u32(0))
    stream_or_connection_error(client, h2.PROTOCOL_ERROR)


def test_6_9_1_a_window_beyond_the_maximum_is_a_flow_control_error(server):
    c = server.client().handshake()
    c.send(h2.WINDOW_UPDATE, 0, 0, u32(2 ** 31 - 1))
    connection_error(c, h2.FLOW_CONTROL_ERROR)
    c.close()
    c = server.client().handshake()
    c.send(h2.HEADERS, h2.END_HEADERS, 1, request("/h2echo", "POST"))
    c.send(h2.WINDOW_UPDATE, 0, 1, u32(2 ** 31 - 1))
    stream_or_connection_error(c, h2.FLOW_CONTROL_ERROR)
    c.close()


def data_until(client, sid, seconds):
    """The DATA frames of the stream that arrive within the time: (payload, END_STREAM) pairs."""
    got = []
    try:
        while True:
            ftype, flags, fsid, payload = client.read_frame(seconds)
            if ftype == h2.DATA and fsid == sid:
                got.append((payload, bool(flags & h2.END_STREAM)))
    except (TimeoutError, socket.timeout):
        return got


def test_6_9_2_every_answer_waits_for_the_window(server, answer):
    reference = server.client().handshake()
    send_request(reference, 1, answer)
    _, expected = reference.response(1)
    reference.close()
    assert len(expected) > 2

    c = server.client().handshake(setting(4, 0))
    send_request(c, 1, answer)
    assert data_until(c, 1, 0.5) == []
    c.send(h2.WINDOW_UPDATE, 0, 1, u32(1))
    assert data_until(c, 1, 0.5) == [(expected[:1], False)]
    # INITIAL_WINDOW_SIZE moves the window of the open stream: up by one
    # byte, then down below zero, where one byte of WINDOW_UPDATE only brings
    # it back to zero.
    c.send(h2.SETTINGS, 0, 0, setting(4, 1))
    assert data_until(c, 1, 0.5) == [(expected[1:2], False)]
    c.send(h2.SETTINGS, 0, 0, setting(4, 0))
    c.send(h2.WINDOW_UPDATE, 0, 1, u32(1))
    assert data_until(c, 1, 0.5) == []
    c.send(h2.WINDOW_UPDATE, 0, 1, u32(100000))
    got = data_until(c, 1, 1)
    assert b"".join(p for p, _ in got) == expected[2:] and got[-1][1]
    c.close()
    serves(server)


def test_6_10_several_continuations_make_one_header_block(client):
    block = request()
    client.send(h2.HEADERS, h2.END_STREAM, 1, block[:4])
    client.send(h2.CONTINUATION, 0, 1, block[4:10])
    client.send(h2.CONTINUATION, h2.END_HEADERS, 1, block[10:])
    assert answered(client, 1) == b"<html>index</html>\n"


@pytest.mark.parametrize("before", ["end_headers", "data"])
def test_6_10_a_continuation_without_an_open_header_block_is_a_protocol_error(client, before):
    if before == "end_headers":
        client.send(h2.HEADERS, h2.END_HEADERS | h2.END_STREAM, 1, request())
    else:
        client.send(h2.HEADERS, h2.END_HEADERS, 1, request("/h2echo", "POST"))
        client.send(h2.DATA, 0, 1, b"x")
    client.send(h2.CONTINUATION, h2.END_HEADERS, 1, lit("x-late", "1"))
    connection_error(client, h2.PROTOCOL_ERROR)


# ---- 8.1 HTTP request/response exchange ----

def test_8_1_a_request_with_a_body_and_its_response(client):
    client.send(h2.HEADERS, h2.END_HEADERS, 1, request("/h2echo?x=1", "POST", [("content-length", "6")]))
    client.send(h2.DATA, 0, 1, b"abc")
    client.send(h2.DATA, h2.END_STREAM, 1, b"def")
    assert answered(client, 1).startswith(b"bytes=6 ")


TRAILER_PATHS = ["/index.html", "/", "/h2echo"]


def post_with_trailers(client, sid, path, trailer_flags=h2.END_HEADERS | h2.END_STREAM):
    client.send(h2.HEADERS, h2.END_HEADERS, sid, request(path, "POST"))
    client.send(h2.DATA, 0, sid, b"abc")
    client.send(h2.HEADERS, trailer_flags, sid, lit("x-checksum", "abc"))


@pytest.mark.parametrize("path", TRAILER_PATHS, ids=["static-file", "root", "application"])
def test_8_1_trailers_end_the_request(client, path):
    """HEADERS, DATA, HEADERS with END_STREAM: answered as the same request without trailers is."""
    client.send(h2.HEADERS, h2.END_HEADERS, 1, request(path, "POST"))
    client.send(h2.DATA, h2.END_STREAM, 1, b"abc")
    headers, body = client.response(1)
    expected = (headers[":status"], body)
    post_with_trailers(client, 3, path)
    headers, body = client.response(3)
    assert (headers[":status"], body) == expected
    if path == "/h2echo":
        assert body.startswith(b"bytes=3 ")
    # The trailers split over CONTINUATION frames.
    client.send(h2.HEADERS, h2.END_HEADERS, 5, request(path, "POST"))
    client.send(h2.DATA, 0, 5, b"abc")
    block = lit("x-checksum", "abc")
    client.send(h2.HEADERS, h2.END_STREAM, 5, block[:4])
    client.send(h2.CONTINUATION, h2.END_HEADERS, 5, block[4:])
    headers, body = client.response(5)
    assert (headers[":status"], body) == expected
    still_working(client)


@pytest.mark.parametrize("path", TRAILER_PATHS, ids=["static-file", "root", "application"])
@pytest.mark.parametrize("trailers", ["without-end-stream", "with-pseudo-header"])
def test_8_1_malformed_trailers_are_a_stream_error(server, client, path, trailers):
    if trailers == "without-end-stream":
        post_with_trailers(client, 1, path, h2.END_HEADERS)
    else:
        client.send(h2.HEADERS, h2.END_HEADERS, 1, request(path, "POST"))
        client.send(h2.HEADERS, h2.END_HEADERS | h2.END_STREAM, 1, lit(":path", "/other"))
    stream_error(client, 1, h2.PROTOCOL_ERROR)
    client.headers(3, client.request_fields("/index.html"))
    assert answered(client, 3) == b"<html>index</html>\n"
    serves(server)


@pytest.mark.parametrize("fields", [
    request(extra=[("X-Upper", "1")]),
    request(pseudo=[(":method", "GET"), (":scheme", "http"), (":path", "/"), (":foo", "x")]),
    request(pseudo=[(":method", "GET"), (":scheme", "http"), (":path", "/"), (":status", "200")]),
    request(pseudo=[(":method", "GET"), (":scheme", "http"), ("x-a", "1"), (":path", "/")]),
    request(pseudo=[(":method", "GET"), (":method", "GET"), (":scheme", "http"), (":path", "/")]),
    request(extra=[("connection", "keep-alive")]),
    request(extra=[("te", "gzip")]),
    request(pseudo=[(":method", "GET"), (":scheme", "http"), (":path", "")]),
    request(pseudo=[(":scheme", "http"), (":path", "/")]),
    request(pseudo=[(":method", "GET"), (":path", "/")]),
    request(pseudo=[(":method", "GET"), (":scheme", "http")]),
    request(pseudo=[(":method", "GET"), (":scheme", "http"), (":path", "/"), (":path", "/")]),
    # RFC 9113 8.2.1 and 8.3.1: what a peer behind us would read otherwise than we check.
    request(path="http://127.0.0.1/index.html"),
    request(path="index.html"),
    request(extra=[("x-a", " 1")]),
    request(extra=[("x-a", "1\t")]),
    request(extra=[("x-a", "\t")]),
    request(extra=[("x-a", "a\x01b")]),
    request(pseudo=[(":method", "GET"), (":scheme", "javascript"), (":path", "/"), (":authority", "127.0.0.1")]),
    request(pseudo=[(":method", "GET"), (":scheme", "ftp"), (":path", "/"), (":authority", "127.0.0.1")]),
    request(extra=[("host", "other.example")]),
    request(extra=[("host", "127.0.0.1:8080")]),
    request(pseudo=[(":method", "GET"), (":scheme", "http"), (":path", "/"), (":authority", "user@127.0.0.1")]),
    request(pseudo=[(":method", "GET"), (":scheme", "http"), (":path", "*")]),
], ids=["uppercase-name", "unknown-pseudo", "response-pseudo", "pseudo-after-regular", "duplicate-method",
        "connection-field", "te-gzip", "empty-path", "no-method", "no-scheme", "no-path", "duplicate-path",
        "absolute-url-path", "relative-path", "leading-blank", "trailing-tab", "only-a-tab", "control-char",
        "scheme-javascript", "scheme-ftp", "host-other-authority", "host-other-port", "authority-userinfo",
        "asterisk-for-get"])
def test_8_1_2_malformed_requests_are_protocol_errors(server, client, fields):
    """A connection error, as every malformed head is here: GOAWAY PROTOCOL_ERROR and the end."""
    client.send(h2.HEADERS, h2.END_HEADERS | h2.END_STREAM, 1, fields)
    stream_or_connection_error(client, h2.PROTOCOL_ERROR)
    serves(server)


@pytest.mark.parametrize("fields", [
    request(extra=[("cookie", "a=\u00e9")]),  # a browser's UTF-8 cookie
    request(extra=[("cookie", "a=\u00e9"), ("cookie", "b=1")]),
    request(extra=[("x-a", "caf\u00e9 \t bar"), ("x-b", "")]),
    request(extra=[("host", "127.0.0.1")]),
    request(extra=[("host", "127.0.0.1:80")]),
    request(pseudo=[(":method", "GET"), (":scheme", "https"), (":path", "/index.html"), (":authority", "LOCALHOST:443")],
            extra=[("host", "localhost")]),
    request(pseudo=[(":method", "GET"), (":scheme", "http"), (":path", "/index.html"), (":authority", "[::1]")],
            extra=[("host", "[::1]:80")]),
    request(pseudo=[(":method", "GET"), (":scheme", "http"), (":path", "/index.html?a=b")]),
], ids=["utf8-cookie", "split-cookies", "obs-text-and-inner-blanks", "host-as-authority", "host-with-default-port",
        "host-in-other-case", "ipv6-host", "no-authority"])
def test_8_2_1_what_browsers_send_is_served(server, client, fields):
    """Values of any byte but NUL, CR and LF (obs-text included, as HTTP/1.1 takes them)."""
    client.send(h2.HEADERS, h2.END_HEADERS | h2.END_STREAM, 1, fields)
    assert answered(client, 1) == b"<html>index</html>\n"
    still_working(client)


def test_8_3_1_options_asterisk_is_taken(client):
    client.send(h2.HEADERS, h2.END_HEADERS | h2.END_STREAM, 1,
                request(pseudo=[(":method", "OPTIONS"), (":scheme", "http"), (":path", "*"), (":authority", "127.0.0.1")]))
    headers, _ = client.response(1)
    assert headers[":status"] in ("200", "204"), headers


def test_8_1_2_2_te_trailers_is_taken(client):
    client.send(h2.HEADERS, h2.END_HEADERS | h2.END_STREAM, 1, request(extra=[("te", "trailers")]))
    assert answered(client, 1) == b"<html>index</html>\n"


@pytest.mark.parametrize("chunks", [[], [b"abc"], [b"abcdef", b"ghi"]], ids=["none", "short", "long"])
def test_8_1_2_6_a_body_unlike_its_content_length_is_a_protocol_error(server, client, answer, chunks):
    method, path, _ = answer
    client.send(h2.HEADERS, h2.END_HEADERS | (h2.END_STREAM if not chunks else 0), 1,
                request(path, method, [("content-length", "8")]))
    for i, chunk in enumerate(chunks):
        client.send(h2.DATA, h2.END_STREAM if i == len(chunks) - 1 else 0, 1, chunk)
    stream_error(client, 1, h2.PROTOCOL_ERROR)
    serves(server)


def test_8_2_push_promise_from_a_client_is_a_protocol_error(client):
    client.send(h2.PUSH_PROMISE, h2.END_HEADERS, 0, u32(2) + request())
    connection_error(client, h2.PROTOCOL_ERROR)


# ---- RFC 7541 ----

@pytest.mark.parametrize("block", [
    b"\xc6",                              # 2.3.3 index 70 beyond the tables
    b"\x80",                              # 6.1 index 0
    b"\x3f\xe2\x1f",                      # 4.2 size update to 4097, beyond SETTINGS_HEADER_TABLE_SIZE
    request() + b"\x20",                  # 6.3 size update after a field
    b"\x00\x81\xff\x81a",                 # 5.2 Huffman string holding EOS (thirty ones)
    b"\x00\x82\xff\xff\x81a",             # 5.2 padding longer than 7 bits
    b"\x00\x81\x00\x81a",                 # 5.2 padding that is not the EOS prefix
], ids=["index-beyond-tables", "index-0", "table-size-above-setting", "size-update-after-field", "huffman-eos",
        "huffman-long-padding", "huffman-zero-padding"])
def test_hpack_errors_are_compression_errors(client, block):
    client.send(h2.HEADERS, h2.END_HEADERS | h2.END_STREAM, 1, block)
    connection_error(client, h2.COMPRESSION_ERROR)


def test_hpack_the_dynamic_table_carries_over_between_requests(client):
    for sid in (1, 3, 5):
        client.headers(sid, client.request_fields("/index.html", extra=[("x-carried", "value")]))
        assert answered(client, sid) == b"<html>index</html>\n"


def test_hpack_a_lowered_header_table_size_is_announced_in_the_next_block(client):
    client.headers(1, client.request_fields("/index.html"))
    answered(client, 1)
    client.send(h2.SETTINGS, 0, 0, setting(1, 0))
    client.wait_for(h2.SETTINGS)
    client.headers(3, client.request_fields("/index.html"))
    _, _, _, block = client.wait_for(h2.HEADERS, 3)
    assert block[0] & 0xE0 == 0x20 and block[0] & 0x1F == 0  # size update to 0 first


def test_hpack_repeated_answers_read_alike_with_the_table_in_use_lowered_and_raised(client):
    """The same answer again and again on one connection reads the same to a reference decoder: with the
    configured fields taken from the dynamic table, with the client's table lowered to 0, and raised again."""
    answers = []
    sid = 1
    for size in (None, 0, 4096):
        if size is not None:
            client.send(h2.SETTINGS, 0, 0, setting(1, size))
            client.wait_for(h2.SETTINGS)
        for _ in range(3):
            client.headers(sid, client.request_fields("/index.html"))
            answers.append(client.response(sid))
            sid += 2
    assert answers[0][1] == b"<html>index</html>\n"
    assert "x-frame-options" in answers[0][0]
    assert all(answer == answers[0] for answer in answers)
