"""The settings files of the web applications: deleted by a factory reset,
saved to and loaded from the runtime's data path with the parameters."""

import os

FOLDER = "USER/QUORVANT/ES_DATA"
COPIED = ["WEB/SETTINGS/SUPPORT.JSON", "COMMON/USER_LISTS/USERDEFINEDLISTS.JSON",
          "WEB/SETTINGS/DRVSTATPARS.JSON", "WEB/SETTINGS/DASHBOARDPARS.JSON",
          "WEB/SETTINGS/WEBAPPSETTINGS.JSON"]
KPV = "WEB/SETTINGS/KPVSETTINGS.JSON"


def write_settings(host):
    contents = {}
    for i, name in enumerate(COPIED + [KPV]):
        path = host.drive("C") / FOLDER / name
        path.parent.mkdir(parents=True, exist_ok=True)
        # Bytes a text conversion would change.
        contents[name] = b'{"n": %d,\r\n "t": "\xc3\xa4"}\x00' % i
        path.write_bytes(contents[name])
    return contents


def present(host):
    return sorted(name for name in COPIED + [KPV] if (host.drive("C") / FOLDER / name).exists())


def test_factory_reset_deletes_the_copied_files_in_reset_mode_1_only(controller):
    host = controller()
    write_settings(host)
    assert host.command("device resetmode 3") == "ok"
    assert host.command("factory-reset 1") == "result 0"
    assert present(host) == sorted(COPIED + [KPV])

    assert host.command("event newdo 1").startswith("result 0")
    assert host.command("device resetmode 1") == "ok"
    assert host.command("factory-reset 1") == "result 0"
    assert present(host) == [KPV]
    assert "CWebsrvDeclare::eventResetDo - FACTORY RESET!!!" in host.log()
    assert host.stop() == 0


def test_save_then_load_into_a_wiped_drive_restores_the_files(controller):
    host = controller()
    contents = write_settings(host)
    data = host.drive("C") / "DATA"
    data.mkdir()
    assert host.command("event prepsave 5 C:/DATA") == \
        f"result 0, answer {sum(len(contents[n]) for n in COPIED)} 0"
    assert host.command("event save 5 C:/DATA") == "result 0, answer 0 0"
    assert sorted(os.listdir(data)) == sorted(n.rsplit("/", 1)[1] for n in COPIED)

    for name in COPIED + [KPV]:
        (host.drive("C") / FOLDER / name).unlink()
    (data / "SUPPORT.JSON").unlink()  # a file the data path lacks stays deleted
    assert host.command("event load 5 C:/DATA") == "result 0, answer 0 0"
    for name in COPIED[1:]:
        assert (host.drive("C") / FOLDER / name).read_bytes() == contents[name], name
    assert present(host) == sorted(COPIED[1:])
    assert "result of copying USER/QUORVANT/ES_DATA/WEB/SETTINGS/SUPPORT.JSON" in host.log()
    assert host.stop() == 0

