"""Every JSON schema document README.md shows, read from the README when the
test runs: it loads through the module, and a router made with default
settings logs one value of each of its types onto a side. Run in a process
of its own (see CMakeLists.txt): the documents pick fixed ids that other
tests' registrations could hold."""

import os
import re

import pytest
import vorlnet

README = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "README.md")
ID_SCAN = range(1024)  # documents take the next free ids or fixed ones near 100
NODATA = 15


def readme_documents():
    with open(README, encoding="utf-8") as f:
        return re.findall(r"^```json\n(.*?)^```", f.read(), re.S | re.M)


def sample(info):
    if info["message_data_type"] == NODATA:
        return b""
    # Its static size, or a few whole elements of any kind.
    return b"\x01" * (info["fixed_size"] if info["is_static"] else 16)


def test_the_readme_shows_a_document():
    assert readme_documents()


@pytest.mark.parametrize("document", readme_documents(), ids=lambda d: f"document at {d[:40]!r}")
def test_document_logs_every_type_from_a_default_router(document):
    types_before = {ty for ty in ID_SCAN if vorlnet.data_type_exists(ty)}
    endpoints_before = {ep for ep in ID_SCAN if vorlnet.endpoint_exists(ep)}
    vorlnet.register_schema_json_bytes(document.encode())
    added = [ty for ty in ID_SCAN if ty not in types_before and vorlnet.data_type_exists(ty)]
    try:
        assert added
        frames = []
        router = vorlnet.Router()
        router.add_side_packed("link", frames.append, False)
        for ty in added:
            info = vorlnet.data_type_info(ty)
            sent = len(frames)
            router.log_bytes(ty, sample(info))
            assert len(frames) == sent + 1, info["name"]
    finally:
        # Gone again, so the next document starts from the same registry.
        for ty in added:
            vorlnet.remove_data_type(ty)
        for ep in ID_SCAN:
            if ep not in endpoints_before:
                vorlnet.remove_endpoint(ep)
