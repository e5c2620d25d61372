/*
 * Decodes a compressed HTTP body with zlib's inflate in pieces no larger than the caller's room.
 * encoding_of turns the header into an Encoding, and the constructor opens a gzip or zlib stream
 * for it. decode is called again as bytes arrive; whatever it leaves in input waits for the next
 * call. expect_complete checks at the body's end that the stream reached its end mark. Identity
 * bodies never touch zlib and are only copied.
 */
#include "helpers/content_decoder.h"

#include "helpers/sync_errors.h"

#include <algorithm>
#include <limits>
#include <zlib.h>

namespace nolvar {

namespace {

// zlib counts in unsigned int; larger pieces are handed over in turns.
constexpr qsizetype kLargestStep = std::numeric_limits<int>::max() / 2;

} // namespace

struct ContentDecoder::Stream {
    z_stream z{};
};

ContentDecoder::Encoding ContentDecoder::encoding_of(QByteArrayView header_value)
{
    // The name is trimmed and lowered before comparing, so " GZip " matches; an empty header means
    // the body is not encoded.
    const QByteArray name = header_value.trimmed().toByteArray().toLower();
    if (name.isEmpty() || name == "identity")
        return Encoding::Identity;
    if (name == "gzip" || name == "x-gzip")
        return Encoding::Gzip;
    if (name == "deflate")
        return Encoding::Deflate;
    throw NetworkError(QStringLiteral("The server sent a body in an encoding this client cannot undo: ") +
                       QString::fromLatin1(name));
}

ContentDecoder::ContentDecoder(Encoding encoding) : encoding_(encoding)
{
    if (encoding_ == Encoding::Identity)
        return;
    stream_ = std::make_unique<Stream>();
    // 16 + 15: a gzip wrapper; 15 alone: the zlib wrapper that "deflate" means in HTTP.
    const int window_bits = encoding_ == Encoding::Gzip ? 16 + MAX_WBITS : MAX_WBITS;
    // On failure the stream is dropped, so the destructor never calls inflateEnd on a stream that
    // never started.
    if (inflateInit2(&stream_->z, window_bits) != Z_OK) {
        stream_.reset();
        throw NetworkError(QStringLiteral("Could not start decoding a compressed body"));
    }
}

ContentDecoder::~ContentDecoder()
{
    if (stream_)
        inflateEnd(&stream_->z);
}

void ContentDecoder::decode(QByteArrayView &input, QByteArray &out, qsizetype room)
{
    if (encoding_ == Encoding::Identity) {
        // Copies at most room bytes; the rest stays in input for a later call.
        const qsizetype take = std::min(room, input.size());
        out.append(input.first(take));
        input = input.sliced(take);
        return;
    }
    z_stream &z = stream_->z;
    while (room > 0 && !input.isEmpty()) {
        if (ended_)
            throw NetworkError(QStringLiteral("The server sent data after the end of a compressed body"));
        // Each turn gives zlib at most kLargestStep bytes of input and of output so both counts
        // fit in uInt; larger amounts take more turns of the loop.
        const qsizetype in_step = std::min(input.size(), kLargestStep);
        const qsizetype out_step = std::min(room, kLargestStep);
        const qsizetype before = out.size();
        // The output first grows by the whole step so zlib writes straight into it, and the unused
        // tail is cut off once zlib reports how much it produced.
        out.resize(before + out_step);
        z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(input.data()));
        z.avail_in = static_cast<uInt>(in_step);
        z.next_out = reinterpret_cast<Bytef *>(out.data() + before);
        z.avail_out = static_cast<uInt>(out_step);
        const int result = inflate(&z, Z_NO_FLUSH);
        const qsizetype produced = out_step - static_cast<qsizetype>(z.avail_out);
        const qsizetype consumed = in_step - static_cast<qsizetype>(z.avail_in);
        out.resize(before + produced);
        input = input.sliced(consumed);
        room -= produced;
        // After the end mark the loop goes round once more only if input is left, and that
        // leftover throws at the top.
        if (result == Z_STREAM_END) {
            ended_ = true;
            continue;
        }
        // With input and room on hand zlib always moves on; standing still means bad data.
        const bool moved = produced > 0 || consumed > 0;
        // Z_BUF_ERROR with some progress only means a buffer filled up and is accepted; any other
        // code but Z_OK throws.
        if (result != Z_OK && !(result == Z_BUF_ERROR && moved))
            throw NetworkError(QStringLiteral("The server sent a compressed body that does not decode: ") +
                               QString::fromUtf8(z.msg ? z.msg : "error in the compressed data"));
    }
}

void ContentDecoder::expect_complete() const
{
    // An identity body has no end mark, so only a compressed stream can stop too early.
    if (encoding_ != Encoding::Identity && !ended_)
        throw NetworkError(QStringLiteral("The compressed body ended before its end mark"));
}

} // namespace nolvar
