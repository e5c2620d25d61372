#include "helpers/cookie_jar.h"

#include "helpers/curl_handles.h"

#include <vector>

namespace nolvar {

std::string CookieJar::key_of(const std::string &line)
{
    // Netscape format: domain, include-subdomains, path, secure, expiry, name, value.
    std::vector<std::string> fields;
    std::size_t start = 0;
    while (fields.size() < 6) {
        const std::size_t tab = line.find('\t', start);
        if (tab == std::string::npos)
            return line;
        fields.push_back(line.substr(start, tab - start));
        start = tab + 1;
    }
    return fields[0] + '\t' + fields[2] + '\t' + fields[5];
}

CookieJar::Snapshot CookieJar::load_into(CURL *handle) const
{
    // An empty file name switches the cookie engine on without reading any file.
    curl_easy_setopt(handle, CURLOPT_COOKIEFILE, "");
    // A reused handle still holds the cookies of its previous transfer.
    curl_easy_setopt(handle, CURLOPT_COOKIELIST, "ALL");
    Snapshot given;
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto &[key, line] : lines_) {
        curl_easy_setopt(handle, CURLOPT_COOKIELIST, line.c_str());
        given.insert(key);
    }
    return given;
}

void CookieJar::merge_from(CURL *handle, const Snapshot &given)
{
    curl_slist *raw = nullptr;
    if (curl_easy_getinfo(handle, CURLINFO_COOKIELIST, &raw) != CURLE_OK)
        return;
    CurlSlistPtr list(raw);
    std::map<std::string, std::string> seen;
    for (curl_slist *item = list.get(); item != nullptr; item = item->next) {
        std::string line(item->data);
        seen.emplace(key_of(line), std::move(line));
    }
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::string &key : given) {
        if (seen.find(key) == seen.end())
            lines_.erase(key);
    }
    for (auto &[key, line] : seen)
        lines_[key] = std::move(line);
}

std::size_t CookieJar::size() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_.size();
}

} // namespace nolvar
