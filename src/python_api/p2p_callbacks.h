#pragma once

#include "p2p/p2p_handlers.h"
#include "python_api/py_ref.h"

namespace vorl::python {

// The adaptors behind Router.bind_p2p_port and Router.bind_p2p_stream_port:
// each owns one reference to its callable and calls callable(dict, payload).
// A dict that cannot be made answers Io "p2p metadata" ("p2p stream
// metadata"); a call that raises answers Io "p2p handler error" ("p2p stream
// handler error"), its exception reported as unraisable and cleared.
P2pHandler py_p2p_handler(PyObject* callable);
P2pStreamHandler py_p2p_stream_handler(PyObject* callable);

}  // namespace vorl::python
