#pragma once

#include <QString>

namespace nolvar::standin {

struct CertificateFiles {
    QString certificate; // PEM; also the CA bundle a client must be given to trust it
    QString private_key; // PEM
};

// Makes a throw-away self-signed certificate for 127.0.0.1 and localhost in
// `folder` with the openssl tool. Throws std::runtime_error when that fails.
CertificateFiles make_self_signed_certificate(const QString &folder);

} // namespace nolvar::standin
