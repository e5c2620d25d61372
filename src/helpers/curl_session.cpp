/*
 * Holds what every request of one client shares and lends out transfers from a pool. lease() takes
 * an idle transfer under pool_mutex_ or makes a new one, then wraps it in a Lease that holds the
 * session by shared_ptr. The Lease destructor hands the transfer to give_back. The share's lock
 * callbacks give each kind of shared data its own mutex.
 */
#include "helpers/curl_session.h"

#include "helpers/curl_transfer.h"
#include "helpers/sync_errors.h"

namespace nolvar {

namespace {

// Enough for the sync thread, eight download workers and the filter refresh;
// more idle transfers would only hold connections nobody reuses.
constexpr std::size_t kMaxIdleTransfers = 12;

} // namespace

void CurlSession::initialise_library()
{
    // The static local runs curl_global_init once per process, and a failed result is rethrown on
    // every later call.
    static const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (result != CURLE_OK)
        throw NetworkError(QStringLiteral("HTTP library could not be initialised: ") +
                           QString::fromUtf8(curl_easy_strerror(result)));
}

CurlSession::CurlSession(std::shared_ptr<const CurlNetworkSetup> network) : network_(std::move(network))
{
    initialise_library();
    share_.reset(curl_share_init());
    if (!share_)
        throw NetworkError(QStringLiteral("HTTP client could not be created"));
    curl_share_setopt(share_.get(), CURLSHOPT_LOCKFUNC, &CurlSession::lock_data);
    curl_share_setopt(share_.get(), CURLSHOPT_UNLOCKFUNC, &CurlSession::unlock_data);
    // libcurl hands this pointer back to lock_data and unlock_data, so the session must outlive
    // every handle that uses the share.
    curl_share_setopt(share_.get(), CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

CurlSession::~CurlSession()
{
    // Emptying the pool here lets idle transfers finish, merging their cookies into cookies_,
    // while the jar and the share still exist.
    idle_.clear();
}

void CurlSession::lock_data(CURL *, curl_lock_data data, curl_lock_access, void *session)
{
    // Every access kind takes the same exclusive mutex for its data kind.
    static_cast<CurlSession *>(session)->share_locks_.at(static_cast<std::size_t>(data)).lock();
}

void CurlSession::unlock_data(CURL *, curl_lock_data data, void *session)
{
    static_cast<CurlSession *>(session)->share_locks_.at(static_cast<std::size_t>(data)).unlock();
}

CurlSession::Lease CurlSession::lease()
{
    std::unique_ptr<CurlTransfer> transfer;
    {
        std::lock_guard<std::mutex> lock(pool_mutex_);
        if (!idle_.empty()) {
            transfer = std::move(idle_.back());
            idle_.pop_back();
        }
    }
    // The new transfer is made outside the mutex, so creating it does not hold up other leases.
    if (!transfer)
        transfer = std::make_unique<CurlTransfer>(*this);
    // shared_from_this needs the session to be owned by a shared_ptr.
    return Lease(shared_from_this(), std::move(transfer));
}

void CurlSession::give_back(std::unique_ptr<CurlTransfer> transfer)
{
    // finish detaches the handle and merges its cookies. Once twelve transfers are idle, a further
    // one is destroyed instead of kept.
    transfer->finish();
    std::lock_guard<std::mutex> lock(pool_mutex_);
    if (idle_.size() < kMaxIdleTransfers)
        idle_.push_back(std::move(transfer));
}

CurlSession::Lease::Lease(std::shared_ptr<CurlSession> session, std::unique_ptr<CurlTransfer> transfer)
    : session_(std::move(session)), transfer_(std::move(transfer))
{
}

CurlSession::Lease::Lease(Lease &&other) noexcept
    : session_(std::move(other.session_)), transfer_(std::move(other.transfer_))
{
}

CurlSession::Lease::~Lease()
{
    // A moved-from Lease holds no transfer and gives nothing back.
    if (transfer_)
        session_->give_back(std::move(transfer_));
}

} // namespace nolvar
