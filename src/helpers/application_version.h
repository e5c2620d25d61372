#pragma once

#include <QString>

namespace nolvar {

// The version text of this build; "0.0.0+dev" when the build stamped none.
QString application_version();

} // namespace nolvar
