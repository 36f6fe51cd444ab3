"""The loader refuses modules whose exported records are missing or malformed."""

import pytest

from conftest import BAD_MODULES

CASES = [
    ("bad_no_module_info", "MODULE_INFO is missing"),
    ("bad_system_info_size", "SYSTEM_INFO has size 12 (record of 8 bytes), expected 8"),
    ("bad_ext_info_short", "EXT_INFO has size 20 (record of 4 bytes), expected 20"),
    ("bad_no_init_module", "init_module is missing"),
    ("bad_init_result", "init_module did not return its argument"),
    ("bad_newer_runtime", "built for runtime 06.01.115.000, this runtime is 06.01.114.000"),
]


@pytest.mark.parametrize("name,reason", CASES)
def test_malformed_module_is_refused(controller, name, reason):
    module = BAD_MODULES / f"lib{name}.so"
    assert module.exists(), module
    host = controller(start=False, module=module)
    proc = host.launch()
    assert proc.wait(60) == 3
    assert f"module {module} refused: {reason}" in host.log()


def test_file_that_is_no_module(controller, tmp_path):
    fake = tmp_path / "libfake.so"
    fake.write_text("not a shared library\n")
    host = controller(start=False, module=fake)
    assert host.launch().wait(60) == 3
    assert f"module {fake} not loaded:" in host.log()
