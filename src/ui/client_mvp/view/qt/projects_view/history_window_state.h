#pragma once

#include <QByteArray>
#include <QString>
#include <memory>

class QSettings;

namespace nolvar {

// Where the History window keeps how the user left it between runs: its geometry and the widths
// of its projects and filters panels, in QSettings as desktop applications keep their window
// geometry. Only the UI thread uses it; nothing here is secret.
class HistoryWindowState {
public:
    // The application's settings (organization and application names of the settings store).
    HistoryWindowState();
    // A settings file of its own, in the INI format: keeps tests away from the user's settings.
    explicit HistoryWindowState(const QString &ini_file);
    ~HistoryWindowState();
    HistoryWindowState(const HistoryWindowState &) = delete;
    HistoryWindowState &operator=(const HistoryWindowState &) = delete;

    QByteArray geometry() const;
    // 0 when the user never set one: the panel is fitted to its contents.
    int projects_width() const;
    int filters_width() const;
    void save(const QByteArray &geometry, int projects_width, int filters_width);

private:
    std::unique_ptr<QSettings> settings_;
};

} // namespace nolvar
