#pragma once

#include <QString>

namespace nolvar {

// A recorded version whose local file is missing or changed, to be fetched again from the service
// by the next cycle (a repair of the local copy): its project is listed whole for a fresh download
// address, and the version is fetched whatever the policy or the file at its location says.
struct RefetchVersion {
    QString version_id;
    QString project_id;
    QString project_name;

    bool operator==(const RefetchVersion &) const = default;
};

} // namespace nolvar
