"""Pages of the page application on C: change behind the server: the next
request shows the page as it is on the drive (edited, replaced, removed, its
compiled file alone replaced, even within the same second, even once the
server knows its kept page by the file's times), and a page's output is the
same whether it was compiled just now, read from its compiled file or run from
what the server keeps of that file."""

import datetime
import os
import re
import subprocess
import time

import pytest

import commissioning_day
import conftest
from conftest import curl

# Globals start empty on every request; a function, a loop and a runtime
# message quoting its source line run from the kept parts as from new ones.
PAGE = ('<p>:=("one"):</p>\n<HRSL>\nvar n;\nif (n == undefined) n = 0;\nn = n + 1;\n'
        'function twice(x) {\n return x * 2;\n}\nfor (i = 0; i < 3; i++) write(twice(i), ",");\n'
        'write("[", n, "]");\nx = GetVar("nothing%here", "NOWHERE");\n</HRSL>\n<p>end</p>\n')


@pytest.fixture(scope="module")
def server():
    yield from conftest.inproc_with_pages({})


def page(server, name):
    path = server.written("e2e/changes/" + name)
    path.parent.mkdir(parents=True, exist_ok=True)
    return path


def get(server, name):
    status, _, body = curl(server.url("/e2e/changes/" + name))
    return status, body.decode()


def later_second(path):
    """Waits until a write now falls in a later second than the file's last one
    (times on the drive count whole seconds)."""
    time.sleep(max(0.0, os.stat(path).st_mtime + 1.05 - time.time()))


def stored_when_compiled(path):
    """Waits until the source's last change lies behind the clock the drive
    stamps files with: only then is a compile of it stored."""
    time.sleep(max(0.0, os.stat(path).st_ctime + 0.05 - time.time()))


def settled(path):
    """Waits until the file's last change is old enough for the server to know
    its kept compiled page by the file's times alone, without reading it."""
    time.sleep(max(0.0, os.stat(path).st_ctime + 2.2 - time.time()))


def test_the_output_is_the_same_compiled_loaded_and_kept(server):
    source = page(server, "same.html")
    source.write_text(PAGE)
    stored_when_compiled(source)
    first = get(server, "same.html")  # compiled from the source
    assert first[0] == 200 and first[1].startswith("<p>one</p>\n0,2,4,[1]") and first[1].endswith("<p>end</p>\n"), first
    later_second(page(server, "same.html.cms"))
    assert [get(server, "same.html") for _ in range(3)] == [first] * 3  # loaded, then kept
    settled(page(server, "same.html.cms"))
    assert [get(server, "same.html") for _ in range(3)] == [first] * 3  # kept, known by its times
    source.unlink()
    assert [get(server, "same.html") for _ in range(2)] == [first] * 2  # from the compiled file alone


# A page of constants is kept as its output; one that reads the request runs
# each time from its compiled page kept in memory.
KINDS = {"constants": ('<p>:=("{}"):</p>', ""), "request": ('<p>:=("{}"):</p>:=name!URL!:', "?name=q")}


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("kept_by_times", [False, True])
@pytest.mark.parametrize("change", ["edit", "same-size", "replace", "remove", "unreadable"])
def test_a_page_changed_on_c_is_served_new_at_the_next_request(server, change, kept_by_times, kind):
    name = f"{change}{int(kept_by_times)}-{kind}.html"
    text, query = KINDS[kind]
    before, after = ("before", "later!") if change == "same-size" else ("before", "after")
    tail = "q" if query else ""
    source = page(server, name)
    source.write_text(text.format(before))
    stored_when_compiled(source)
    for _ in range(3):
        assert get(server, name + query) == (200, f"<p>{before}</p>{tail}")
    later_second(page(server, name + ".cms"))
    if kept_by_times:
        settled(page(server, name + ".cms"))
        assert get(server, name + query) == (200, f"<p>{before}</p>{tail}")
    if change == "edit":
        source.write_text(text.format(after))
    elif change == "same-size":  # in place, within the second of the last answer
        with open(source, "r+") as f:
            f.write(text.format(after))
    elif change == "replace":
        new = source.with_name(name + ".new")
        new.write_text(text.format(after))
        os.rename(new, source)
    elif change == "unreadable":
        source.chmod(0)
    else:
        source.unlink()
        page(server, name + ".cms").unlink()
    if change == "unreadable":
        # What the server makes of such a page where it never looked before.
        fresh = source.with_name("fresh-" + name)
        fresh.write_text(text.format(before))
        fresh.chmod(0)
        expected = [get(server, fresh.name + query)] * 3
        assert [get(server, name + query) for _ in range(3)] == expected
        conftest.assert_serves(server.port)
        return
    expected = (404 if change == "remove" else 200, f"<p>{after}</p>{tail}")
    for _ in range(3):
        status, body = get(server, name + query)
        assert status == expected[0] and (change == "remove" or body == expected[1]), (change, status, body)
    conftest.assert_serves(server.port)


@pytest.mark.parametrize("kept_by_times", [False, True])
def test_a_compiled_file_replaced_alone_is_run_at_once_whatever_its_times(server, kept_by_times):
    # Two compiled pages of the same length; the source goes, and the compiled
    # file is swapped back and forth within one second, its times kept: only
    # its change time tells. Kept by times: the page was kept long enough to
    # be known by them before the first swap.
    a, b = (f"{name}{int(kept_by_times)}.html" for name in "ab")
    for name, text in ((a, "<p>A</p>:=(1+1):"), (b, "<p>B</p>:=(2+2):")):
        page(server, name).write_text(text)
        stored_when_compiled(page(server, name))
        assert get(server, name)[0] == 200
        page(server, name).unlink()
    compiled = {name: page(server, name + ".cms").read_bytes() for name in (a, b)}
    assert len(compiled[a]) == len(compiled[b])
    target = page(server, a + ".cms")
    if kept_by_times:
        settled(target)
        assert [get(server, a) for _ in range(2)] == [(200, "<p>A</p>2")] * 2
    stat = os.stat(target)
    for name, expected in ((b, "<p>B</p>4"), (a, "<p>A</p>2"), (b, "<p>B</p>4")):
        target.write_bytes(compiled[name])
        os.utime(target, ns=(stat.st_atime_ns, stat.st_mtime_ns))
        assert [get(server, a) for _ in range(2)] == [(200, expected)] * 2, name


def test_a_page_streaming_while_its_compiled_file_changes_ends_whole(server):
    line = "0123456789abcdef" * 4
    source = page(server, "stream.html")
    source.write_text('<HRSL>\nfor (i = 0; i < 3000; i++) {\n  write("%s\\n")\n  if (i %% 100 == 99) { WaitForWriteEvent(); }\n}\n'
                      '</HRSL>' % line)
    stored_when_compiled(source)
    assert get(server, "stream.html")[1] == (line + "\n") * 3000
    later_second(page(server, "stream.html.cms"))
    assert get(server, "stream.html")[1] == (line + "\n") * 3000  # now kept
    slow = subprocess.Popen(["curl", "-s", "--max-time", "60", "--limit-rate", "40k", server.url("/e2e/changes/stream.html")],
                            stdout=subprocess.PIPE)
    first = slow.stdout.read(len(line) + 1)  # the page runs
    later_second(source)
    source.write_text('<p>:=("short"):</p>')
    assert get(server, "stream.html") == (200, "<p>short</p>")
    out = slow.stdout.read()
    assert slow.wait(90) == 0
    assert first + out == ((line + "\n") * 3000).encode()


def test_every_edit_is_served_at_the_next_request_however_close_the_edits(server):
    # Edits a fifth of a second apart, in place and replaced whole, each one
    # asked for at once: file times of whole seconds hid most of them.
    source = page(server, "close.html")
    for i in range(12):
        text = f'<p>:=("v{i}"):</p>'
        if i % 2:
            new = source.with_name("close.html.new")
            new.write_text(text)
            os.rename(new, source)
        else:
            source.write_text(text)
        assert get(server, "close.html") == (200, f"<p>v{i}</p>"), i
        time.sleep(0.2)


def test_a_page_rewritten_in_place_while_it_is_compiled_is_served_whole(server):
    # The editor empties the file, writes a part, and the rest a moment later;
    # a request between the two compiles the half-written page.
    source = page(server, "halves.html")
    source.write_text('<p>:=("old"):</p>')
    assert get(server, "halves.html") == (200, "<p>old</p>")
    for i in range(3):
        half, whole = f"<p>new{i}</p>", f"<p>new{i}</p><p>tail</p>"
        with open(source, "w") as f:
            f.write(half)
            f.flush()
            assert get(server, "halves.html") == (200, half)
            time.sleep(0.04)
            f.write(whole[len(half):])
        assert [get(server, "halves.html") for _ in range(2)] == [(200, whole)] * 2, i
    settled(source)
    assert get(server, "halves.html") == (200, whole)  # compiled and stored now
    source.unlink()
    assert get(server, "halves.html") == (200, whole)  # what was stored is the whole page


@pytest.fixture(scope="module")
def drive_host(tmp_path_factory):
    yield from commissioning_day.drive(tmp_path_factory, "page-calendar")


@pytest.fixture(scope="module")
def admin(drive_host):
    yield from commissioning_day.engineer(drive_host)


@pytest.mark.parametrize("days", [1, -1])
def test_a_compiled_page_replaced_alone_is_run_at_once_whatever_the_drives_calendar(drive_host, admin, days):
    # The drive's calendar a day ahead of the files' times, or behind them:
    # the compiled file, swapped within one second, is run as it stands.
    root = drive_host.drive("C") / conftest.WEB_ROOT / "e2e/calendar"
    root.mkdir(parents=True, exist_ok=True)
    a, b = f"a{days}.html", f"b{days}.html"
    for name, text in ((a, "<p>A</p>:=(1+1):"), (b, "<p>B</p>:=(2+2):")):
        (root / name).write_text(text)
    stored_when_compiled(root / b)
    for name in (a, b):
        assert admin.get(f"/e2e/calendar/{name}")[0] == 200
        (root / name).unlink()
    compiled = {name: (root / (name + ".cms")).read_bytes() for name in (a, b)}
    target = root / (a + ".cms")
    admin.set_calendar(datetime.datetime.now() + datetime.timedelta(days=days))
    try:
        for name, expected in ((a, b"<p>A</p>2"), (b, b"<p>B</p>4"), (a, b"<p>A</p>2"), (b, b"<p>B</p>4")):
            target.write_bytes(compiled[name])
            assert [admin.get(f"/e2e/calendar/{a}")[::2] for _ in range(2)] == [(200, expected)] * 2, name
    finally:
        admin.set_calendar(datetime.datetime.now())


# As the pages above: kept as output, or run each time from the kept compiled page.
INCLUDING = {"constants": ("", ""), "request": (":=name!URL!:", "?name=q")}


@pytest.mark.parametrize("kind", INCLUDING)
@pytest.mark.parametrize("kept_by_times", [False, True])
def test_an_edit_of_an_included_file_is_served_at_the_next_request(server, kept_by_times, kind):
    # The page's own file stays as it was: only what it was made from changed.
    reads, query = INCLUDING[kind]
    tail = "q" if query else ""
    part, name = page(server, f"part{int(kept_by_times)}-{kind}.inc"), f"includes{int(kept_by_times)}-{kind}.html"
    part.write_text("before")
    source = page(server, name)
    source.write_text(f'A<HRSL_INCLUDE src="/e2e/changes/{part.name}"></HRSL_INCLUDE>B{reads}')
    stored_when_compiled(part)
    stored_when_compiled(source)
    assert get(server, name + query) == (200, f"AbeforeB{tail}")  # compiled and stored
    assert [get(server, name + query) for _ in range(2)] == [(200, f"AbeforeB{tail}")] * 2  # from the compiled file, then kept
    if kept_by_times:
        settled(page(server, name + ".cms"))
        assert get(server, name + query) == (200, f"AbeforeB{tail}")
    for text in ("after", "again!"):  # the second edit within the second of the first
        part.write_text(text)
        assert get(server, name + query) == (200, f"A{text}B{tail}"), text
    stored_when_compiled(part)
    assert [get(server, name + query) for _ in range(2)] == [(200, f"Aagain!B{tail}")] * 2
    part.unlink()
    assert "again!" not in get(server, name + query)[1]  # nor what an include that is gone held


def test_a_runtime_that_tells_no_look_time_stores_a_page_once(tmp_path):
    # Without the look time the drive's calendar decides: a page whose source
    # lies two seconds behind it is compiled once, its compiled file then run.
    host = conftest.drive_with_users(tmp_path)
    try:
        root = host.drive("C") / conftest.WEB_ROOT / "e2e/looktime"
        root.mkdir(parents=True, exist_ok=True)
        (root / "p.html").write_text("<p>:=(2+3):</p>")
        compiled = root / "p.html.cms"
        assert host.command("disk looktime off") == "ok"
        time.sleep(max(0.0, os.stat(root / "p.html").st_ctime + 3.1 - time.time()))
        assert curl(host.url() + "/e2e/looktime/p.html")[::2] == (200, b"<p>5</p>")
        assert compiled.exists()
        written = compiled.stat().st_mtime_ns
        assert [curl(host.url() + "/e2e/looktime/p.html")[::2] for _ in range(2)] == [(200, b"<p>5</p>")] * 2
        assert compiled.stat().st_mtime_ns == written
    finally:
        assert host.stop() == 0, host.log()[-4000:]


@pytest.mark.parametrize("kind", INCLUDING)
def test_an_included_file_that_appears_is_served_at_the_next_request(server, kind):
    # A page made while its include was missing was made from that absence.
    reads, query = INCLUDING[kind]
    tail = "q" if query else ""
    part, name = page(server, f"late-{kind}.inc"), f"late-{kind}.html"
    source = page(server, name)
    source.write_text(f'A<HRSL_INCLUDE src="/e2e/changes/{part.name}"></HRSL_INCLUDE>B{reads}')
    stored_when_compiled(source)
    # Compiled, then from its compiled file, then kept.
    assert [get(server, name + query) for _ in range(3)] == [(200, f"AB{tail}")] * 3
    part.write_text("late")
    assert get(server, name + query) == (200, f"AlateB{tail}")
    assert get(server, "includes-other.html")[0] == 404  # the server answers the next client at once


def test_a_page_of_constants_is_answered_whole_and_only_to_whom_may_open_it(tmp_path):
    # Text and constants only: once kept, the output is answered as a file is,
    # with the page's headers, to a user who may open the page at that request.
    def protect(host):
        root = host.drive("C") / conftest.WEB_ROOT
        (root / "keptprivate").mkdir(parents=True)
        (root / "keptprivate/p.html").write_text('<p>:=("inside"):</p>')
        (root / "e2e").mkdir(exist_ok=True)
        (root / "e2e/open.html").write_text('<p>:=("open"):</p>:=(1500 * 2):')
        host.write_config()
        text = re.sub(r"(<BASE [^>]*>)", r'\1<DIRECTORY NAME="keptprivate" READ="User"/>', host.config_path().read_text(), count=1)
        host.config_path().write_text(text)

    host = conftest.drive_with_users(tmp_path, prepare=protect)
    try:
        stored_when_compiled(host.drive("C") / conftest.WEB_ROOT / "keptprivate/p.html")
        admin = conftest.login(host)
        for _ in range(3):  # compiled, then kept
            status, headers, body = curl(host.url() + "/e2e/open.html")
            assert (status, body) == (200, b"<p>open</p>3000"), (status, body)
            assert (headers.get("cache-control"), headers.get("content-type"), headers.get("content-length")) == \
                ("no-cache", "text/html; charset=utf-8", "15"), headers
            status, headers, body = admin.curl("/e2e/open.html")
            assert (status, body, headers.get("cache-control")) == (200, b"<p>open</p>3000", "no-store"), (status, headers)
            status, headers, body = admin.curl("/keptprivate/p.html")
            assert (status, body, headers.get("cache-control")) == (200, b"<p>inside</p>", "no-store"), (status, headers)
            status, _, body = curl(host.url() + "/keptprivate/p.html")
            assert status != 200 and b"inside" not in body, (status, body)
    finally:
        assert host.stop() == 0, host.log()[-4000:]
