/*
 * Checks that a snapshot of dependencies can run a cycle, and forwards progress events when a
 * callback is set.
 */
#include "sync_dependencies.h"

namespace nolvar {

bool SyncDependencies::ready() const
{
    // All four settings must be non-empty and all three shared pointers set; the progress
    // callback, wind_down and clock are optional.
    return !settings.api_url.isEmpty() && !settings.username.isEmpty() && !settings.password.isEmpty() &&
           !settings.storage_path.isEmpty() && api_manager && storage_strategy && project_database;
}

void SyncDependencies::report(const SyncProgressEvent &event) const
{
    if (progress)
        progress(event);
}

} // namespace nolvar
