// The Router's exports: runtime statistics, topology and a client's
// statistics as dictionaries, the memory layout as JSON text.
#include "python_api/export_methods.h"
#include "python_api/router_object.h"

namespace vorl::python {

std::span<const PyMethodDef> router_export_methods() { return ExportMethods<RouterFace>::kTable; }

}  // namespace vorl::python
