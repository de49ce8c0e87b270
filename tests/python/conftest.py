import itertools

import pytest
import vorlnet

# Element kinds as the registry numbers them.
FLOAT64, FLOAT32, UINT8, UINT16, UINT32, UINT64 = 0, 1, 2, 3, 4, 5
INT8, INT16, INT32, INT64, BOOL, STRING, BINARY, NODATA = 7, 8, 9, 10, 12, 13, 14, 15

_ids = itertools.count(3000)
_endpoint_ids = itertools.count(100)


class Registry:
    """Registers endpoints and data types under fresh ids: the registry is
    shared by every test of the process."""

    def __init__(self):
        endpoint = next(_endpoint_ids)
        self.endpoint = vorlnet.register_endpoint(endpoint, f"PY_EP_{endpoint}")

    def data_type(self, kind, count=1, static=True, name=None, message_class=0):
        ty = next(_ids)
        return vorlnet.register_data_type(
            ty, name or f"PY_TYPE_{ty}", static, count, kind, message_class, [self.endpoint]
        )

    def packet(self, ty, payload, timestamp_ms=5, sender="a"):
        return vorlnet.make_packet(ty, sender, [self.endpoint], timestamp_ms, payload)


@pytest.fixture
def registry():
    return Registry()


@pytest.fixture(autouse=True)
def restore_process_settings():
    tuning = vorlnet.runtime_tuning_config()
    device = vorlnet.runtime_device_identifier()
    yield
    vorlnet.set_runtime_tuning_config(**tuning)
    vorlnet.set_runtime_device_identifier(device)


def telemetry_error(debug_form):
    """The exact text a core error raises as."""
    return "Telemetry error: " + debug_form


def raised_text(excinfo):
    return str(excinfo.value)
