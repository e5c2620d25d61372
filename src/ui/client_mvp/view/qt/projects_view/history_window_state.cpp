/*
 * Reads and writes the History window's saved geometry and panel widths through one QSettings,
 * which is either the application's or a given INI file. Each read falls back to its key's
 * default, and save writes all three values and then flushes them.
 */
#include "ui/client_mvp/view/qt/projects_view/history_window_state.h"

#include "ui/client_mvp/presenter/data_sources/settings_keys.h"

#include <QSettings>
#include <algorithm>

namespace nolvar {

HistoryWindowState::HistoryWindowState()
    : settings_(std::make_unique<QSettings>(DEFAULT_SETTINGS_ORGANIZATION, DEFAULT_SETTINGS_APPLICATION))
{
}

HistoryWindowState::HistoryWindowState(const QString &ini_file)
    : settings_(std::make_unique<QSettings>(ini_file, QSettings::IniFormat))
{
}

HistoryWindowState::~HistoryWindowState() = default;

QByteArray HistoryWindowState::geometry() const
{
    const SettingKey &key = settings_keys::kHistoryWindowGeometry;
    return settings_->value(key.name, key.default_value).toByteArray();
}

int HistoryWindowState::projects_width() const
{
    const SettingKey &key = settings_keys::kHistoryProjectsWidth;
    // A stored negative reads as 0 (-40 gives 0), the value that means the panel is fitted to its
    // contents.
    return std::max(0, settings_->value(key.name, key.default_value).toInt());
}

int HistoryWindowState::filters_width() const
{
    const SettingKey &key = settings_keys::kHistoryFiltersWidth;
    return std::max(0, settings_->value(key.name, key.default_value).toInt());
}

void HistoryWindowState::save(const QByteArray &geometry, int projects_width, int filters_width)
{
    settings_->setValue(settings_keys::kHistoryWindowGeometry.name, geometry);
    settings_->setValue(settings_keys::kHistoryProjectsWidth.name, projects_width);
    settings_->setValue(settings_keys::kHistoryFiltersWidth.name, filters_width);
    // Flushed at once so the layout reaches storage now rather than whenever QSettings would write
    // on its own.
    settings_->sync();
}

} // namespace nolvar
