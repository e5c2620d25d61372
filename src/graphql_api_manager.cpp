/*
 * Speaks to the service's GraphQL endpoints and downloads version files. A sign-in posts the
 * credentials and keeps the returned token under state_mutex_; each listing goes through
 * run_listing, which gets a token (signing in when none is held), posts through
 * _send_graphql_request (one retry with a fresh token on an auth-failure status) and decodes the
 * JSON into a ListingAnswer. The get_* methods then turn a refused call, a null field with errors,
 * a partial answer or a wrong item count into a failed Listing, never an empty one. Downloads open
 * a stream through http_, resuming with Range and If-Range when the request allows, and
 * checked_download turns an error status into a null stream. last_error_ and last_response_ keep
 * the most recent failure and decoded body for callers.
 */
#include "graphql_api_manager.h"

#include "helpers/http_download_stream.h"
#include "helpers/json_values.h"
#include "helpers/logger.h"
#include "helpers/text_order.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSaveFile>
#include <algorithm>
#include <chrono>
#include <set>
#include <vector>

namespace nolvar {

namespace {

using namespace std::chrono_literals;

// One limit for each GraphQL exchange; downloads get only a connect limit here, with their idle
// limit read from download_idle_timeout_seconds.
constexpr auto kGraphQLTimeout = 30s;
constexpr auto kDownloadConnectTimeout = 10s;

// Each path is appended to api_url_, whose trailing slashes were removed in the constructor, so
// exactly one slash joins them.
const QString kSignInPath = QStringLiteral("/ident/v1/public/graphql");
const QString kIdentityPath = QStringLiteral("/ident/v1/graphql");
const QString kAssetsPath = QStringLiteral("/assets/v1/graphql");

// The operation texts; their layout carries no meaning to the service.
const QString kSignInQuery = QStringLiteral(R"(
    mutation LoginUser($input: LoginUserInput!) {
        loginUser(input: $input) {
            idToken
        }
    }
)");

// itemCount is asked for so that get_all_projects can check the answer held every project.
const QString kProjectsQuery = QStringLiteral(R"(
    query ReadAllProjects($filter: ProjectFilterInput) {
        readAllProjects(filter: $filter) {
            items {
                projectId
                projectType
                groupId
                name
                description
                vendorId
                ideConfigId
                updateTimestamp
            }
            itemCount
        }
    }
)");

const QString kVendorsQuery = QStringLiteral(R"(
    query ReadSupportedVendorIdes {
        readTenant {
            vendors {
                name
                vendorId
                ides {
                    name
                    ideConfigId
                }
            }
        }
    }
)");

const QString kVersionsQuery = QStringLiteral(R"(
    query ReadProjectVersionsForProject($projectId: String!, $filter: ProjectVersionFilterInput) {
        readProjectVersionsForProject(projectId: $projectId, filter: $filter) {
            items {
                versionId
                versionNumber
                commitMessage
                projectFile {
                    fileName
                    fileExtension
                    fileSize
                }
                downloadUrl
                creationTimestamp
            }
        }
    }
)");

// Each item carries its own projectId, vendorId and ideConfigId, since this listing spans every
// project and is grouped per project afterwards.
const QString kVersionsAfterQuery = QStringLiteral(R"(
    query ReadProjectVersionsCreatedAfter($creationTimestamp: DateTime!) {
        readProjectVersionsCreatedAfter(creationTimestamp: $creationTimestamp) {
            items {
                projectId
                versionId
                versionNumber
                commitMessage
                vendorId
                ideConfigId
                projectFile {
                    fileName
                    fileExtension
                    fileSize
                }
                downloadUrl
                creationTimestamp
            }
        }
    }
)");

QString without_trailing_slashes(QString text)
{
    while (text.endsWith(u'/'))
        text.chop(1);
    return text;
}

// Every leading slash goes: "//f/1" becomes "f/1".
QString without_leading_slashes(QString text)
{
    qsizetype start = 0;
    while (start < text.size() && text.at(start) == u'/')
        ++start;
    return text.mid(start);
}

bool is_auth_failure(int status)
{
    return std::find(GraphQLManager::AUTH_FAILURE_CODES.begin(), GraphQLManager::AUTH_FAILURE_CODES.end(), status) !=
           GraphQLManager::AUTH_FAILURE_CODES.end();
}

// Walks the keys one level at a time through json_member, so a missing step is handed on to the
// next lookup rather than stopping the walk.
QJsonValue path_of(const QJsonValue &root, std::initializer_list<const char *> keys)
{
    QJsonValue value = root;
    for (const char *key : keys)
        value = json_member(value, QString::fromLatin1(key));
    return value;
}

QJsonArray items_of(const QJsonValue &data, const char *operation)
{
    return path_of(data, {operation, "items"}).toArray();
}

// An empty array or object counts as no errors, and so do null and absent; any other value, such
// as a string, counts as errors.
bool has_errors(const QJsonValue &errors)
{
    if (errors.isArray())
        return !errors.toArray().isEmpty();
    if (errors.isObject())
        return !errors.toObject().isEmpty();
    return !errors.isNull() && !errors.isUndefined();
}

ProjectData project_from_item(const QJsonValue &item)
{
    ProjectData project;
    project.id = json_text(json_member(item, QStringLiteral("projectId")));
    project.name = json_text(json_member(item, QStringLiteral("name")));
    project.ide = json_text(json_member(item, QStringLiteral("vendorId")));
    project.ide_version = json_text(json_member(item, QStringLiteral("ideConfigId")));
    project.updated_time = json_text(json_member(item, QStringLiteral("updateTimestamp")));
    return project;
}

// The project a version of the all-projects listing belongs to; it carries no name.
ProjectData project_from_version_item(const QJsonValue &item)
{
    ProjectData project;
    project.id = json_text(json_member(item, QStringLiteral("projectId")));
    project.ide = json_text(json_member(item, QStringLiteral("vendorId")));
    project.ide_version = json_text(json_member(item, QStringLiteral("ideConfigId")));
    project.updated_time = json_text(json_member(item, QStringLiteral("creationTimestamp")));
    return project;
}

ProjectVersion version_from_item(const QJsonValue &item)
{
    const QJsonValue file = json_member(item, QStringLiteral("projectFile"));
    ProjectVersion version;
    version.id = json_text(json_member(item, QStringLiteral("versionId")));
    version.version = json_text(json_member(item, QStringLiteral("versionNumber")));
    version.commitMessage = json_text(json_member(item, QStringLiteral("commitMessage")));
    version.file_name = json_text(json_member(file, QStringLiteral("fileName")));
    // The size goes through json_whole_number, unlike the other members, which are read as text.
    version.file_size = json_whole_number(json_member(file, QStringLiteral("fileSize")));
    version.download_url = json_text(json_member(item, QStringLiteral("downloadUrl")));
    version.updated_time = json_text(json_member(item, QStringLiteral("creationTimestamp")));
    version.file_extension = json_text(json_member(file, QStringLiteral("fileExtension")));
    return version;
}

// A service id with its display name, sorted by name for the filter lists.
struct NamedId {
    QString id;
    QString name;
};

// Stable, so entries whose names compare equal keep the order the service sent them in.
void sort_by_name(std::vector<NamedId> &pairs)
{
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const NamedId &a, const NamedId &b) { return code_point_less(a.name, b.name); });
}

QStringList names_of(const std::vector<NamedId> &pairs)
{
    QStringList names;
    for (const NamedId &pair : pairs)
        names << pair.name;
    return names;
}

QStringList ids_of(const std::vector<NamedId> &pairs)
{
    QStringList ids;
    for (const NamedId &pair : pairs)
        ids << pair.id;
    return ids;
}

// Whether any item of the operation's list has no text (or number) in `member`.
template <typename Answer> bool lacks_member(const char *operation, const Answer &answer, const char *member)
{
    // Unlike ListingAnswer::incomplete, this check holds whether or not the answer carries errors.
    for (const QJsonValue &item : items_of(answer.data, operation)) {
        if (json_text(json_member(item, QString::fromLatin1(member))).isEmpty())
            return true;
    }
    return false;
}

// Only the name lists are present, both empty; the id lists are left out.
QVariantMap empty_filter_options()
{
    return {{QStringLiteral("ides"), QStringList()}, {QStringLiteral("vendors"), QStringList()}};
}

} // namespace

// What a listing call brought back, before the operation reads its data.
struct GraphQLManager::ListingAnswer {
    // An answer counts as refused until run_listing has a decoded body from a status below 400.
    bool refused = true;
    bool skipped = false; // a required argument was missing: nothing asked, nothing refused
    QString error;
    QJsonValue body;
    QJsonValue data;

    // Data that is absent, null or not an object counts as empty.
    bool data_is_empty() const { return !data.isObject() || data.toObject().isEmpty(); }
    // The service's resolver failed: the operation's field is null (or absent) and errors say
    // why. That is a failed listing, never an empty one.
    bool field_failed(const char *operation) const
    {
        // A null field with no errors beside it is not a failure here.
        const QJsonValue field = json_member(data, QString::fromLatin1(operation));
        return (field.isNull() || field.isUndefined()) && has_errors(json_member(body, QStringLiteral("errors")));
    }
    bool without_result(const char *operation) const { return data_is_empty() || field_failed(operation); }
    bool carries_errors() const { return has_errors(json_member(body, QStringLiteral("errors"))); }
    // With errors beside it, an answer whose list is missing, or one of whose items lacks an id the
    // cycle goes by, is a partial answer: the resolver failed part-way, so the listing failed.
    // `ids` are the members every item must carry.
    bool incomplete(const char *operation, std::initializer_list<const char *> ids) const
    {
        // Without errors, a short or odd list is taken as the whole answer.
        if (!carries_errors())
            return false;
        const QJsonValue items = path_of(data, {operation, "items"});
        if (!items.isArray())
            return true;
        for (const QJsonValue &item : items.toArray()) {
            if (!item.isObject())
                return true;
            for (const char *id : ids) {
                if (json_text(json_member(item, QString::fromLatin1(id))).isEmpty())
                    return true;
            }
        }
        return false;
    }
};

// Delegates with default HTTP options.
GraphQLManager::GraphQLManager(const QString &username, const QString &password, const QString &access_token,
                               const QString &api_url, LoggingManager *logger)
    : GraphQLManager(username, password, access_token, api_url, logger, HttpClientOptions{})
{
}

GraphQLManager::GraphQLManager(const QString &username, const QString &password, const QString &access_token,
                               const QString &api_url, LoggingManager *logger, const HttpClientOptions &http_options)
    : username_(username), password_(password), api_url_(without_trailing_slashes(api_url)), logger_(logger),
      http_(http_options), access_token_(access_token)
{
    // Installs the logging wrapper for refusals even when no caller has given hooks yet.
    set_service_wait_hooks({});
    // Constructing a client costs one sign-in exchange, so that the first
    // listing does not pay for it.
    if (access_token_.isEmpty())
        authenticate();
}

GraphQLManager::~GraphQLManager() = default;

void GraphQLManager::set_service_wait_hooks(ServiceWaitHooks hooks)
{
    // The caller's hook, if any, runs after the warning, with the same status and time.
    if (logger_)
        hooks.refused = [logger = logger_, also = std::move(hooks.refused)](int status, const QDateTime &until_utc) {
            logger->warning(QStringLiteral("The cloud answered %s; its requests wait until %s"), status,
                            until_utc.toString(Qt::ISODateWithMs));
            if (also)
                also(status, until_utc);
        };
    http_.set_service_wait_hooks(std::move(hooks));
}

QString GraphQLManager::access_token() const
{
    std::lock_guard<std::mutex> lock(state_mutex_);
    return access_token_;
}

QString GraphQLManager::last_error() const
{
    std::lock_guard<std::mutex> lock(state_mutex_);
    return last_error_;
}

std::optional<QJsonValue> GraphQLManager::last_response() const
{
    std::lock_guard<std::mutex> lock(state_mutex_);
    return last_response_;
}

void GraphQLManager::set_token(const QString &token)
{
    std::lock_guard<std::mutex> lock(state_mutex_);
    access_token_ = token;
}

// Unlike sign_in_locked's missing-token case, this helper both stores and logs the message.
void GraphQLManager::record_error(const QString &message)
{
    {
        std::lock_guard<std::mutex> lock(state_mutex_);
        last_error_ = message;
    }
    if (logger_)
        logger_->error(message);
}

// True only when the sign-in returned a non-empty token.
bool GraphQLManager::authenticate()
{
    std::lock_guard<std::mutex> signing(sign_in_mutex_);
    return !sign_in_locked().isEmpty();
}

// The held token is checked inside sign_in_mutex_, so threads that all found the token cleared
// sign in once: a thread that waited on the lock reuses the token the first one received.
QString GraphQLManager::get_access_token()
{
    std::lock_guard<std::mutex> signing(sign_in_mutex_);
    const QString held = access_token();
    if (!held.isEmpty())
        return held;
    return sign_in_locked();
}

// Signs in; the caller holds sign_in_mutex_. Returns the token received, empty
// when signing in failed or was skipped.
QString GraphQLManager::sign_in_locked()
{
    // A skipped sign-in leaves the held token and last_error_ as they were.
    if (username_.isEmpty() || password_.isEmpty() || api_url_.isEmpty()) {
        if (logger_)
            logger_->warning(QStringLiteral("GraphQL authentication skipped due to missing credentials or api_url"));
        return {};
    }
    if (logger_)
        logger_->info(QStringLiteral("Authenticating against NOLVAR GraphQL"));

    // The password travels in this body only, and no body is ever logged.
    const QJsonObject input{{QStringLiteral("username"), username_}, {QStringLiteral("password"), password_}};
    const QJsonObject variables{{QStringLiteral("input"), input}};
    const QJsonObject request{{QStringLiteral("query"), kSignInQuery}, {QStringLiteral("variables"), variables}};
    HttpResponse response;
    try {
        // The body holds the password: it goes to the service's own origin or nowhere.
        response = http_.post_json_within_origin(
            api_url_ + kSignInPath, QJsonDocument(request).toJson(QJsonDocument::Compact), kGraphQLTimeout);
    } catch (const NetworkError &error) {
        // A failed exchange clears the token, so the next call signs in again.
        set_token({});
        record_error(QStringLiteral("Authentication request failed: ") + error.message());
        return {};
    }
    // A refusal of the sign-in, such as wrong credentials, also clears the token.
    if (response.status >= 400) {
        set_token({});
        record_error(QStringLiteral("Authentication failed with status ") + QString::number(response.status));
        return {};
    }

    // A body that is not JSON throws NetworkError out of this method, as it is not caught here.
    const QJsonValue body = decode_answer(response);
    const QString token = json_text(path_of(body, {"data", "loginUser", "idToken"}));
    // An empty token is stored as well, so a sign-in that gave no token also leaves none held.
    set_token(token);
    if (token.isEmpty()) {
        const QJsonValue errors = json_member(body, QStringLiteral("errors"));
        const QString message =
            has_errors(errors) ? json_compact(errors) : QStringLiteral("Authentication response missing token");
        {
            std::lock_guard<std::mutex> lock(state_mutex_);
            last_error_ = message;
        }
        if (logger_)
            logger_->error(QStringLiteral("GraphQL authentication did not return a token: %s"), message);
    } else if (logger_) {
        logger_->info(QStringLiteral("GraphQL authentication succeeded"));
    }
    return token;
}

// Every decoded answer, sign-in or listing, replaces last_response_.
QJsonValue GraphQLManager::decode_answer(const HttpResponse &response)
{
    QJsonParseError parse_error{};
    const QJsonDocument document = QJsonDocument::fromJson(response.body, &parse_error);
    if (parse_error.error != QJsonParseError::NoError)
        throw NetworkError(QStringLiteral("The service answered with status %1 and a body that is not JSON: %2")
                               .arg(response.status)
                               .arg(parse_error.errorString()));
    // A top-level array is kept as an array; anything else is read as an object.
    const QJsonValue body = document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object());
    std::lock_guard<std::mutex> lock(state_mutex_);
    last_response_ = body;
    return body;
}

HttpResponse GraphQLManager::_send_graphql_request(const QString &endpoint, const QString &query, const QString &token,
                                                   const QJsonObject &variables)
{
    const QJsonObject request{{QStringLiteral("query"), query}, {QStringLiteral("variables"), variables}};
    const QByteArray body = QJsonDocument(request).toJson(QJsonDocument::Compact);
    const QString url = api_url_ + endpoint;

    // An answer from another origin is not the service's: the listing it holds is not trusted, and
    // the sign-in cookie goes nowhere else.
    HttpResponse response = http_.post_json_within_origin(url, body, token, kGraphQLTimeout);
    // Any other status, including other errors, goes back to the caller untouched.
    if (!is_auth_failure(response.status))
        return response;

    if (logger_)
        logger_->warning(QStringLiteral("GraphQL request received auth failure status %s, retrying with fresh token"),
                         response.status);
    // Clearing the token forces get_access_token to sign in, unless another thread has stored a
    // new one in the meantime.
    set_token({});
    const QString fresh = get_access_token();
    // When no fresh token comes, the original auth-failure answer is returned so the caller
    // reports its status.
    if (fresh.isEmpty())
        return response;
    return http_.post_json_within_origin(url, body, fresh, kGraphQLTimeout);
}

// has_argument is checked only after a token is in hand, so even a listing that will be skipped
// may cost a sign-in.
GraphQLManager::ListingAnswer GraphQLManager::run_listing(const QString &endpoint, const QString &query,
                                                          const QJsonObject &variables, const QString &status_message,
                                                          bool has_argument)
{
    ListingAnswer answer;
    const QString token = get_access_token();
    // A skipped sign-in records nothing, hence the fallback text.
    if (token.isEmpty() || api_url_.isEmpty()) {
        // Nothing could be asked; the reason is what the sign-in recorded.
        const QString reason = last_error();
        answer.error = reason.isEmpty() ? QStringLiteral("Not signed in: missing credentials or api_url") : reason;
        return answer;
    }
    if (!has_argument) {
        answer.skipped = true;
        return answer;
    }

    // Only these three errors are turned into a refused answer; a body that is not JSON still
    // throws NetworkError out of decode_answer.
    HttpResponse response;
    try {
        response = _send_graphql_request(endpoint, query, token, variables);
    } catch (const AnswerTooLargeError &error) {
        // Read no further and keep nothing of it: the listing failed, the cycle holds its checkpoint.
        answer.error = error.message();
        record_error(answer.error);
        return answer;
    } catch (const ForeignRedirectError &error) {
        answer.error = error.message();
        record_error(answer.error);
        return answer;
    } catch (const ServiceBusyError &error) {
        // The service, not the listing, is the matter: the cycle holds its checkpoint and asks later.
        answer.error = error.message();
        record_error(answer.error);
        return answer;
    }
    // The message is the caller's prefix with the status: "Project fetch failed with status 500".
    if (response.status >= 400) {
        answer.error = status_message + QString::number(response.status);
        record_error(answer.error);
        return answer;
    }
    // From here the answer is not refused; each get_* method still decides whether its data makes
    // a usable listing.
    answer.refused = false;
    answer.body = decode_answer(response);
    answer.data = json_member(answer.body, QStringLiteral("data"));
    return answer;
}

// The service's errors, in compact JSON, take precedence over the default text; the chosen text is
// stored, logged with the template, and returned for the failure.
QString GraphQLManager::report_empty_data(const ListingAnswer &answer, const QString &default_message,
                                          const QString &log_template)
{
    const QJsonValue errors = json_member(answer.body, QStringLiteral("errors"));
    const QString message = has_errors(errors) ? json_compact(errors) : default_message;
    {
        std::lock_guard<std::mutex> lock(state_mutex_);
        last_error_ = message;
    }
    if (logger_)
        logger_->error(log_template, message);
    return message;
}

Listing<ProjectData> GraphQLManager::get_all_projects(const std::optional<QString> &updated_timestamp)
{
    QJsonObject variables;
    // "gt" asks only for projects updated strictly after the checkpoint.
    if (updated_timestamp)
        variables.insert(
            QStringLiteral("filter"),
            QJsonObject{{QStringLiteral("updateTimestamp"), QJsonObject{{QStringLiteral("gt"), *updated_timestamp}}}});
    const ListingAnswer answer =
        run_listing(kAssetsPath, kProjectsQuery, variables, QStringLiteral("Project fetch failed with status "), true);
    // A refused call carries the error that run_listing recorded.
    if (answer.refused)
        return Listing<ProjectData>::failure(answer.error);
    if (answer.without_result("readAllProjects"))
        return Listing<ProjectData>::failure(
            report_empty_data(answer, QStringLiteral("Project response returned empty data"),
                              QStringLiteral("GraphQL project query returned no data: %s")));
    // A project without an id cannot be asked for its versions, yet its update time would move
    // the checkpoint past them: the listing fails instead of skipping it.
    if (answer.incomplete("readAllProjects", {"projectId"}) || lacks_member("readAllProjects", answer, "projectId"))
        return Listing<ProjectData>::failure(
            report_empty_data(answer, QStringLiteral("Project response holds a project without projectId"),
                              QStringLiteral("GraphQL project query returned an incomplete answer: %s")));

    // The only listing that asks for its count: a count that disagrees with the items means the
    // answer lost some of them, and a checkpoint moved past them would never list them again.
    const QJsonValue item_count = path_of(answer.data, {"readAllProjects", "itemCount"});
    // Example: itemCount 50 with 48 items returned fails the listing; an absent or null count
    // skips the check.
    const qsizetype returned = items_of(answer.data, "readAllProjects").size();
    if (!item_count.isNull() && !item_count.isUndefined() && json_whole_number(item_count) != returned) {
        const QString message = QStringLiteral("Project listing incomplete: itemCount=%1 but %2 projects returned")
                                    .arg(json_text(item_count))
                                    .arg(returned);
        record_error(message);
        return Listing<ProjectData>::failure(message);
    }

    Listing<ProjectData> listing;
    // Items reach the listing in the service's order.
    for (const QJsonValue &item : items_of(answer.data, "readAllProjects"))
        listing.items.append(project_from_item(item));
    if (logger_)
        logger_->info(QStringLiteral("Fetched %s projects from NOLVAR"), listing.items.size());
    return listing;
}

Listing<ProjectVersion> GraphQLManager::get_all_versions(const QString &project_id,
                                                         const std::optional<QString> &updated_timestamp)
{
    // The project id is always sent; the creation-time filter only with a checkpoint.
    QJsonObject variables{{QStringLiteral("projectId"), project_id}};
    if (updated_timestamp)
        variables.insert(QStringLiteral("filter"),
                         QJsonObject{{QStringLiteral("creationTimestamp"),
                                      QJsonObject{{QStringLiteral("gt"), *updated_timestamp}}}});
    const ListingAnswer answer =
        run_listing(kAssetsPath, kVersionsQuery, variables, QStringLiteral("Project version fetch failed with status "),
                    !project_id.isEmpty());
    if (answer.skipped)
        return {};
    if (answer.refused)
        return Listing<ProjectVersion>::failure(answer.error);
    if (answer.without_result("readProjectVersionsForProject"))
        return Listing<ProjectVersion>::failure(
            report_empty_data(answer, QStringLiteral("Project version response returned empty data"),
                              QStringLiteral("GraphQL project versions query returned no data: %s")));
    // Only versionId is required, and only when errors come with the answer; no projectId is asked
    // of this listing.
    if (answer.incomplete("readProjectVersionsForProject", {"versionId"}))
        return Listing<ProjectVersion>::failure(
            report_empty_data(answer, QStringLiteral("Project version response is incomplete"),
                              QStringLiteral("GraphQL project versions query returned an incomplete answer: %s")));

    Listing<ProjectVersion> listing;
    for (const QJsonValue &item : items_of(answer.data, "readProjectVersionsForProject"))
        listing.items.append(version_from_item(item));
    if (logger_)
        logger_->info(QStringLiteral("Fetched %s versions for project %s"), listing.items.size(), project_id);
    return listing;
}

// An empty timestamp skips the call, like an empty project id above.
Listing<ProjectVersionsBatch> GraphQLManager::get_all_versions_after(const QString &creation_timestamp)
{
    const QJsonObject variables{{QStringLiteral("creationTimestamp"), creation_timestamp}};
    const ListingAnswer answer =
        run_listing(kAssetsPath, kVersionsAfterQuery, variables,
                    QStringLiteral("Project versions-after fetch failed with status "), !creation_timestamp.isEmpty());
    if (answer.skipped)
        return {};
    if (answer.refused)
        return Listing<ProjectVersionsBatch>::failure(answer.error);
    if (answer.without_result("readProjectVersionsCreatedAfter"))
        return Listing<ProjectVersionsBatch>::failure(
            report_empty_data(answer, QStringLiteral("Project versions-after response returned empty data"),
                              QStringLiteral("GraphQL versions-after query returned no data: %s")));
    // projectId is required of every item even without errors, since it is what groups the
    // versions.
    if (answer.incomplete("readProjectVersionsCreatedAfter", {"projectId", "versionId"}) ||
        lacks_member("readProjectVersionsCreatedAfter", answer, "projectId"))
        return Listing<ProjectVersionsBatch>::failure(report_empty_data(
            answer, QStringLiteral("Project versions-after response holds a version without projectId"),
            QStringLiteral("GraphQL versions-after query returned an incomplete answer: %s")));

    // One batch per project, in the order the projects first appear.
    Listing<ProjectVersionsBatch> listing;
    // Maps a project id to its batch's index in listing.items. Example: items for P1, P2, P1 give
    // two batches, P1 with its two versions in the order sent and P2 with one; each batch's
    // project data comes from its first item.
    QHash<QString, qsizetype> batch_of_project;
    for (const QJsonValue &item : items_of(answer.data, "readProjectVersionsCreatedAfter")) {
        const QString project_id = json_text(json_member(item, QStringLiteral("projectId")));
        auto found = batch_of_project.constFind(project_id);
        if (found == batch_of_project.constEnd()) {
            found = batch_of_project.insert(project_id, listing.items.size());
            listing.items.append(ProjectVersionsBatch{project_from_version_item(item), {}});
        }
        listing.items[*found].versions.append(version_from_item(item));
    }
    return listing;
}

// A refused or failed call yields the empty options instead of a failure, so callers see no
// vendors or IDEs.
QVariantMap GraphQLManager::get_vendors_filters_list()
{
    const ListingAnswer answer =
        run_listing(kIdentityPath, kVendorsQuery, QJsonObject(),
                    QStringLiteral("Supported filter options fetch failed with status "), true);
    if (answer.refused)
        return empty_filter_options();
    // Only a failed readTenant field counts here; data that is empty without errors goes on and
    // yields empty lists.
    if (answer.field_failed("readTenant")) {
        report_empty_data(answer, QStringLiteral("Supported filter options response returned empty data"),
                          QStringLiteral("GraphQL supported filter options query returned no data: %s"));
        return empty_filter_options();
    }

    std::vector<NamedId> vendors;
    std::vector<NamedId> ides;
    std::set<QString> vendor_ids;
    std::set<QString> ide_ids;
    // The first occurrence of an id wins, also over a later one with another name.
    for (const QJsonValue &vendor : path_of(answer.data, {"readTenant", "vendors"}).toArray()) {
        // Ids and names are trimmed before the checks, so " v1 " and "v1" count as the same id.
        const QString vendor_id = json_text(json_member(vendor, QStringLiteral("vendorId"))).trimmed();
        const QString vendor_name = json_text(json_member(vendor, QStringLiteral("name"))).trimmed();
        // An item with an empty id is skipped; its name is dropped with it.
        if (!vendor_id.isEmpty() && vendor_ids.insert(vendor_id).second)
            vendors.push_back({vendor_id, vendor_name});
        for (const QJsonValue &ide : json_member(vendor, QStringLiteral("ides")).toArray()) {
            const QString ide_id = json_text(json_member(ide, QStringLiteral("ideConfigId"))).trimmed();
            const QString ide_name = json_text(json_member(ide, QStringLiteral("name"))).trimmed();
            if (!ide_id.isEmpty() && ide_ids.insert(ide_id).second)
                ides.push_back({ide_id, ide_name});
        }
    }
    sort_by_name(vendors);
    sort_by_name(ides);
    // Each names list and its ids list come from the same sorted vector, so entry i of one belongs
    // to entry i of the other.
    return {{QStringLiteral("ides"), names_of(ides)},
            {QStringLiteral("vendors"), names_of(vendors)},
            {QStringLiteral("vendor_ids"), ids_of(vendors)},
            {QStringLiteral("ide_config_ids"), ids_of(ides)}};
}

QString GraphQLManager::download_address(const APIRequestData &api_data) const
{
    const QString url = api_data.url;
    if (url.startsWith(QStringLiteral("http://"), Qt::CaseInsensitive) ||
        url.startsWith(QStringLiteral("https://"), Qt::CaseInsensitive))
        return url;
    return without_trailing_slashes(api_data.host) + u'/' + without_leading_slashes(url);
}

std::unique_ptr<ByteChunkStream> GraphQLManager::download_stream(const APIRequestData &api_data)
{
    return open_download(api_data, {});
}

std::unique_ptr<ByteChunkStream> GraphQLManager::download_stream_for(const DownloadRequest &request)
{
    // Range counts the bytes as sent: only a body sent as stored continues a part file.
    const QList<QByteArray> identity{QByteArrayLiteral("Accept-Encoding: identity")};
    // Resuming needs both a positive offset and a validator; otherwise the whole file is asked
    // for, still without compression.
    if (!request.resume || request.resume->offset <= 0 || request.resume->validator.isEmpty())
        return open_download(request.api_data, identity, request.on_refused);
    // Example: offset 1000 sends "Range: bytes=1000-"; If-Range lets the server send the whole
    // file instead when the validator no longer matches.
    const QList<QByteArray> ranged =
        identity +
        QList<QByteArray>{QByteArrayLiteral("Range: bytes=") + QByteArray::number(request.resume->offset) + '-',
                          QByteArrayLiteral("If-Range: ") + request.resume->validator.toLatin1()};
    const std::chrono::seconds idle_timeout(download_idle_timeout_seconds());
    std::unique_ptr<HttpDownloadStream> stream =
        http_.open_stream(download_address(request.api_data), request.api_data.token, kDownloadConnectTimeout,
                          idle_timeout, ranged, request.api_data.rate_budget);
    // 416: the part is longer than the server's file (it changed without a new validator); the
    // whole file is asked for instead.
    if (stream->status() == 416) {
        // The ranged stream is dropped before the whole file is opened, so it is not left open
        // beside the new request.
        stream.reset();
        return open_download(request.api_data, identity, request.on_refused);
    }
    return checked_download(std::move(stream), request.on_refused);
}

// Plain downloads pass no headers; resumed ones pass the identity header through here as well.
std::unique_ptr<ByteChunkStream> GraphQLManager::open_download(const APIRequestData &api_data,
                                                               const QList<QByteArray> &headers,
                                                               const RefusalNote &on_refused)
{
    const std::chrono::seconds idle_timeout(download_idle_timeout_seconds());
    return checked_download(http_.open_stream(download_address(api_data), api_data.token, kDownloadConnectTimeout,
                                              idle_timeout, headers, api_data.rate_budget),
                            on_refused);
}

// An error status is logged and reported through on_refused, if given, and the stream is dropped
// by returning null.
std::unique_ptr<ByteChunkStream> GraphQLManager::checked_download(std::unique_ptr<HttpDownloadStream> stream,
                                                                  const RefusalNote &on_refused)
{
    if (stream->status() >= 400) {
        if (logger_)
            logger_->error(QStringLiteral("File download failed with status %s"), stream->status());
        if (on_refused)
            on_refused(stream->status());
        return nullptr;
    }
    return stream;
}

// The whole body is gathered in memory; a refused download yields nothing rather than an empty
// array.
std::optional<QByteArray> GraphQLManager::download_content(const APIRequestData &api_data)
{
    std::unique_ptr<ByteChunkStream> stream = download_stream(api_data);
    if (!stream)
        return std::nullopt;
    QByteArray content;
    while (std::optional<QByteArray> chunk = stream->next())
        content.append(*chunk);
    return content;
}

// Returns false only when the download was refused; folder and write failures throw StorageError.
bool GraphQLManager::download_file(const APIRequestData &api_data, const QString &download_path)
{
    std::unique_ptr<ByteChunkStream> stream = download_stream(api_data);
    if (!stream)
        return false;
    const QFileInfo target(download_path);
    // Creates every missing folder above the target.
    if (!QDir().mkpath(target.absolutePath()))
        throw StorageError(QStringLiteral("Could not create the folder ") + target.absolutePath());
    // Written under a temporary name and renamed at the end, so that a failed
    // download never leaves a half file under the final name, and chunk by
    // chunk, so that a large file never sits in memory whole.
    QSaveFile file(download_path);
    if (!file.open(QIODevice::WriteOnly))
        throw StorageError(QStringLiteral("Could not write %1: %2").arg(download_path, file.errorString()));
    while (std::optional<QByteArray> chunk = stream->next()) {
        // A short write stops the download, and the temporary file is never committed.
        if (file.write(*chunk) != chunk->size())
            throw StorageError(QStringLiteral("Could not write %1: %2").arg(download_path, file.errorString()));
    }
    // Only commit puts the file under download_path; an exception before it leaves nothing under
    // that name.
    if (!file.commit())
        throw StorageError(QStringLiteral("Could not write %1: %2").arg(download_path, file.errorString()));
    if (logger_)
        logger_->info(QStringLiteral("Downloaded file to %s"), download_path);
    return true;
}

} // namespace nolvar
