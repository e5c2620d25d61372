#pragma once

#include <QByteArray>
#include <QString>
#include <memory>

struct evp_md_ctx_st;

namespace nolvar {

// SHA-256 over bytes handed in piece by piece, through OpenSSL's libcrypto, which uses the CPU's
// SHA instructions where it has them (about six times the speed of a plain implementation). The
// checksum recorded for every stored version and the one `verify` compares with it.
class Sha256Digest {
public:
    // Throws std::runtime_error when libcrypto cannot set up a digest (out of memory).
    Sha256Digest();
    ~Sha256Digest();

    Sha256Digest(const Sha256Digest &) = delete;
    Sha256Digest &operator=(const Sha256Digest &) = delete;

    void add(const char *data, qint64 size);
    void add(const QByteArray &bytes) { add(bytes.constData(), bytes.size()); }
    // The digest of everything added, as 64 lower-case hex digits. The digest is spent afterwards:
    // call it once.
    QString hex();

    // The digest of `bytes` at once.
    static QString of(const QByteArray &bytes);

private:
    struct ContextFree {
        void operator()(evp_md_ctx_st *context) const;
    };
    std::unique_ptr<evp_md_ctx_st, ContextFree> context_;
};

} // namespace nolvar
