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

void CookieJar::load_into(CURL *handle, Loaded &loaded) const
{
    // An empty file name switches the cookie engine on without reading any file; the handle's
    // cookies survive curl_easy_reset.
    curl_easy_setopt(handle, CURLOPT_COOKIEFILE, "");
    std::lock_guard<std::mutex> lock(mutex_);
    if (loaded.generation == generation_)
        return;
    // The handle may hold cookies of its previous transfers that the jar has dropped since.
    curl_easy_setopt(handle, CURLOPT_COOKIELIST, "ALL");
    loaded.keys.clear();
    for (const auto &[key, line] : lines_) {
        curl_easy_setopt(handle, CURLOPT_COOKIELIST, line.c_str());
        loaded.keys.insert(key);
    }
    loaded.generation = generation_;
}

void CookieJar::merge_from(CURL *handle, const Loaded &loaded)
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
    bool changed = false;
    for (const std::string &key : loaded.keys) {
        if (seen.find(key) == seen.end())
            changed = lines_.erase(key) > 0 || changed;
    }
    for (auto &[key, line] : seen) {
        auto found = lines_.find(key);
        if (found == lines_.end()) {
            lines_.emplace(key, std::move(line));
            changed = true;
        } else if (found->second != line) {
            found->second = std::move(line);
            changed = true;
        }
    }
    if (changed)
        ++generation_;
}

std::size_t CookieJar::size() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_.size();
}

} // namespace nolvar
