#pragma once

#include <curl/curl.h>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace nolvar {

// The cookies that the service set, shared by every request of one client.
// libcurl's own cookie sharing across threads is not reliable, so each
// transfer gets a copy loaded into its handle before it starts and hands its
// changes back when it ends. Cookies stay in libcurl's Netscape line format,
// so that libcurl keeps deciding which host and path a cookie belongs to.
// Plain strings rather than Qt's shared byte arrays: the lines move between
// threads, and deep copies keep that obviously free of races.
class CookieJar {
public:
    // What a transfer was given, so that cookies it saw deleted can be told apart
    // from cookies that other transfers added meanwhile.
    using Snapshot = std::set<std::string>;

    Snapshot load_into(CURL *handle) const;
    void merge_from(CURL *handle, const Snapshot &given);

    std::size_t size() const;

private:
    static std::string key_of(const std::string &line);

    mutable std::mutex mutex_;
    std::map<std::string, std::string> lines_; // key (domain, path, name) -> Netscape line
};

} // namespace nolvar
