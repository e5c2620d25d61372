#pragma once

#include <QString>
#include <optional>

namespace nolvar::cli {

// Reads one line from standard input as a password, without its line ending. When standard input
// is a terminal the line is not echoed and a prompt goes to standard error. Nothing when standard
// input ends before any character arrives.
std::optional<QString> read_password_line();

} // namespace nolvar::cli
