/*
 * Makes a self-signed EC certificate and key, valid for two days, in the given folder by running
 * the openssl command-line tool and waiting for it, then returns both file paths.
 */
#include "stand_in_cloud/test_certificate.h"

#include <QDir>
#include <QProcess>
#include <stdexcept>

namespace nolvar::standin {

CertificateFiles make_self_signed_certificate(const QString &folder)
{
    QDir().mkpath(folder);
    CertificateFiles files{QDir(folder).filePath(QStringLiteral("stand-in-cert.pem")),
                           QDir(folder).filePath(QStringLiteral("stand-in-key.pem"))};
    // -nodes leaves the key unencrypted, so it loads without a passphrase. The subjectAltName
    // covers both the address and the host name a local client may use.
    QProcess openssl;
    // An EC key is made in milliseconds, an RSA key can take a second.
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                   QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                   QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                   QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                   QStringLiteral("subjectAltName=IP:127.0.0.1,DNS:localhost"), QStringLiteral("-keyout"),
                   files.private_key, QStringLiteral("-out"), files.certificate});
    // Waits at most 30 seconds. A timeout, a crash or a non-zero exit each throw with openssl's
    // error output in the message.
    if (!openssl.waitForFinished(30000) || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0)
        throw std::runtime_error("openssl could not make a test certificate: " +
                                 openssl.readAllStandardError().toStdString());
    return files;
}

} // namespace nolvar::standin
