/*
 * Reduces a recorded query's white space to single blanks, so it can be compared.
 */
#include "stand_in_cloud/recorded_request.h"

namespace nolvar::standin {

QString RecordedRequest::normalised_query() const
{
    return query.simplified();
}

} // namespace nolvar::standin
