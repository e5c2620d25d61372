#include "helpers/pem_certificates.h"

namespace nolvar {

namespace {

constexpr QByteArrayView kBegin = "-----BEGIN CERTIFICATE-----";
constexpr QByteArrayView kEnd = "-----END CERTIFICATE-----";

// Whether `der` is exactly one DER SEQUENCE (tag 0x30) whose length covers the rest: what an X.509
// certificate is on the outside. Enough to tell a certificate from base64 of anything else.
bool is_one_der_sequence(const QByteArray &der)
{
    if (der.size() < 2 || static_cast<unsigned char>(der.at(0)) != 0x30)
        return false;
    const auto first = static_cast<unsigned char>(der.at(1));
    qsizetype header = 2;
    qint64 length = first;
    if (first & 0x80) {
        const int count = first & 0x7f;
        if (count == 0 || count > 4 || der.size() < 2 + count)
            return false;
        length = 0;
        for (int i = 0; i < count; ++i)
            length = (length << 8) | static_cast<unsigned char>(der.at(2 + i));
        header += count;
    }
    return header + length == der.size();
}

} // namespace

QList<QByteArray> pem_certificates_in(const QByteArray &text)
{
    QList<QByteArray> certificates;
    qsizetype from = 0;
    for (;;) {
        const qsizetype begin = text.indexOf(kBegin, from);
        if (begin < 0)
            break;
        const qsizetype body = begin + kBegin.size();
        const qsizetype end = text.indexOf(kEnd, body);
        if (end < 0)
            break;
        from = end + kEnd.size();
        const auto decoded = QByteArray::fromBase64Encoding(text.mid(body, end - body).simplified().replace(' ', ""),
                                                            QByteArray::AbortOnBase64DecodingErrors);
        if (decoded && is_one_der_sequence(*decoded))
            certificates.append(*decoded);
    }
    return certificates;
}

} // namespace nolvar
