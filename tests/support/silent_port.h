#pragma once

namespace nolvar::test {

// A loopback port that takes connections (the kernel completes them) and never answers.
class SilentPort {
public:
    SilentPort();
    ~SilentPort();
    SilentPort(const SilentPort &) = delete;
    SilentPort &operator=(const SilentPort &) = delete;

    // 0 when no port could be opened.
    int port() const { return port_; }

private:
    int socket_ = -1;
    int port_ = 0;
};

} // namespace nolvar::test
