#include "helpers/cookie_jar.h"

#include "helpers/curl_handles.h"

#include <QList>

namespace nolvar {

QByteArray CookieJar::key_of(const QByteArray &line)
{
    // Netscape format: domain, include-subdomains, path, secure, expiry, name, value.
    const QList<QByteArray> fields = line.split('\t');
    if (fields.size() < 7)
        return line;
    return fields.at(0) + '\t' + fields.at(2) + '\t' + fields.at(5);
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
        curl_easy_setopt(handle, CURLOPT_COOKIELIST, line.constData());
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
    std::map<QByteArray, QByteArray> seen;
    for (curl_slist *item = list.get(); item != nullptr; item = item->next) {
        const QByteArray line(item->data);
        seen.emplace(key_of(line), line);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    for (const QByteArray &key : given) {
        if (seen.find(key) == seen.end())
            lines_.erase(key);
    }
    for (auto &[key, line] : seen)
        lines_[key] = line;
}

std::size_t CookieJar::size() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_.size();
}

} // namespace nolvar
