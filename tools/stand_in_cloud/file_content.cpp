/*
 * Produces a version's bytes on demand from a seed hashed from its version id, so any range can be
 * generated on its own and a download can be checked without storing the file. Random content
 * takes each aligned 8-byte word from a mix of the seed and the word's index. Compressible content
 * is zero except for the first 8 bytes of each 4096-byte block, which come from a mix of the seed
 * and the block index. ContentVerifier regenerates each arriving chunk at its running offset and
 * compares the two.
 */
#include "stand_in_cloud/file_content.h"

#include <cstring>

namespace nolvar::standin {

namespace {

quint64 seed_of(const QString &version_id)
{
    // FNV-1a: stable across runs and platforms, unlike qHash.
    quint64 hash = 1469598103934665603ULL;
    for (const char byte : version_id.toUtf8()) {
        hash ^= static_cast<unsigned char>(byte);
        hash *= 1099511628211ULL;
    }
    return hash;
}

quint64 mix(quint64 value)
{
    // splitmix64: one multiply-xorshift round per 8 bytes keeps generation far
    // faster than the network, so the stand-in never limits a benchmark.
    value += 0x9E3779B97F4A7C15ULL;
    value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9ULL;
    value = (value ^ (value >> 27)) * 0x94D049BB133111EBULL;
    return value ^ (value >> 31);
}

void fill_compressible(quint64 seed, qint64 offset, char *out, qint64 length)
{
    constexpr qint64 kBlock = 4096;
    std::memset(out, 0, static_cast<size_t>(length));
    // The marked word of each block the range touches.
    for (qint64 block = offset / kBlock; block * kBlock < offset + length; ++block) {
        const quint64 word = mix(seed ^ static_cast<quint64>(block));
        for (int i = 0; i < 8; ++i) {
            const qint64 position = block * kBlock + i;
            if (position >= offset && position < offset + length)
                out[position - offset] = static_cast<char>(static_cast<unsigned char>(word >> (8 * i)));
        }
    }
}

} // namespace

void fill_content(const QString &version_id, qint64 offset, char *out, qint64 length, ContentKind kind)
{
    const quint64 seed = seed_of(version_id);
    if (kind == ContentKind::Compressible) {
        fill_compressible(seed, offset, out, length);
        return;
    }
    qint64 written = 0;
    while (written < length) {
        const qint64 position = offset + written;
        const quint64 word = mix(seed ^ static_cast<quint64>(position / 8));
        unsigned char bytes[8];
        for (int i = 0; i < 8; ++i)
            bytes[i] = static_cast<unsigned char>(word >> (8 * i));
        // An unaligned start copies only the tail of its word. For example, position 13 is byte 5
        // of word 1, so 3 bytes are taken, and every later copy starts aligned.
        const qint64 within = position % 8;
        const qint64 take = std::min<qint64>(8 - within, length - written);
        std::memcpy(out + written, bytes + within, static_cast<size_t>(take));
        written += take;
    }
}

QByteArray content_range(const QString &version_id, qint64 offset, qint64 length, ContentKind kind)
{
    QByteArray bytes(static_cast<qsizetype>(length), Qt::Uninitialized);
    fill_content(version_id, offset, bytes.data(), length, kind);
    return bytes;
}

QByteArray file_content(const QString &version_id, qint64 size, ContentKind kind)
{
    return content_range(version_id, 0, size, kind);
}

bool ContentVerifier::feed(const QByteArray &chunk)
{
    // Once a mismatch is seen, later chunks are not compared. The offset still advances, so
    // bytes_seen stays the total received.
    if (intact_ && chunk != content_range(version_id_, offset_, chunk.size(), kind_))
        intact_ = false;
    offset_ += chunk.size();
    return intact_;
}

} // namespace nolvar::standin
