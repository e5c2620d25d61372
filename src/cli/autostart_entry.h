#pragma once

#include <QString>

namespace nolvar::cli {

// The per-user entry that starts the tray application at login: the XDG autostart desktop entry
// (<XDG_CONFIG_HOME or ~/.config>/autostart/nolvar-sync.desktop) on Linux and the BSDs, the
// "Run" key of the current user on Windows.
class AutostartEntry {
public:
    // `program`: the absolute path of the program the entry starts.
    explicit AutostartEntry(const QString &program);

    bool is_enabled() const;
    // Writes the entry, replacing an older one. Throws std::runtime_error when it cannot be written.
    void enable() const;
    // Removes the entry; true when there was one. Throws std::runtime_error when it stays.
    bool disable() const;
    // Where the entry lives: a file, or the registry value.
    QString location() const;

    // The desktop entry that starts `program` without a command.
    static QString desktop_entry_text(const QString &program);
    // `program` as the first word of a desktop entry's Exec value, quoted and escaped as needed.
    static QString exec_value(const QString &program);

private:
    QString program_;
};

} // namespace nolvar::cli
