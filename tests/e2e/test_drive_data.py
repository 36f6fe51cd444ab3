"""The drive's data files on the simulated controller: the parameter
descriptions the module reads when its drive object comes up."""


def test_descriptions_are_read_at_start_and_freed_at_unload(controller):
    host = controller()
    host.wait_for(r"ParamDescriptionFile B:/KORVANE/QUORVANT/DATA/DESC/PD000003\.ACX: "
                  r"[1-9][0-9]* descriptions, load error 0")
    assert host.stop() == 0
    log = host.log()
    assert log.find("CWebServerParamManager::~CWebServerParamManager()") < log.find("host: stopped"), log


def test_another_drive_object_reads_its_own_file(controller):
    host = controller()
    # Drive object 8's file is not shipped: the module runs without descriptions.
    host.command("device ado 8")
    host.command("event newdo 1")
    host.wait_for(r"ParamDescriptionFile B:/KORVANE/QUORVANT/DATA/DESC/PD000008\.ACX: 0 descriptions, load error 1")
    assert host.stop() == 0
