#pragma once

#include "helpers/cookie_jar.h"
#include "helpers/curl_handles.h"
#include "helpers/curl_network_setup.h"

#include <QByteArray>
#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace nolvar {

class CurlTransfer;

// What every request of one HTTP client shares: resolved addresses and TLS
// sessions (through a libcurl share), the cookie jar, and a pool of idle
// transfers whose handles keep their connections open. libcurl forbids using
// one handle on two threads at once and sharing the connection cache across
// threads is unsafe, so each request leases a transfer of its own and hands it
// back afterwards with its connection still open for the next request.
class CurlSession : public std::enable_shared_from_this<CurlSession> {
public:
    // Keeps one transfer for the length of a request or a download and gives
    // it back to the pool (connection included) when it goes out of scope.
    class Lease {
    public:
        Lease(std::shared_ptr<CurlSession> session, std::unique_ptr<CurlTransfer> transfer);
        Lease(Lease &&other) noexcept;
        Lease &operator=(Lease &&other) = delete;
        Lease(const Lease &) = delete;
        Lease &operator=(const Lease &) = delete;
        ~Lease();

        CurlTransfer &transfer() const { return *transfer_; }

    private:
        std::shared_ptr<CurlSession> session_;
        std::unique_ptr<CurlTransfer> transfer_;
    };

    // `network`: the proxy and the certificates every transfer uses (see CurlNetworkSetup).
    explicit CurlSession(std::shared_ptr<const CurlNetworkSetup> network);
    ~CurlSession();
    CurlSession(const CurlSession &) = delete;
    CurlSession &operator=(const CurlSession &) = delete;

    // libcurl's process-wide set-up; done once, before any transfer.
    static void initialise_library();

    Lease lease();

    CURLSH *share() const { return share_.get(); }
    // Transfers end at their next look (within a second) once this is set; it stays set.
    void stop_transfers() { stopping_.store(true); }
    bool stopping() const { return stopping_.load(); }
    CookieJar &cookies() { return cookies_; }
    // Puts this client's proxy and trusted certificates on an easy handle: every handle that
    // talks to the service goes through here, whichever thread or multi handle drives it.
    void apply_network_options(CURL *easy) const { network_->apply(easy); }
    // A failed transfer's text, naming the proxy when the proxy is what failed.
    QString failure_text(CURL *easy, CURLcode code, const QString &text) const
    {
        return network_->failure_text(easy, code, text);
    }

private:
    void give_back(std::unique_ptr<CurlTransfer> transfer);
    static void lock_data(CURL *, curl_lock_data data, curl_lock_access, void *session);
    static void unlock_data(CURL *, curl_lock_data data, void *session);

    // Declared before the pool: idle transfers must go before the share they use.
    std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks_;
    CurlSharePtr share_;
    CookieJar cookies_;
    std::shared_ptr<const CurlNetworkSetup> network_;
    std::atomic<bool> stopping_{false};
    std::mutex pool_mutex_;
    std::vector<std::unique_ptr<CurlTransfer>> idle_;
};

} // namespace nolvar
