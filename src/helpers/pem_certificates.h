#pragma once

#include <QByteArray>
#include <QList>

namespace nolvar {

// The certificates of a PEM text: the DER bytes of each "-----BEGIN CERTIFICATE-----" block whose
// body is base64 of one whole DER sequence. Keys, requests, broken blocks and any text around the
// blocks are left out, so a file that yields nothing holds no certificate a TLS library could use.
QList<QByteArray> pem_certificates_in(const QByteArray &text);

} // namespace nolvar
