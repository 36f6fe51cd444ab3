"""The certificate store under pressure, through curl and openssl on the
simulated controller: saves refused by a runtime out of memory, containers
that ask for too much work, writes refused by a full drive or for memory,
and a certificate reload while HTTPS clients keep coming."""

import json
import threading
import time

import conftest
from conftest import curl
from test_certapi import PROBLEM, STORES, api, form, message, log_in, make_server, openssl, reload, server, stored, tls_connection  # noqa: F401


# ---- what a refused save leaves, and what a container may cost ------------------------------------

def leftovers(server):
    """Temporary copies anywhere in the drive's storage: a private key may be among them."""
    return sorted(str(p.relative_to(server.state)) for p in server.state.rglob("*")
                  if p.is_file() and p.name.lower().endswith((".new", ".old")) and "CERTSTORES" in str(p).upper())


def test_a_refused_save_leaves_nothing_of_itself(server, tmp_path):
    key, crt, p12 = tmp_path / "r.key", tmp_path / "r.crt", tmp_path / "r.p12"
    openssl("req", "-x509", "-newkey", "rsa:1024", "-nodes", "-keyout", str(key), "-out", str(crt), "-subj", "/CN=refused",
            "-days", "5")
    openssl("pkcs12", "-export", "-in", str(crt), "-inkey", str(key), "-out", str(p12), "-passout", "pass:pw")
    (tmp_path / "r.pem").write_bytes(crt.read_bytes() + key.read_bytes())
    saves = {
        "form, PKCS#12": lambda: form(server, f"file=@{p12}", "saveas=refused.CRT", "store=Other", "passphrase=pw"),
        "REST, PEM with key": lambda: api(server, "PUT", "/certapi/stores/Other/certs/refused.CRT?ImportKey=true",
                                          raw=tmp_path / "r.pem"),
    }
    folder = server.drive("C") / STORES / "Other"
    for kind, save in saves.items():
        for n in range(0, 90, 3):
            assert server.command(f"memory refuse {n}").startswith("memory requests refused")
            save()
            assert server.command("memory allow").startswith("memory requests served")
            assert leftovers(server) == [], (kind, n)
            pair = {p.name for p in folder.iterdir() if p.stem.lower() == "refused"}
            assert pair in (set(), {"refused.CRT", "refused.KEY"}), (kind, n, pair)
            if pair:
                assert api(server, "DELETE", "/certapi/stores/Other/certs/refused.CRT")[0] == 200
                break
        else:
            raise AssertionError(f"{kind}: not saved with memory for 90 requests")
    # The administrator still gets in.
    log_in(server)
    assert api(server, "GET", "/certapi/stores")[0] == 200


def test_containers_asking_for_too_many_rounds_are_refused_before_any_work(server, tmp_path):
    key, crt = tmp_path / "c.key", tmp_path / "c.crt"
    openssl("req", "-x509", "-newkey", "rsa:1024", "-nodes", "-keyout", str(key), "-out", str(crt), "-subj", "/CN=costly",
            "-days", "5")
    rounds = "1000000"
    # Where the rounds are asked for: everywhere, the shrouded key and the
    # certificate part only, the MAC only, the legacy derivation of both parts.
    containers = {
        "all": ["-iter", rounds],
        "parts": ["-iter", rounds, "-nomaciter"],
        "mac": ["-iter", rounds, "-noiter"],
        "legacy parts": ["-legacy", "-iter", rounds, "-nomaciter"],
        "today's tools": [],
    }
    for name, args in containers.items():
        p12 = tmp_path / f"{name.replace(' ', '_')}.p12"
        openssl("pkcs12", "-export", "-in", str(crt), "-inkey", str(key), "-out", str(p12), "-passout", "pass:pw", *args)
        started = time.monotonic()
        answer = message(form(server, f"file=@{p12}", "saveas=costly.CRT", "store=Other", "passphrase=pw"))
        # Another client is answered at once afterwards.
        assert conftest.curl("--max-time", "1", server.url() + "/")[0] in (200, 302, 401, 403, 404)
        if name == "today's tools":
            assert answer == "Certificate successfully imported!"
            assert api(server, "DELETE", "/certapi/stores/Other/certs/costly.CRT")[0] == 200
        else:
            assert answer == "Certificate import failed", name
            assert "costly.CRT" not in stored(server, "Other"), name
        assert time.monotonic() - started < 30
    assert "asks for more than 100000 rounds" in server.log()

    # An encrypted PKCS#8 key is held to the same bound.
    slow_key = openssl("pkcs8", "-topk8", "-in", str(key), "-v2", "aes-256-cbc", "-iter", rounds, "-passout", "pass:pw")
    (tmp_path / "slow.pem").write_bytes(crt.read_bytes() + slow_key)
    status, _, body = api(server, "PUT", "/certapi/stores/Other/certs/slowkey.CRT?ImportKey=true", raw=tmp_path / "slow.pem",
                          headers=["x-hrcertapi-password: pw"])
    assert 400 <= status < 500, body
    assert "slowkey.CRT" not in stored(server, "Other")
    assert "refused: a key derivation above 100000 rounds" in server.log()


def https_client(port, failures, stop):
    """Keeps asking over new HTTPS connections until told to stop; counts the refused ones."""
    while not stop.is_set():
        if curl("-k", "--max-time", "3", f"https://127.0.0.1:{port}/")[0] not in (200, 302, 401, 403, 404):
            failures.append(time.monotonic())


def test_a_reload_serves_new_clients_and_ends_within_its_bound(tmp_path):
    srv = make_server(tmp_path)
    try:
        # An idle, unauthenticated keep-alive connection that never closes by itself.
        idle = tls_connection(srv, timeout=30)
        failures, stop = [], threading.Event()
        clients = [threading.Thread(target=https_client, args=(srv.https_port, failures, stop)) for _ in range(3)]
        for client in clients:
            client.start()
        try:
            started = time.monotonic()
            assert reload(srv, {"Stores": "AllServer", "ReinitServerStore": True}) == {"message": "REINIT-DEFERRED", "ok": True}
            # The switch completes although clients keep coming: the idle connection is closed by the server.
            deadline = started + 40
            while (answer := reload(srv, {"CheckDone": True}))["message"] == "REINIT-STILLBUSY":
                assert time.monotonic() < deadline, srv.log()
                time.sleep(0.5)
            assert answer in ({"message": "REINIT-NEWSERVERCERT", "ok": True}, {"message": "REINIT-DONE", "ok": True})
            try:
                assert idle.recv(100) == b""
            except (ssl.SSLError, ConnectionError):
                pass
        finally:
            stop.set()
            for client in clients:
                client.join()
        assert failures == [], f"{len(failures)} HTTPS clients refused during the reload"
        assert "SSL: every connection runs on the reloaded certificates" in srv.log()
        assert reload(srv, {"CheckDone": True}) == {"message": "NO-REINIT", "ok": False}
    finally:
        assert srv.stop() == 0, srv.log()


def certificate_and_key(tmp_path, name):
    """A PEM file of a self-signed certificate and its key, named name."""
    key, crt = tmp_path / f"{name}.key", tmp_path / f"{name}.crt"
    openssl("req", "-x509", "-newkey", "rsa:1024", "-nodes", "-keyout", str(key), "-out", str(crt), "-subj", f"/CN={name}",
            "-days", "5")
    pem = tmp_path / f"{name}.pem"
    pem.write_bytes(crt.read_bytes() + key.read_bytes())
    return pem


def test_writes_refused_by_a_full_drive_or_for_memory_are_the_servers_failure(server, tmp_path):
    pem = certificate_and_key(tmp_path, "full")
    writes = {
        "import": lambda: api(server, "PUT", "/certapi/stores/Other/certs/full.CRT?ImportKey=true", raw=pem),
        "create": lambda: api(server, "POST", "/certapi/stores/Personal/certs", body={"CommonName": "full"}),
    }
    stores = {"import": "Other", "create": "Personal"}
    # A full drive: nothing is kept, and the client is not told it exists.
    assert server.command("disk full") == "0 bytes left"
    try:
        for kind, write in writes.items():
            status, headers, body = write()
            assert status == 507, (kind, body)
            assert json.loads(body)["type"] == PROBLEM + "storage_failed", (kind, body)
    finally:
        assert server.command("disk free") == "no limit"
    for kind, store in stores.items():
        assert api(server, "GET", f"/certapi/stores/{store}/certs/full")[0] == 404, kind

    # Refused memory, from any request on: a 503 to try again, never a client's mistake.
    for kind, write in writes.items():
        for n in range(0, 120, 4):
            assert server.command(f"memory refuse {n}").startswith("memory requests refused")
            status, headers, body = write()
            assert server.command("memory allow").startswith("memory requests served")
            if status in (200, 201):
                assert api(server, "DELETE", f"/certapi/stores/{stores[kind]}/certs/full")[0] == 200
                break
            assert status == 503 and headers.get("retry-after") == "1", (kind, n, status, body)
            if headers.get("content-type") == "application/json":
                assert json.loads(body)["type"] == PROBLEM + "no_memory", (kind, n, body)
            assert api(server, "GET", f"/certapi/stores/{stores[kind]}/certs/full")[0] == 404, (kind, n)
        else:
            raise AssertionError(f"{kind}: not written with memory for 120 requests")


def test_every_write_to_a_read_only_drive_is_a_storage_failure(server, tmp_path):
    pem = certificate_and_key(tmp_path, "ro")
    assert api(server, "PUT", "/certapi/stores/Other/certs/kept.CRT?ImportKey=true", raw=pem)[0] in (200, 201)
    writes = {
        "import": lambda: api(server, "PUT", "/certapi/stores/Other/certs/ro.CRT?ImportKey=true", raw=pem),
        "create": lambda: api(server, "POST", "/certapi/stores/Personal/certs", body={"CommonName": "ro"}),
        "delete": lambda: api(server, "DELETE", "/certapi/stores/Other/certs/kept"),
        "move": lambda: api(server, "POST", "/certapi/stores/Other/certs/kept/move", body={"DstUrl": "stores/Personal/certs/moved"}),
        "clear": lambda: api(server, "DELETE", "/certapi/stores/Other/certs"),
    }
    # C: write-protected: every change is refused as the drive's failure, never as
    # a missing certificate or a conflict, and nothing changes.
    assert server.command("disk readonly C") == "read-only"
    try:
        for kind, write in writes.items():
            status, headers, body = write()
            assert status == 507, (kind, status, body)
            assert json.loads(body)["type"] == PROBLEM + "storage_failed", (kind, body)
    finally:
        assert server.command("disk writable C") == "writable"
    assert api(server, "GET", "/certapi/stores/Other/certs/ro")[0] == 404
    assert api(server, "GET", "/certapi/stores/Personal/certs/moved")[0] == 404
    assert api(server, "GET", "/certapi/stores/Other/certs/kept")[0] == 200
    assert api(server, "DELETE", "/certapi/stores/Other/certs/kept")[0] == 200
