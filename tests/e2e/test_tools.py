"""The four file tools as a user runs them: they print what was asked for and
real errors (no banner, no warning about a server configuration they do not
have), refuse what they cannot do in words, and name what is wrong with a file."""

import gzip
import os
import subprocess
from pathlib import Path

import pytest

from conftest import SOURCE_DIR

TOOLS = Path(os.environ.get("WEBSRV2_TOOLS", ""))
PAGE_DIR = SOURCE_DIR / "data/KORVANE/QUORVANT/WEBAPP/test/hrsl"


def run(tool, *args, cwd=None):
    return subprocess.run([str(TOOLS / tool), *map(str, args)], capture_output=True, text=True, timeout=120, cwd=cwd)


def acx(*children):
    """An ACX file: the file header, then the root compound holding the
    children (tag id, type, data), all in short tag headers."""
    def tag(tag_id, tag_type, data):
        return bytes([len(data), tag_id & 0xFF, (tag_id >> 8) | (tag_type << 5)]) + data
    body = b"".join(tag(*child) for child in children)
    return b"AcX\0" + (512).to_bytes(2, "little") + b"\0\0" + tag(0, 0, body)


@pytest.mark.parametrize("tool, args", [
    ("xmltool", ["parse", SOURCE_DIR / "tests/data/xml/WebCfg.xml"]),
    ("jsontool", ["parse", SOURCE_DIR / "tests/data/json/golden/fixture-compact.json"]),
    ("acxtool", ["dump", SOURCE_DIR / "data/KORVANE/QUORVANT/DATA/DESC/PD000003.ACX"]),
    ("hrslc", ["--run", PAGE_DIR / "index.html"]),
])
def test_a_tool_prints_only_what_was_asked(tool, args):
    result = run(tool, *args)
    assert result.returncode == 0, result.stderr
    assert result.stderr == ""
    assert "Debug Output connected" not in result.stdout and "Escaper Section" not in result.stdout


@pytest.mark.parametrize("depth, tree", [
    ([], "a\n"),
    (["2"], "a\n  b\n  d\n"),
    (["0"], "a\n  b\n    c\n  d\n"),
])
def test_xmltool_parse_prints_the_tree_to_the_depth_asked(tmp_path, depth, tree):
    (tmp_path / "t.xml").write_text("<a><b><c/></b><d x='1'/></a>")
    assert run("xmltool", "parse", tmp_path / "t.xml", *depth).stdout == tree


@pytest.mark.parametrize("tool, args, status, said", [
    ("xmltool", ["xpath", "{xml}", "count(//*)"], 1,
     "xpath: count() is not supported: the XML service selects with location paths only\n"),
    ("xmltool", ["parse", "{xml}", "deep"], 2, "'deep' is not a count\n"),
    ("hrslc", ["--level", "Loud", "{page}"], 2, "--level Loud: not a level (Compiler, Info, Warning, Error, Fatal or Silent)\n"),
    ("acxtool", ["dump", "{text}"], 1, "{text}: not an ACX file: 6 bytes, fewer than the 8 of its file header (1 error, see the dump)\n"),
    ("acxtool", ["dump", "{xml}"], 1, '{xml}: the file does not begin with "AcX": it is not an ACX file (1 error, see the dump)\n'),
    # The reason and the place, not a status in hex.
    ("xmltool", ["xpath", "{xml}", "/a["], 1, "xpath '/a[':3: a predicate '[' that is not closed with ']'\n"),
    ("xmltool", ["xpath", "{xml}", "/a/@b/c"], 1, "xpath '/a/@b/c':4: an attribute step '@' that is not the last step\n"),
    ("xmltool", ["xpath", "{xml}", "/a/comment(x"], 1, "xpath '/a/comment(x':12: ')' expected behind the node test\n"),
    ("xmltool", ["xpath", "{xml}", "/a/zzz"], 1, "xpath '/a/zzz': selects nothing\n"),
    ("xmltool", ["parse", "{utf16}"], 1, "{utf16}:1:1: a UTF-16 text (its byte order mark): the XML service reads UTF-8 only\n"),
    ("acxtool", ["dump", "{cut}"], 2, "{cut}: the gzip stream ended early (the file is cut short) after "),
    ("acxtool", ["dump", "{notgz}"], 2, "{notgz}: a broken gzip stream: unknown compression method\n"),
    # Every tool: the system's reason for a file it cannot read, the name of
    # a sub-command or option it does not know.
    ("xmltool", ["parse", "{missing}"], 2, "cannot read {missing}: No such file or directory\n"),
    ("jsontool", ["parse", "{folder}"], 2, "cannot read {folder}: Is a directory\n"),
    ("jsontool", ["validate", "{json}", "{missing}"], 2, "cannot read {missing}: No such file or directory\n"),
    ("acxtool", ["dump", "{missing}"], 2, "cannot read {missing}: No such file or directory\n"),
    ("hrslc", ["{folder}"], 2, "cannot read {folder}: Is a directory\n"),
    ("xmltool", ["query", "{xml}"], 2, "xmltool: unknown sub-command 'query'\nusage: xmltool "),
    ("jsontool", ["check", "{json}"], 2, "jsontool: unknown sub-command 'check'\nusage: jsontool "),
    ("acxtool", ["list", "{xml}"], 2, "acxtool: unknown sub-command 'list'\nusage: acxtool "),
    ("hrslc", ["--quiet", "{page}"], 2, "hrslc: unknown option '--quiet'\nusage: hrslc "),
])
def test_a_refusal_says_why(tmp_path, tool, args, status, said):
    files = {name: tmp_path / name for name in
             ("t.xml", "p.html", "t.txt", "u16.xml", "cut.acx", "notgz.acx", "missing", "folder", "j.json")}
    files["t.xml"].write_text("<a><b/></a>")
    files["p.html"].write_text("<p>x</p>\n")
    files["t.txt"].write_text("hello\n")
    files["u16.xml"].write_bytes("<a><b/></a>".encode("utf-16"))
    files["cut.acx"].write_bytes(gzip.compress(acx((142, 3, b"webserver")))[:12])
    files["notgz.acx"].write_bytes(b"\x1f\x8b" + b"x" * 30)
    files["folder"].mkdir()
    files["j.json"].write_text("{}")
    names = {"xml": files["t.xml"], "page": files["p.html"], "text": files["t.txt"], "utf16": files["u16.xml"],
             "cut": files["cut.acx"], "notgz": files["notgz.acx"], "missing": files["missing"], "folder": files["folder"],
             "json": files["j.json"]}
    result = run(tool, *[a.format(**names) for a in args])
    assert result.returncode == status
    assert result.stderr.startswith(said.format(**names)), result.stderr


def test_fuzz_run_answers_help_without_a_build(tmp_path):
    result = subprocess.run([str(SOURCE_DIR / "fuzz/run"), "--help"], capture_output=True, text=True, timeout=30)
    assert result.returncode == 0 and result.stdout.startswith("usage: fuzz/run TARGET"), result
    assert "jsonschema" in result.stdout and result.stderr == ""
    unknown = subprocess.run([str(SOURCE_DIR / "fuzz/run"), "nope"], capture_output=True, text=True, timeout=30)
    assert unknown.returncode == 2 and unknown.stderr.startswith("fuzz/run: unknown target 'nope'\n"), unknown


@pytest.mark.parametrize("tool, text, where", [
    ("xmltool", "<a>\n  <b x=1/>\n</a>\n", "2:8: an attribute value must stand in quotes"),
    ("xmltool", "<a>\n  <b x=\"1\" x=\"2\"/>\n</a>\n", "2:12: an attribute given twice in one tag"),
    ("xmltool", "<a>\n  <!-- open\n</a>\n", "2:3: a comment or CDATA section that is not closed"),
    ("xmltool", "<a>\n  <b>\n", "2:3: an element that is not closed before the end of the text"),
    ("xmltool", "<a><b></c></a>", "1:7: an end tag that does not close the element open here"),
    ("xmltool", "hello", "1:1: no element in the text"),
    ("jsontool", '{"c": tru', "1:7: not a JSON value (true, false, null, a number, a string, an object or an array)"),
    ("jsontool", '{\n  "a": 1,\n}', "3:1: a value expected behind ',' (a ',' before the end is not allowed)"),
    ("jsontool", '[1, 2', "1:6: the array is not closed with ']'"),
    ("jsontool", '{"a" 1}', "1:5: ':' expected behind the member name"),
    ("jsontool", "{a: 1}", "1:2: a member name in double quotes expected"),
    ("jsontool", '{"a": "x', '1:7: a string that is not closed with \'"\''),
    ("jsontool", "[1] x", "1:5: text behind the value"),
    ("jsontool", '\n["\\q"]', '2:3: an escape JSON does not know (\\" \\\\ \\/ \\b \\f \\n \\r \\t or \\u and four hex digits)'),
    ("jsontool", "[1,,2]", "1:4: a value is missing"),
])
def test_a_tool_names_the_line_column_and_reason_of_a_broken_file(tmp_path, tool, text, where):
    (tmp_path / "t").write_text(text)
    result = run(tool, "parse", tmp_path / "t")
    assert result.returncode == 1
    # One line, and no trace of the library's inner checks.
    assert result.stderr == f"{tmp_path / 't'}:{where}\n", result.stderr


def test_acxtool_marks_what_maxlen_cut(tmp_path):
    (tmp_path / "n.acx").write_bytes(acx((142, 3, b"webserver"), (143, 6, b"\x01\x02\x03")))
    lines = run("acxtool", "dump", tmp_path / "n.acx", 4).stdout.splitlines()
    assert '    "webs" ... (cut, 9 bytes)' in lines
    assert "    010203" in lines, "data within MAXLEN is whole, unmarked"


@pytest.mark.parametrize("text, said", [
    # The file's own line and column (from 1), at the fault, after blank lines.
    ("<p>a</p>\n<HRSL>\nvar a = 1\n\n\nb = a +\n</HRSL>\n", ":6:8: ERROR: Unexpected token reading operand: "),
    # A missing ')' where it is due, not at what comes two lines later.
    ("<p>a</p>\n<p>b</p>\n<HRSL>\nvar a = 1\nwrite(a\n\nvar b = 2\n</HRSL>\n", ':5:8: ERROR: ")" or "," expected, found "var".'),
    # A block that is not closed, at the line where it opens.
    ("<p>before</p>\n\n<HRSL>\nvar key = 'k'\nwrite(key)\n", ":3:1: ERROR: <HRSL> is not closed: no </HRSL> follows."),
    ("<p>x</p> <HRSL>x = (1</HRSL>\n", ':1:22: ERROR: ")" expected, found the end of the script.'),
])
def test_hrslc_names_the_file_line_and_column_of_an_error_once(tmp_path, text, said):
    page = tmp_path / "page.html"
    page.write_text(text)
    for level in [[], ["--level", "Error"]]:
        result = run("hrslc", *level, page)
        assert result.returncode == 1
        assert result.stderr.splitlines()[0] == f"{page}{said}", result.stderr
        assert "WARNING" not in result.stderr + result.stdout
        # Once: the listing on stdout does not repeat it.
        assert "^-- here" not in result.stdout and "ERROR" not in result.stdout, result.stdout
    assert not (tmp_path / "page.html.cms").exists()


def test_hrslc_names_an_include_and_its_line(tmp_path):
    (tmp_path / "inc").mkdir()
    (tmp_path / "inc/part.html").write_text("one\n<HRSL>\nx = (1 +\n</HRSL>\n")
    page = tmp_path / "page.html"
    page.write_text('a\n<HRSL_INCLUDE src="/inc/part.html"></HRSL_INCLUDE>\n<HRSL>\nx = 1\nz = w\n</HRSL>\n')
    result = run("hrslc", "--level", "Warning", "--root", tmp_path, page)
    assert result.stderr.splitlines()[0] == f"{tmp_path}/inc/part.html:3:9: ERROR: Unexpected token reading operand: ", result.stderr
    (tmp_path / "inc/part.html").write_text("one\n<HRSL>\nx = 1\n</HRSL>\n")
    result = run("hrslc", "--level", "Warning", "--root", tmp_path, page)
    # Behind the include the page's own lines count on.
    assert result.stderr.splitlines()[0] == f"{page}:5:5: WARNING: Using uninitialized Variable: w", result.stderr


def test_hrslc_run_names_the_compiled_template_it_leaves(tmp_path):
    (tmp_path / "t").mkdir()
    (tmp_path / "t/list.tmpl").write_bytes((PAGE_DIR / "t/list.tmpl").read_bytes())
    page = tmp_path / "list.html"
    page.write_text('<HRSL>\nwrite(ProcessXMLData("<ROOT><ITEM>a</ITEM></ROOT>", "/t/list.tmpl"))\n</HRSL>\n')
    result = run("hrslc", "--run", "--root", tmp_path, page)
    assert result.returncode == 0 and "<li>a</li>" in result.stdout, result
    assert result.stderr == f"hrslc: compiled into {tmp_path}/t/list.tmpl.cms\n"
    assert (tmp_path / "t/list.tmpl.cms").exists()


@pytest.mark.parametrize("kind", ["page-source", "cut-short", "other-bytes"])
def test_hrslc_dump_says_why_a_file_is_not_loaded(tmp_path, kind):
    page = tmp_path / "page.html"
    page.write_text("<p><HRSL>var a = 1</HRSL></p>\n")
    assert run("hrslc", page).returncode == 0
    compiled = (tmp_path / "page.html.cms").read_bytes()
    target = {"page-source": page, "cut-short": tmp_path / "cut.cms", "other-bytes": tmp_path / "other.cms"}[kind]
    if kind == "cut-short":
        target.write_bytes(compiled[:len(compiled) // 2])
    elif kind == "other-bytes":
        target.write_bytes(bytes([compiled[0] ^ 0xFF]) + compiled[1:])
    result = run("hrslc", "--dump", target)
    assert result.returncode == 1
    assert result.stderr.startswith(f"{target}: not a compiled page ("), result.stderr
    assert "hrslc PAGE" in result.stderr.splitlines()[0]


def test_hrslc_run_names_an_include_it_cannot_find(tmp_path):
    (tmp_path / "inc").mkdir()
    (tmp_path / "inc/part.html").write_text("included\n")
    page = tmp_path / "page.html"
    page.write_text('A<HRSL_INCLUDE src="/inc/part.html"></HRSL_INCLUDE>B\n')
    missing = run("hrslc", "--run", page)
    assert "Cannot include file: /inc/part.html" in missing.stderr
    assert "--root" in missing.stderr
    found = run("hrslc", "--run", "--root", tmp_path, page)
    assert found.stdout == "Aincluded\nB\n" and found.stderr == "", found.stderr


@pytest.mark.parametrize("expression, selected", [
    ("/anything/b", "1\n3\n"),        # the first step is the root element, whatever its name
    ("/r/b[0]", "1\n"),               # positions count from 0
    ("/r/b[1]", "3\n"),
    ("/r/*[1]/@x", "v1\n"),            # among every node the step finds
    ("//b[0]", "1\n2\n"),             # from each context node
])
def test_xmltool_xpath_selects_as_the_readme_says(tmp_path, expression, selected):
    (tmp_path / "p.xml").write_text("<r><b>1</b><c x='v1'/><d><b>2</b></d><b>3</b></r>")
    assert run("xmltool", "xpath", tmp_path / "p.xml", expression).stdout == selected
