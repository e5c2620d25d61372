#pragma once

#include "ui/client_mvp/model/entities.h"

#include <QList>
#include <QString>

namespace nolvar {

// One value the settings cannot be saved with: which field, and what the user should do about it.
struct SettingsProblem {
    enum class Field { Username, Password, ApiUrl, LocalPath };

    Field field;
    QString message;

    bool operator==(const SettingsProblem &) const = default;
};

// The checks every way of saving settings shares (the Settings window and `configure`), so that
// both refuse the same values with the same words. Each returns an empty text when the value
// is fine.

// A user name or password that is empty or only white space.
QString blank_value_problem(const QString &text, const QString &what);
// The cloud's base address: empty (the default endpoint) or an http/https address with a host and
// neither query nor fragment.
QString api_url_problem(const QString &text);
// The storage folder: an absolute path to a folder that exists or can be created, and in which
// files can be written. Creates the folder when it is missing.
QString storage_folder_problem(const QString &path);

// Every problem of settings about to be saved from the Settings window, in field order; empty
// when they can be saved. May create the storage folder.
QList<SettingsProblem> validate_settings(const SyncSettings &settings);

} // namespace nolvar
