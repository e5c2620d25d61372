#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <memory>

namespace nolvar {

// Undoes a body's content encoding (gzip or deflate) a bounded piece at a time. libcurl's own
// decoding hands out everything one network read expands to, also to a paused reader, which
// then holds it in memory: a few hundred kilobytes of a well-compressed file become hundreds of
// megabytes. Decoding here lets the reader take the output as fast as it writes it away.
class ContentDecoder {
public:
    enum class Encoding { Identity, Gzip, Deflate };

    // The encoding a Content-Encoding header names; throws NetworkError for one we cannot undo.
    static Encoding encoding_of(QByteArrayView header_value);

    explicit ContentDecoder(Encoding encoding);
    ~ContentDecoder();
    ContentDecoder(const ContentDecoder &) = delete;
    ContentDecoder &operator=(const ContentDecoder &) = delete;

    bool passes_through() const { return encoding_ == Encoding::Identity; }

    // Decodes from `input`, consuming what it used, and appends at most `room` bytes to `out`.
    // Throws NetworkError for data that is not validly encoded.
    void decode(QByteArrayView &input, QByteArray &out, qsizetype room);
    // At the end of the body: throws NetworkError when the encoded stream stopped before its end.
    void expect_complete() const;

private:
    struct Stream;

    Encoding encoding_;
    std::unique_ptr<Stream> stream_;
    bool ended_ = false;
};

} // namespace nolvar
