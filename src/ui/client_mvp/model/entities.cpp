/*
 * Writes SyncSettings and HistoryEntry to QDebug as one line of the form Type(field=value, ...),
 * for test failures and debugging.
 */
#include "ui/client_mvp/model/entities.h"

#include <QDebug>
#include <QDebugStateSaver>

namespace nolvar {

QDebug operator<<(QDebug debug, const SyncSettings &settings)
{
    // The saver restores the stream's spacing setting when it goes out of scope, so nospace()
    // holds only for this output and the caller's stream keeps its own settings.
    const QDebugStateSaver saver(debug);
    // Both secrets print only as "<empty>" or "<set>"; the proxy prints as its mode name, a space
    // and its URL.
    debug.nospace() << "SyncSettings(username=" << settings.username
                    << ", password=" << (settings.password.isEmpty() ? "<empty>" : "<set>")
                    << ", api_url=" << settings.api_url << ", storage_type=" << settings.storage_type
                    << ", local_path=" << settings.local_path << ", network_path=" << settings.network_path
                    << ", cloud_site=" << settings.cloud_site << ", cloud_library=" << settings.cloud_library
                    << ", sync_interval=" << settings.sync_interval
                    << ", download_limit_kib=" << settings.download_limit_kib
                    << ", proxy=" << proxy_mode_name(settings.network.proxy_mode) << ' ' << settings.network.proxy_url
                    << ", proxy_username=" << settings.network.proxy_username
                    << ", proxy_password=" << (settings.network.proxy_password.isEmpty() ? "<empty>" : "<set>")
                    << ", trusted_certificates=" << settings.network.trusted_certificates_file << ')';
    return debug;
}

QDebug operator<<(QDebug debug, const HistoryEntry &entry)
{
    const QDebugStateSaver saver(debug);
    // Every field prints in declaration order; an empty sha256 shows as an empty quoted text.
    debug.nospace() << "HistoryEntry(project=" << entry.project << ", version=" << entry.version
                    << ", commit_message=" << entry.commit_message << ", timestamp=" << entry.timestamp
                    << ", size=" << entry.size << ", ide_type=" << entry.ide_type
                    << ", ide_version=" << entry.ide_version << ", path=" << entry.path << ", sha256=" << entry.sha256
                    << ')';
    return debug;
}

} // namespace nolvar
