#pragma once

#include "ui/client_mvp/model/ui_schema.h"

namespace nolvar {

// The application's windows and tray menu as data. Each call builds a fresh record,
// so a caller may adapt its copy without affecting anyone else's.
WindowSchema settings_schema();
WindowSchema history_schema();
WindowSchema logs_schema();
// The versions set aside after they failed, with Retry Now and Open Logs.
WindowSchema not_stored_schema();
MenuSchema tray_schema();

} // namespace nolvar
