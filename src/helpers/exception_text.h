#pragma once

#include <QString>

namespace nolvar {

// The message of the exception being handled, as a user may read it: without the type name and
// the place that the log records. Call it only inside a catch block.
QString current_exception_message();

} // namespace nolvar
