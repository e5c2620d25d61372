#pragma once

#include <cstdint>
#include <curl/curl.h>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace nolvar {

// The cookies that the service set, shared by every request of one client.
// libcurl's own cookie sharing across threads is not reliable, so each
// handle is given a copy and hands back the changes its transfers saw.
// Cookies stay in libcurl's Netscape line format, so that libcurl keeps
// deciding which host and path a cookie belongs to. Plain strings rather than
// Qt's shared byte arrays: the lines move between threads, and deep copies
// keep that obviously free of races.
//
// A handle keeps its cookies from one transfer to the next, so the jar is
// loaded into it again only after the jar changed, and read back only from a
// transfer whose answer set a cookie: most requests (every download) do neither.
class CookieJar {
public:
    // What a handle was given: the cookies' keys, so that cookies it saw deleted can
    // be told apart from cookies that other transfers added meanwhile, and the jar's
    // generation then.
    struct Loaded {
        std::set<std::string> keys;
        std::uint64_t generation = 0; // 0: nothing loaded yet
    };

    // Loads the jar into the handle unless the handle holds this generation of it already.
    void load_into(CURL *handle, Loaded &loaded) const;
    // Takes the handle's cookies after a transfer whose answer set one.
    void merge_from(CURL *handle, const Loaded &loaded);

    std::size_t size() const;

private:
    static std::string key_of(const std::string &line);

    mutable std::mutex mutex_;
    std::map<std::string, std::string> lines_; // key (domain, path, name) -> Netscape line
    std::uint64_t generation_ = 1;             // counts the changes of lines_
};

} // namespace nolvar
