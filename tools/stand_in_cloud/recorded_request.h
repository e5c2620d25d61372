#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QMap>
#include <QString>

namespace nolvar::standin {

// One request as the stand-in received it, for tests to check what went over the wire.
struct RecordedRequest {
    QString method;
    QString path;                   // without the query string
    QMap<QString, QString> headers; // names in lower case
    QByteArray body;
    QJsonObject json;  // the decoded body of a GraphQL call
    QString operation; // e.g. "loginUser", "readAllProjects"; empty for downloads
    QString query;     // the operation text as sent
    bool has_variables = false;
    QJsonObject variables;
    int status = 0;      // the status answered
    int remote_port = 0; // tells the client's connections apart

    bool has_header(const QString &name) const { return headers.contains(name.toLower()); }
    QString header(const QString &name) const { return headers.value(name.toLower()); }
    // The operation text with its white space reduced to single blanks.
    QString normalised_query() const;
};

} // namespace nolvar::standin
