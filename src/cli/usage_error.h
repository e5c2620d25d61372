#pragma once

#include <QString>
#include <stdexcept>

namespace nolvar::cli {

// Input the command line cannot act on. The message says what was wrong and how to put it right;
// the command ends with exit_code::kBadInput.
class UsageError : public std::runtime_error {
public:
    explicit UsageError(const QString &message) : std::runtime_error(message.toStdString()) {}

    QString message() const { return QString::fromUtf8(what()); }
};

} // namespace nolvar::cli
