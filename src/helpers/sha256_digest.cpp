/*
 * Owns one libcrypto digest context, set up for SHA-256 in the constructor and freed by the
 * unique_ptr's deleter. add() feeds bytes in any number of pieces, and hex() finalises once and
 * encodes the result.
 */
#include "helpers/sha256_digest.h"

#include <openssl/evp.h>
#include <stdexcept>

namespace nolvar {

void Sha256Digest::ContextFree::operator()(evp_md_ctx_st *context) const
{
    EVP_MD_CTX_free(context);
}

Sha256Digest::Sha256Digest() : context_(EVP_MD_CTX_new())
{
    if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 is not available from libcrypto");
}

Sha256Digest::~Sha256Digest() = default;

void Sha256Digest::add(const char *data, qint64 size)
{
    // A size of zero or less is skipped, so empty input never reaches EVP_DigestUpdate.
    if (size > 0)
        EVP_DigestUpdate(context_.get(), data, static_cast<size_t>(size));
}

QString Sha256Digest::hex()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context_.get(), digest, &length) != 1)
        throw std::runtime_error("SHA-256 could not be completed");
    // length is 32 for SHA-256, and toHex writes lower-case digits.
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest), static_cast<int>(length)).toHex());
}

QString Sha256Digest::of(const QByteArray &bytes)
{
    Sha256Digest digest;
    digest.add(bytes);
    return digest.hex();
}

} // namespace nolvar
