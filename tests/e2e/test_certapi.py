"""The certificate store's REST interface "/certapi" and its upload and export
form "/CERTFILESACCESS" through curl and openssl on the simulated controller,
as the administrator logged in through the form (with the session's CSRF
token), as a plain user and without login."""

import json
import re
import socket
import ssl
import subprocess
import time
import urllib.parse

import pytest

import conftest
from conftest import curl
from test_tls import pem_chain

CERTSTORE = """<CERTSTORE>
      <TEMPLATE Name="DRIVECA"><CERTDATA CommonName="QUORVANT-CA" AsCA="true"/></TEMPLATE>
      <TEMPLATE Name="SERVERCERT"><CERTDATA CA="CACERTS/QUORVANT-CA"/></TEMPLATE>
      <TEMPLATE Name="SIGNED"><CERTDATA CA="CACERTS/TestCA"/></TEMPLATE>
      <STORE Name="CACERTS" Behavior="CA" Template="DRIVECA"/>
      <STORE Name="TrustedClients" Behavior="Trusted"/>
      <STORE Name="Personal" Behavior="Personal" Template="SIGNED"/>
      <STORE Name="Other" Behavior="Personal"/>
      <PROTECTED>
        <CERT Name="CACERTS/QUORVANT-CA.*"/>
        <CERT Name="CACERTS/TestCA.*"/>
      </PROTECTED>
    </CERTSTORE>"""

PROBLEM = "urn:com:korvane:harlune:certstore:"
STORES = "KORVANE/QUORVANT/WEBAPP/WEBCONF/CERTSTORES"


def openssl(*args, data=None):
    return subprocess.run(["openssl", *args], input=data, capture_output=True, check=True).stdout


def make_server(workdir):
    def prepare(host):
        text = (conftest.SOURCE_DIR / "data/KORVANE/QUORVANT/WEBAPP/WEBCONF/WebCfg.xml").read_text()
        text = re.sub(r"<CERTSTORE>.*?</CERTSTORE>", lambda _m: CERTSTORE, text, flags=re.S)
        host.write_config(text)
        # The CA that signs the Personal store's certificates, made here so that openssl can check against it.
        cadir = host.drive("C") / STORES / "CACERTS"
        cadir.mkdir(parents=True)
        openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", str(cadir / "TestCA.KEY"), "-out", str(cadir / "TestCA.CRT"),
                "-subj", "/CN=TestCA", "-days", "30", "-addext", "basicConstraints=critical,CA:TRUE",
                "-addext", "keyUsage=critical,keyCertSign,cRLSign")
        host.ca = cadir / "TestCA.CRT"

    srv = conftest.drive_with_users(workdir, prepare=prepare)
    every_record(srv)
    log_in(srv)
    return srv


def every_record(srv):
    # The library's records down to its most detailed: a passphrase must not be among them.
    assert "harlune tracelevel set successfully" in srv.command("websrv hr_tracelevel 12"), srv.log()


def log_in(srv):
    srv.sessions = {"admin": conftest.login(srv), "user": conftest.login(srv, conftest.PLAIN)}


def restart(srv):
    assert srv.stop() == 0, srv.log()
    conftest.start_serving(srv)
    every_record(srv)
    log_in(srv)


@pytest.fixture(scope="module")
def server(tmp_path_factory):
    srv = make_server(tmp_path_factory.mktemp("certapi"))
    yield srv
    code = srv.stop()
    assert code == 0, srv.log()


def as_user(server, user, path, *args):
    """curl as the session of user ("admin", "user") or without login (None)."""
    if user is None:
        return curl(*args, server.url() + path)
    return server.sessions[user].curl(path, *args)


def api(server, method, path, user="admin", body=None, raw=None, headers=(), with_token=True):
    """One request; (status, headers, body). Changing requests carry the user's token."""
    args = ["-X", method]
    if user and method != "GET" and with_token:
        args += ["-H", f"X-CSRF-Token: {server.sessions[user].token}"]
    if body is not None:
        args += ["-H", "Content-Type: application/json", "--data-binary", body if isinstance(body, str) else json.dumps(body)]
    if raw is not None:
        args += ["-H", "Content-Type: application/octet-stream", "--data-binary", f"@{raw}"]
    for header in headers:
        args += ["-H", header]
    return as_user(server, user, path, *args)


def problem(answer, status, code, detail=None, instance=None):
    got_status, headers, body = answer
    assert got_status == status, body
    assert headers["content-type"] == "application/json"
    doc = json.loads(body)
    assert doc["type"] == PROBLEM + code, doc
    assert doc.get("detail") == detail, doc
    assert doc.get("instance") == instance, doc
    return doc


def create(server, store, body):
    return api(server, "POST", f"/certapi/stores/{store}/certs", body=body)


# ---- stores --------------------------------------------------------------------------------------

def test_store_list_and_parameters(server):
    status, headers, body = api(server, "GET", "/certapi/stores")
    assert status == 200 and headers["content-type"] == "application/json"
    assert {"CACERTS", "TrustedClients", "Personal", "Other"} <= set(json.loads(body))

    status, _, body = api(server, "GET", "/certapi/stores/Personal")
    doc = json.loads(body)
    assert status == 200
    assert doc["StoreProperties"] == {"Behavior": "Personal"}
    params = doc["CertParams"]
    assert params["KeyLength"] == 384 and params["AsCA"] is False and params["CA"] == "CACERTS/TestCA"
    assert "Password" not in params and "PrivateKey" not in params and "AsCAFixed" not in params
    assert json.loads(api(server, "GET", "/certapi/stores/CACERTS")[2])["CertParams"]["AsCAFixed"] is True

    # A GET of the reload path is a store named "reload"; a PUT of the stores matches no route.
    problem(api(server, "GET", "/certapi/stores/reload"), 404, "store_not_found", instance="reload")
    status, headers, _ = api(server, "PUT", "/certapi/stores")
    assert status == 404 and headers.get("content-type") != "application/json"


@pytest.mark.parametrize("method,path,body", [
    ("GET", "/certapi/stores", None),
    ("DELETE", "/certapi/stores", None),
    ("GET", "/certapi/stores/Other", None),
    ("GET", "/certapi/stores/Other/certs", None),
    ("POST", "/certapi/stores/Other/certs", {"CommonName": "nope"}),
    ("DELETE", "/certapi/stores/Other/certs", None),
    ("GET", "/certapi/stores/Other/certs/x", None),
    ("DELETE", "/certapi/stores/Other/certs/x", None),
    ("PUT", "/certapi/stores/Other/certs/x", "data"),
    ("GET", "/certapi/stores/Other/certs/x/export", None),
    ("POST", "/certapi/stores/Other/certs/x/move", {"DstUrl": "stores/Other/certs/y"}),
    ("GET", "/certapi/stores/Other/certs/x/trust", None),
    ("POST", "/certapi/stores/reload", {"Stores": "All"}),
])
@pytest.mark.parametrize("user", ["user", None])
def test_only_administrators_get_through(server, method, path, body, user):
    doc = problem(api(server, method, path, user=user, body=body), 403, "forbidden")
    assert doc["title"] == "No access"


def test_changing_requests_need_the_token(server):
    assert create(server, "Other", {"CommonName": "kept", "KeyType": "RSA", "KeyLength": "1024"})[0] == 201
    for method, path, body in (("DELETE", "/certapi/stores/Other/certs", None), ("DELETE", "/certapi/stores/Other/certs/kept", None),
                               ("POST", "/certapi/stores/Other/certs", {"CommonName": "new"})):
        status, headers, _ = api(server, method, path, body=body, with_token=False)
        assert status == 403 and headers.get("content-type") != "application/json"
    assert json.loads(api(server, "GET", "/certapi/stores/Other/certs")[2]) == ["kept.CRT"]
    assert api(server, "DELETE", "/certapi/stores/Other/certs/kept")[0] == 200


# ---- certificates ------------------------------------------------------------------------------

def test_certificate_lifecycle(server, tmp_path):
    dev1 = {"CommonName": "dev1", "KeyType": "RSA", "KeyLength": "2048", "CNisIP": "false",
            "SubjectAltName": [{"DNS": "dev1.local"}, {"IP Address": "10.0.0.5"}], "ExtKeyUsage": ["serverAuth"],
            "DNSNames": ["dev1.local", "dev1"]}
    assert create(server, "Personal", dev1)[0] == 201
    assert create(server, "Personal", {"CommonName": "dev2"})[0] == 201, "the store's EC default"
    assert set(json.loads(api(server, "GET", "/certapi/stores/Personal/certs")[2])) == {"dev1.CRT", "dev2.CRT"}

    info = json.loads(api(server, "GET", "/certapi/stores/Personal/certs/dev1")[2])
    assert info["meta"] == {"key": "yes", "keyType": "RSA", "valid": True, "trusted": True}
    assert info["Subject"]["CN"] == "dev1"
    assert {"DNS": "dev1.local"} in info["subjectAltName"] and {"IP Address": "10.0.0.5"} in info["subjectAltName"]
    assert info["Issuer"]["URL"] == "/certapi/stores/CACERTS/certs/TestCA.CRT"
    assert json.loads(api(server, "GET", "/certapi/stores/Personal/certs/dev2.CRT")[2])["meta"]["keyType"] == "EC"

    status, headers, pem = api(server, "GET", "/certapi/stores/Personal/certs/dev1/export?ExportFormat=PEM")
    assert status == 200 and headers["content-type"] == "application/x-pem-file"
    (tmp_path / "dev1.pem").write_bytes(pem)
    assert b": OK" in openssl("verify", "-CAfile", str(server.ca), str(tmp_path / "dev1.pem"))

    status, headers, p12 = api(server, "GET", "/certapi/stores/Personal/certs/dev1/export?ExportFormat=pkcs12&ExportKey=true"
                               "&ExportedName=dev1.p12", headers=["x-hrcertapi-password: s3cret"])
    assert status == 200 and headers["content-type"] == "application/x-pkcs12"
    assert headers["content-disposition"] == 'attachment; filename="dev1.p12"'
    (tmp_path / "dev1.p12").write_bytes(p12)
    text = openssl("pkcs12", "-info", "-in", str(tmp_path / "dev1.p12"), "-passin", "pass:s3cret", "-nodes").decode()
    assert "subject=CN = dev1" in text.replace("/CN=", "CN = ") and "PRIVATE KEY" in text

    # The certificate again as DER under another name, then moved and deleted.
    der = tmp_path / "dev1.der"
    der.write_bytes(openssl("x509", "-in", str(tmp_path / "dev1.pem"), "-outform", "DER"))
    assert api(server, "PUT", "/certapi/stores/Other/certs/imported?ImportFormat=der", raw=der)[0] == 200
    problem(api(server, "PUT", "/certapi/stores/Other/certs/imported?ImportFormat=der", raw=der), 409, "conflict", "already exists",
            "imported.CRT")
    status, headers, _ = api(server, "POST", "/certapi/stores/Other/certs/imported/move", body={"DstUrl": "stores/Personal/certs/moved"})
    assert status == 301 and headers["location"] == "/certapi/stores/Personal/certs/moved"
    problem(api(server, "GET", "/certapi/stores/Other/certs/imported"), 404, "certificate_not_found", instance="imported.CRT")
    problem(api(server, "POST", "/certapi/stores/Personal/certs/moved/move", body={"DstUrl": "stores/Personal/certs/moved"}), 409,
            "conflict", "different store/cert names required for renaming")

    chain = json.loads(api(server, "GET", "/certapi/stores/Personal/certs/moved/trust")[2])
    assert chain == [{"NAME": "moved.CRT"}, {"NAME": "TestCA.CRT", "URL": "/certapi/stores/CACERTS/certs/TestCA.CRT"}]
    problem(api(server, "GET", "/certapi/stores/CACERTS/certs/TestCA/trust"), 403, "forbidden", "cannot get trustchain", "TestCA.CRT")

    assert api(server, "DELETE", "/certapi/stores/Personal/certs/moved")[0] == 200
    problem(api(server, "GET", "/certapi/stores/Personal/certs/moved"), 404, "certificate_not_found", instance="moved.CRT")
    assert api(server, "DELETE", "/certapi/stores/Personal/certs")[0] == 200
    assert json.loads(api(server, "GET", "/certapi/stores/Personal/certs")[2]) == []
    assert api(server, "DELETE", "/certapi/stores/NoSuchStore/certs")[0] == 200


@pytest.mark.parametrize("body,status,code,detail,instance", [
    ({"CommonName": "a", "commonname": "b"}, 409, "conflict", "param already defined", "commonname"),
    ({"CommonName": "a", "SubjectAltName": [{"DNS": f"h{i}"} for i in range(17)]}, 409, "conflict", "too many entries", "SubjectAltName"),
    ({"CommonName": "a", "SubjectAltName": ["DNS:h"]}, 409, "conflict", "JSON object required", "SubjectAltName"),
    ({"CommonName": "a", "KeyUsage": ["noSuchUsage"]}, 409, "conflict", "unknown option", "KeyUsage"),
    ({"CommonName": "a", "Colours": ["red"]}, 404, "unknown_param", "array element", "Colours"),
    ({"CommonName": "a", "Flavour": "x"}, 404, "unknown_param", "unknown certparam", "Flavour"),
    ({"CommonName": "a", "KeyType": "CSR"}, 409, "conflict", "support for CSR is not configured", None),
    ({"CommonName": "a", "KeyType": "ElGamal"}, 409, "conflict", "unknown keytype", None),
    ({"CommonName": "a", "DNSNames": ["ok", "not ok"]}, 409, "conflict", "DNS name may not contain blanks", "not ok"),
    ({"CommonName": "", "Org": "x"}, 409, "conflict", "neither common name nor filename defined for certificate", None),
    ({"CommonName": "a", "Hash": "NOHASH"}, 409, "conflict", "hashname is unknown or not defined", "Other"),
    ({"CommonName": "TestCA"}, 409, "conflict", "cert already exists", "TestCA.CRT"),
    ([1, 2], 409, "conflict", "format of certparams", None),
])
def test_bad_creation_bodies(server, body, status, code, detail, instance):
    store = "CACERTS" if body == {"CommonName": "TestCA"} else "Other"
    problem(create(server, store, body), status, code, detail, instance)
    assert json.loads(api(server, "GET", "/certapi/stores/Other/certs")[2]) == []


def test_export_refusals(server):
    assert create(server, "Other", {"CommonName": "exp", "KeyType": "RSA", "KeyLength": "1024"})[0] == 201
    base = "/certapi/stores/Other/certs/exp/export"
    problem(api(server, "GET", base + "?ExportFormat=zip"), 404, "invalid_param", "unknown export format", "zip")
    problem(api(server, "GET", base + "?ExportFormat=pkcs12&ExportKey=true"), 409, "conflict", "PKCS12 requires 'exportKey' and 'password'")
    problem(api(server, "GET", base + "?ExportFormat=der&ExportKey=true"), 409, "conflict", "exportKey requires PKCS12 format")
    status, headers, body = api(server, "GET", base + "?ExportFormat=der&ExportedName=a%0d%0aX-Injected:%201%22b")
    assert status == 200 and headers["content-type"] == "application/pkix-cert" and "x-injected" not in headers
    assert "\r" not in headers["content-disposition"] and '1"b' not in headers["content-disposition"]
    openssl("x509", "-inform", "DER", "-noout", data=body)
    # A protected certificate is no certificate to this interface.
    problem(api(server, "GET", "/certapi/stores/CACERTS/certs/TestCA/export?ExportFormat=pkcs12&ExportKey=true",
                headers=["x-hrcertapi-password: pw"]), 404, "certificate_not_found", instance="TestCA.CRT")
    problem(api(server, "GET", "/certapi/stores/CACERTS/certs/TestCA"), 404, "certificate_not_found", instance="TestCA.CRT")
    problem(api(server, "DELETE", "/certapi/stores/CACERTS/certs/TestCA"), 404, "certificate_not_found", instance="TestCA.CRT")
    assert api(server, "DELETE", "/certapi/stores/Other/certs/exp")[0] == 200


def stored(server, store):
    """The files of a store folder on the drive: {name: bytes}."""
    folder = server.drive("C") / STORES / store
    return {path.name: path.read_bytes() for path in folder.iterdir()} if folder.is_dir() else {}


# The drive's folders and the store registry find names in any letter case: so does the protected list.
@pytest.mark.parametrize("store,name", [("CACERTS", "testca"), ("cacerts", "TESTCA"), ("CaCerts", "TestCA.crt"), ("CACERTS", "tEsTcA.Crt")])
def test_protected_certificates_in_any_letter_case(server, tmp_path, store, name):
    before = stored(server, "CACERTS")
    assert {"TestCA.CRT", "TestCA.KEY"} <= set(before)
    shown = name if "." in name else name + ".CRT"
    base = f"/certapi/stores/{store}/certs/{name}"
    problem(api(server, "GET", base + "/export?ExportFormat=pkcs12&ExportKey=true", headers=["x-hrcertapi-password: pw"]), 404,
            "certificate_not_found", instance=shown)
    problem(api(server, "GET", base + "/export?ExportFormat=pem"), 404, "certificate_not_found", instance=shown)
    problem(api(server, "GET", base), 404, "certificate_not_found", instance=shown)
    problem(api(server, "GET", base + "/trust"), 403, "forbidden", "cannot get trustchain", shown)
    problem(api(server, "DELETE", base), 404, "certificate_not_found", instance=shown)
    problem(api(server, "POST", base + "/move", body={"DstUrl": "stores/Other/certs/stolen"}), 404, "certificate_not_found")
    assert create(server, "Other", {"CommonName": "mover", "KeyType": "RSA", "KeyLength": "1024"})[0] == 201
    problem(api(server, "POST", "/certapi/stores/Other/certs/mover/move", body={"DstUrl": f"stores/{store}/certs/{name}"}), 409,
            "conflict", "destination cert already exists")
    (tmp_path / "mover.pem").write_bytes(api(server, "GET", "/certapi/stores/Other/certs/mover/export")[2])
    problem(api(server, "PUT", base, raw=tmp_path / "mover.pem"), 409, "conflict", "already exists", shown)
    assert api(server, "DELETE", f"/certapi/stores/{store}/certs")[0] == 200
    for query in ({"srcstorage": store}, {}):
        status, _, body = export(server, certname=name, exportkey="on", exporttype="p12", passphrase="x", **query)
        assert (status, body) == (400, b"ERROR: Certificate unknown\n"), query
    assert message(form(server, f"file=@{tmp_path / 'mover.pem'}", f"saveas={name}", f"store={store}")) == \
        "Certificate import failed, exists already"
    assert stored(server, "CACERTS") == before
    assert api(server, "DELETE", "/certapi/stores/Other/certs/mover")[0] == 200


def test_pkcs12_chain_never_replaces_a_stored_or_protected_ca(server, tmp_path):
    """A container whose chain holds CAs named as the drive's own (in other
    letter cases): they stay as they are, a new CA of the chain is stored."""
    def make(name, issuer=None, ca=True):
        key, crt = tmp_path / f"{name}.key", tmp_path / f"{name}.crt"
        ext = ["-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign"] if ca else []
        if issuer is None:
            openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", str(key), "-out", str(crt),
                    "-subj", f"/CN={name}", "-days", "5", *ext)
        else:
            openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", str(key), "-out", str(crt),
                    "-subj", f"/CN={name}", "-days", "5", "-CA", str(tmp_path / f"{issuer}.crt"), "-CAkey", str(tmp_path / f"{issuer}.key"), *ext)
        return crt

    make("ChainRoot")
    make("testca", "ChainRoot")
    make("Quorvant-CA", "testca")
    leaf = make("chainleaf", "Quorvant-CA", ca=False)
    (tmp_path / "cas.pem").write_bytes(b"".join((tmp_path / f"{n}.crt").read_bytes() for n in ("Quorvant-CA", "testca", "ChainRoot")))
    p12 = tmp_path / "chain.p12"
    openssl("pkcs12", "-export", "-in", str(leaf), "-inkey", str(tmp_path / "chainleaf.key"), "-certfile", str(tmp_path / "cas.pem"),
            "-out", str(p12), "-passout", "pass:pw")
    before = stored(server, "CACERTS")
    assert message(form(server, f"file=@{p12}", "saveas=chainleaf.CRT", "store=Other", "passphrase=pw")) == "Certificate successfully imported!"
    assert api(server, "PUT", "/certapi/stores/Other/certs/chainleaf2?ImportFormat=pkcs12&ImportKey=true", raw=p12,
               headers=["x-hrcertapi-password: pw"])[0] == 200
    after = stored(server, "CACERTS")
    assert {name: after.get(name) for name in before} == before, "what was stored stays"
    assert set(after) - set(before) == {"ChainRoot.crt"}, "a protected name is not taken even where no file has it"
    assert after["ChainRoot.crt"] == (tmp_path / "ChainRoot.crt").read_bytes()
    assert "LoadPKCS12Store: kept stored cert 'CACERTS/testca.crt'" in server.log()
    assert api(server, "DELETE", "/certapi/stores/Other/certs")[0] == 200
    assert api(server, "DELETE", "/certapi/stores/CACERTS/certs/ChainRoot.crt")[0] == 200


def test_keys_and_the_user_database_are_readable_by_their_owner_alone(server, tmp_path):
    # The drive's CA and server certificate, a created and an uploaded key, the user database saved to the permanent drive.
    assert reload(server, {"Stores": "AllServer", "ReinitServerStore": True})["ok"] is True
    deadline = time.monotonic() + 30
    while reload(server, {"CheckDone": True})["message"] in ("REINIT-STILLBUSY", "REINIT-OK") and time.monotonic() < deadline:
        time.sleep(0.2)
    assert create(server, "Other", {"CommonName": "made", "KeyType": "RSA", "KeyLength": "1024"})[0] == 201
    key, crt, p12 = tmp_path / "k.key", tmp_path / "k.crt", tmp_path / "k.p12"
    openssl("req", "-x509", "-newkey", "rsa:1024", "-nodes", "-keyout", str(key), "-out", str(crt), "-subj", "/CN=up", "-days", "5")
    openssl("pkcs12", "-export", "-in", str(crt), "-inkey", str(key), "-out", str(p12), "-passout", "pass:pw")
    assert message(form(server, f"file=@{p12}", "saveas=up.CRT", "store=Other", "passphrase=pw")) == "Certificate successfully imported!"
    assert api(server, "PUT", "/certapi/stores/Other/certs/kept.p12?ImportFormat=pkcs12&ImportKey=true", raw=p12,
               headers=["x-hrcertapi-password: pw"])[0] == 200
    assert server.command("event save 2") == "result 0, answer 0 0"

    modes = {str(path.relative_to(server.state)): path.stat().st_mode & 0o777 for path in server.state.rglob("*") if path.is_file()}
    private = {name: mode for name, mode in modes.items()
               if name.upper().endswith((".KEY", ".P12")) or "/RUVO/" in name.upper()}
    for expected in (f"C/{STORES}/CACERTS/QUORVANT-CA.KEY", f"C/{STORES}/Other/made.KEY", f"C/{STORES}/Other/up.KEY",
                     f"C/{STORES}/Other/kept.p12", "C/USER/QUORVANT/CERTSTORES/SERVERCERTS/QUORVANT.P12",
                     "A/USER/QUORVANT/RUVO/UserDataBase.xml", "C/USER/QUORVANT/RUVO/USERDATABASE.XML"):
        assert expected in private, sorted(modes)
    assert {name: mode for name, mode in private.items() if mode != 0o600} == {}
    # Certificates stay readable: only what holds a secret is closed.
    assert modes[f"C/{STORES}/Other/made.CRT"] & 0o044 == 0o044
    assert api(server, "DELETE", "/certapi/stores/Other/certs")[0] == 200


def test_answers_match_what_is_stored(server, tmp_path):
    # Valid today though inside the renewal threshold (30 days): valid and, with its key, trusted.
    key, crt = tmp_path / "soon.key", tmp_path / "soon.crt"
    openssl("req", "-x509", "-newkey", "rsa:1024", "-nodes", "-keyout", str(key), "-out", str(crt), "-subj", "/CN=soon", "-days", "5")
    (tmp_path / "soon.pem").write_bytes(crt.read_bytes() + key.read_bytes())
    assert api(server, "PUT", "/certapi/stores/Other/certs/soon?ImportKey=true", raw=tmp_path / "soon.pem")[0] == 200
    info = json.loads(api(server, "GET", "/certapi/stores/Other/certs/soon")[2])
    assert info["meta"] == {"key": "yes", "keyType": "RSA", "valid": True, "trusted": True}

    # A key file is no certificate.
    problem(api(server, "GET", "/certapi/stores/Other/certs/soon.KEY"), 404, "certificate_not_found", instance="soon.KEY")
    problem(api(server, "GET", "/certapi/stores/Other/certs/soon.key/export?ExportFormat=pem"), 404, "certificate_not_found",
            instance="soon.key")

    # The certificate the drive serves is listed in its store, whatever the letter case of the store's name.
    assert reload(server, {"Stores": "AllServer", "ReinitServerStore": True})["ok"] is True
    deadline = time.monotonic() + 30
    while reload(server, {"CheckDone": True})["message"] in ("REINIT-STILLBUSY", "REINIT-OK") and time.monotonic() < deadline:
        time.sleep(0.2)
    for store in ("SERVERCERTS", "servercerts"):
        listed = json.loads(api(server, "GET", f"/certapi/stores/{store}/certs")[2])
        assert "QUORVANT.P12" in listed, listed
        assert api(server, "GET", f"/certapi/stores/{store}/certs/quorvant.p12")[0] == 200

    # A login of the runtime's own has no request: nothing to record, and no memory error logged.
    assert server.command(f"kvtr login {conftest.ADMIN[0]} {conftest.ADMIN[1]}").startswith("result 0")
    assert "pData->pECB" not in server.log()
    assert api(server, "DELETE", "/certapi/stores/Other/certs/soon")[0] == 200


def test_upload_names_with_control_characters_are_refused(server, tmp_path):
    (tmp_path / "saveas").write_bytes(b"a\0../../x.CRT")
    (tmp_path / "cut.crt").write_bytes(openssl("req", "-x509", "-newkey", "rsa:1024", "-nodes", "-keyout", "/dev/null",
                                               "-subj", "/CN=cut", "-days", "5"))
    for saveas in (f"saveas=<{tmp_path / 'saveas'}", "saveas=a\nb.CRT"):
        before = {store: stored(server, store) for store in ("Other", "CACERTS")}
        assert message(form(server, f"file=@{tmp_path / 'cut.crt'}", saveas, "store=Other")) == "Certificate saving failed"
        assert {store: stored(server, store) for store in ("Other", "CACERTS")} == before
    assert conftest.curl("--max-time", "1", server.url() + "/")[0] in (200, 302, 401, 403, 404)


# ---- reload ---------------------------------------------------------------------------------------

def reload(server, body):
    status, _, answer = api(server, "POST", "/certapi/stores/reload", body=body)
    assert status == 200, answer
    return json.loads(answer)


def test_reload_with_autocreate(server):
    problem(api(server, "POST", "/certapi/stores/reload", body={}), 409, "conflict", "store required")
    problem(api(server, "POST", "/certapi/stores/reload", body={"Stores": "Everything"}), 404, "store_not_found", instance="Everything")
    assert reload(server, {"CheckDone": True}) == {"message": "NO-REINIT", "ok": False}
    assert reload(server, {"Stores": "allserver", "ReinitServerStore": True}) == {"message": "REINIT-OK", "ok": True}
    assert reload(server, {"CheckDone": True}) in ({"message": "REINIT-NEWSERVERCERT", "ok": True}, {"message": "REINIT-DONE", "ok": True})
    assert reload(server, {"CheckDone": True}) == {"message": "NO-REINIT", "ok": False}


def test_reload_without_autocreate_does_not_stay_busy(tmp_path):
    srv = make_server(tmp_path)
    try:
        assert reload(srv, {"Stores": "All", "ReinitServerStore": True})["ok"] is True, "makes the server certificate"
        srv.config_path().write_text(srv.config_path().read_text().replace('AutoCreate="true"', 'AutoCreate="false"'))
        restart(srv)
        # No certificate is made, so the TLS service's event only says that it is done.
        assert reload(srv, {"Stores": "All"}) == {"message": "REINIT-OK", "ok": True}
        assert reload(srv, {"CheckDone": True}) == {"message": "REINIT-DONE", "ok": True}
        assert reload(srv, {"CheckDone": True}) == {"message": "NO-REINIT", "ok": False}
        assert reload(srv, {"Stores": "All"}) == {"message": "REINIT-OK", "ok": True}, "not REINIT-ALREADY-RUNNING"
        assert reload(srv, {"Stores": "Server", "ReinitServerStore": True})["ok"] is False, "renewal needs AutoCreate"
    finally:
        assert srv.stop() == 0, srv.log()


def tls_connection(srv, timeout=10):
    """A TLS connection to the drive that takes its own certificate."""
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    return context.wrap_socket(socket.create_connection(("127.0.0.1", srv.https_port), timeout=timeout))


def test_reload_waits_for_an_open_tls_connection(tmp_path):
    srv = make_server(tmp_path)
    try:
        tls = tls_connection(srv)
        assert reload(srv, {"Stores": "AllServer", "ReinitServerStore": True}) == {"message": "REINIT-DEFERRED", "ok": True}
        assert reload(srv, {"Stores": "AllServer"}) == {"message": "REINIT-ALREADY-RUNNING", "ok": False}
        status, headers, body = api(srv, "POST", "/certapi/stores/reload", body={"CheckDone": True})
        assert (status, json.loads(body), headers["connection"]) == (200, {"message": "REINIT-STILLBUSY", "ok": True}, "close")
        # New clients are served meanwhile.
        for _ in range(5):
            assert curl("-k", "--max-time", "2", f"https://127.0.0.1:{srv.https_port}/")[0] in (200, 302, 401, 403, 404)
        tls.close()
        deadline = time.monotonic() + 20
        while (answer := reload(srv, {"CheckDone": True}))["message"] == "REINIT-STILLBUSY" and time.monotonic() < deadline:
            time.sleep(0.2)
        assert answer in ({"message": "REINIT-NEWSERVERCERT", "ok": True}, {"message": "REINIT-DONE", "ok": True})
        assert reload(srv, {"CheckDone": True}) == {"message": "NO-REINIT", "ok": False}
    finally:
        assert srv.stop() == 0, srv.log()


# ---- the upload and export form ------------------------------------------------------------------

def form(server, *fields, user="admin", token=True, args=()):
    """The upload form as the page sends it: the session's token as its field "MultiUseToken"."""
    args = list(args)
    if token:
        args += ["-F", f"MultiUseToken={server.sessions[user].token}"]
    for field in fields:
        args += ["-F", field]
    return as_user(server, user, "/CERTFILESACCESS", *args)


def message(answer):
    """The text the form's page shows: plain text, no script (the content policy would block it)."""
    status, headers, body = answer
    assert headers["content-type"] == "text/plain; charset=utf-8", answer
    return body.decode()


def test_upload_of_pkcs12_files(server, tmp_path):
    key, crt, p12 = tmp_path / "u.key", tmp_path / "u.crt", tmp_path / "up.p12"
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", str(key), "-out", str(crt), "-subj", "/CN=uploaded", "-days", "5")
    openssl("pkcs12", "-export", "-in", str(crt), "-inkey", str(key), "-out", str(p12), "-passout", "pass:right")
    fields = [f"file=@{p12}", "saveas=up.pem", "store=Other"]
    assert form(server, *fields, "passphrase=wrong")[0] == 400
    assert message(form(server, *fields, "passphrase=wrong")) == "Invalid Passphrase"
    assert message(form(server, *fields)) == "Certificate import failed, no passphrase"
    assert message(form(server, f"file=@{p12}", "passphrase=right", "store=Other")) == "Certificate import failed, no SaveAs filename"
    assert message(form(server, *fields, "passphrase=right")) == "Certificate successfully imported!"
    stored = server.drive("C") / STORES / "Other"
    assert (stored / "up.CRT").exists() and (stored / "up.KEY").exists()
    assert openssl("x509", "-in", str(stored / "up.CRT"), "-noout", "-subject").decode().strip().endswith("uploaded")
    assert form(server, *fields, "passphrase=right")[0] == 409
    assert message(form(server, *fields, "passphrase=right")) == "Certificate import failed, exists already"
    assert form(server, *fields, "passphrase=right", user="user")[0] == 403
    assert as_user(server, "admin", "/CERTFILESACCESS", "-X", "PUT")[0] == 501

    # A .der file that holds PEM text is taken as PEM.
    (tmp_path / "pem.der").write_bytes(crt.read_bytes())
    assert message(form(server, f"file=@{tmp_path / 'pem.der'}", "saveas=frompem.CRT", "store=Other")) == "Certificate successfully imported!"
    assert (stored / "frompem.CRT").exists()
    assert api(server, "DELETE", "/certapi/stores/Other/certs")[0] == 200


@pytest.mark.parametrize("http2", [False, True], ids=["http1", "http2"])
def test_form_import_takes_the_session_token(server, tmp_path, http2):
    crt = tmp_path / "trusted.crt"
    crt.write_bytes(openssl("req", "-x509", "-newkey", "rsa:1024", "-nodes", "-keyout", "/dev/null", "-subj", "/CN=planted",
                            "-days", "5"))
    fields = [f"file=@{crt}", "saveas=planted.CRT", "store=TrustedClients"]
    version = ["--http2-prior-knowledge"] if http2 else ["--http1.1"]
    before = stored(server, "TrustedClients")
    # A page of another site posting with the administrator's cookie: no token, nothing imported.
    for extra in ([], ["-F", "MultiUseToken=forged"], ["-H", "X-CSRF-Token: forged"]):
        answer = form(server, *fields, token=False, args=version + ["-H", "Origin: http://evil.example", *extra])
        assert (answer[0], message(answer)) == (403, "Certificate import refused: no valid MultiUseToken"), extra
    assert stored(server, "TrustedClients") == before
    # The page's hidden field, or the header, and the answer is a text the page shows.
    answer = form(server, *fields, token=False, args=version + ["-H", f"X-CSRF-Token: {server.sessions['admin'].token}"])
    assert (answer[0], message(answer)) == (200, "Certificate successfully imported!")
    assert "planted.CRT" in stored(server, "TrustedClients")
    answer = form(server, *fields, args=version)
    assert (answer[0], message(answer)) == (409, "Certificate import failed, exists already")
    assert api(server, "DELETE", "/certapi/stores/TrustedClients/certs/planted")[0] == 200


def export(server, user="admin", **query):
    return as_user(server, user, "/CERTFILESACCESS?" + urllib.parse.urlencode(query))


def test_form_export(server):
    assert create(server, "Other", {"CommonName": "fx", "KeyType": "RSA", "KeyLength": "1024"})[0] == 201
    status, headers, body = export(server, certname="fx", srcstorage="Other", exporttype="der")
    # An answer made for a session, a key above all: stored by no cache.
    assert status == 200 and headers["content-type"] == "application/octet-stream" and headers["cache-control"] == "no-store"
    assert "fx" in openssl("x509", "-inform", "DER", "-noout", "-subject", data=body).decode()
    status, headers, body = export(server, certname="fx", exportkey="on", exporttype="p12", passphrase="Pa55phrase!")
    assert (status, headers["cache-control"]) == (200, "no-store")
    assert "PRIVATE KEY" in openssl("pkcs12", "-info", "-passin", "pass:Pa55phrase!", "-nodes", data=body).decode()
    assert "Pa55phrase!" not in server.log(), "a passphrase in the query never reaches the log"

    status, headers, body = export(server, certname="fx", srcstorage="Other", exportkey="ON", passphrase="")
    assert (status, headers["content-type"], body) == (400, "text/plain; charset=utf-8", b"ERROR: Password required for exporting key\n")
    status, _, body = export(server, certname="fx", srcstorage="Other", exporttype="zip", button="1")
    assert status == 400 and body == b"ERROR: unknown or unsupported export type\n"
    assert export(server, user="user", certname="fx", srcstorage="Other")[2] == b"ERROR: Access Denied\n"
    assert export(server, certname="_HRMASTER.name")[2] == b"CACERTS/QUORVANT-CA"

    # A protected key leaves the drive in no form.
    for query in ({"certname": "TestCA", "srcstorage": "CACERTS"}, {"certname": "TestCA"}, {"certname": "_HRMASTER"}):
        status, _, body = export(server, exportkey="on", exporttype="p12", passphrase="x", **query)
        assert (status, body) == (400, b"ERROR: Certificate unknown\n"), query
    assert api(server, "DELETE", "/certapi/stores/Other/certs/fx")[0] == 200


def test_a_certificate_of_the_drives_ca_before_any_https_client(tmp_path):
    # The CA is made when first needed: here by the certificate it is to sign.
    host = conftest.drive_with_users(tmp_path)
    admin = conftest.login(host)
    status, _, body = admin.curl("/certapi/stores/SERVERCERTS/certs", "-X", "POST", "-H", f"X-CSRF-Token: {admin.token}",
                                 "-H", "Content-Type: application/json", "--data-binary", '{"CommonName": "early"}')
    assert status == 201, body
    status, _, early = admin.curl("/certapi/stores/SERVERCERTS/certs/early/export?ExportFormat=PEM")
    assert status == 200, early
    # The first HTTPS client meets the same CA.
    ca = pem_chain(host.https_port)[-1]
    (tmp_path / "ca.pem").write_text(ca)
    (tmp_path / "early.pem").write_bytes(early)
    assert b": OK" in openssl("verify", "-CAfile", str(tmp_path / "ca.pem"), str(tmp_path / "early.pem"))
    assert host.stop() == 0
