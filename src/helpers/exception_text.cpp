/*
 * Rethrows the exception being handled to read its what() text, or gives a fixed phrase for any
 * exception not derived from std::exception.
 */
#include "helpers/exception_text.h"

#include <exception>

namespace nolvar {

QString current_exception_message()
{
    try {
        throw;
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
        return QStringLiteral("an unexpected error");
    }
}

} // namespace nolvar
