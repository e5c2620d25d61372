/*
 * Implements the control server behind ControlEndpoint: `Server` owns an httplib server listening
 * on its own thread and maps each POST path to a call on the shared StandInCloud or its fixture.
 * Body parsing and field lookups throw `Refused`, which the POST handler turns into a 400 JSON
 * answer; other exceptions are not caught there. `start` binds, launches the thread and waits
 * until the server runs, and `stop` or destruction stops it and joins the thread.
 */
#include "stand_in_cloud/control_endpoint.h"

#include "stand_in_cloud/stand_in_cloud.h"

#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <chrono>
#include <httplib.h>
#include <optional>
#include <stdexcept>
#include <thread>

namespace nolvar::standin {

namespace {

using namespace std::chrono_literals;

// A request the endpoint refuses; its text goes back to the driver.
struct Refused : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Unknown names give nothing, which `add_fault` turns into a refusal.
std::optional<FaultKind> fault_kind(const QString &name)
{
    static const QHash<QString, FaultKind> kinds{
        {QStringLiteral("status"), FaultKind::Status},
        {QStringLiteral("not_json"), FaultKind::NotJson},
        {QStringLiteral("errors"), FaultKind::ErrorsWithoutData},
        {QStringLiteral("null_field"), FaultKind::NullFieldWithErrors},
        {QStringLiteral("drop"), FaultKind::DropMidBody},
        {QStringLiteral("stall"), FaultKind::StallMidBody},
        {QStringLiteral("trickle"), FaultKind::Trickle},
        {QStringLiteral("short_body"), FaultKind::ShortBody},
        {QStringLiteral("html_page"), FaultKind::HtmlPage},
        {QStringLiteral("empty_body"), FaultKind::EmptyBody},
    };
    const auto found = kinds.constFind(name);
    return found == kinds.constEnd() ? std::nullopt : std::optional<FaultKind>(*found);
}

// A missing key, a non-string value and an empty string all read as "" here, so each one is
// refused with the key's name.
QString required_text(const QJsonObject &body, const QString &key)
{
    const QString text = body.value(key).toString();
    if (text.isEmpty())
        throw Refused(QStringLiteral("'%1' is missing").arg(key).toStdString());
    return text;
}

// An empty body gives an empty object, so commands such as "clear" need no body; commands that do
// need fields then fail in `required_text`.
QJsonObject parse_body(const httplib::Request &request)
{
    if (request.body.empty())
        return {};
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(request.body), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        throw Refused("the body is not a JSON object");
    return document.object();
}

void answer(httplib::Response &response, int status, const QJsonObject &body)
{
    response.status = status;
    response.set_content(QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString(), "application/json");
}

} // namespace

class ControlEndpoint::Server {
public:
    explicit Server(StandInCloud &cloud) : cloud_(cloud) {}
    ~Server() { stop(); }

    void start(int port)
    {
        if (http_)
            return;
        http_ = std::make_unique<httplib::Server>();
        // Handlers run on httplib's server threads, not on the thread that called `start`.
        http_->Get("/control/fixture", [this](const httplib::Request &, httplib::Response &response) {
            answer(response, 200, cloud_.fixture().snapshot());
        });
        // Capture group 1 is the command, so POST /control/delete-version runs "delete-version".
        http_->Post("/control/(.*)", [this](const httplib::Request &request, httplib::Response &response) {
            try {
                run(QString::fromStdString(request.matches[1].str()), parse_body(request));
                answer(response, 200, QJsonObject{{QStringLiteral("ok"), true}});
            } catch (const Refused &error) {
                answer(response, 400, QJsonObject{{QStringLiteral("error"), QString::fromUtf8(error.what())}});
            }
        });
        // A requested port that cannot be bound throws instead of falling back. With port 0,
        // `bind_to_any_port` returns the port it chose, or a value of zero or less on failure.
        port_ = port > 0 && http_->bind_to_port("127.0.0.1", port) ? port : 0;
        if (port > 0 && port_ == 0)
            throw std::runtime_error("stand-in control: cannot listen on port " + std::to_string(port));
        if (port_ == 0)
            port_ = http_->bind_to_any_port("127.0.0.1");
        if (port_ <= 0)
            throw std::runtime_error("stand-in control: cannot listen on any port");
        // `listen_after_bind` blocks until `stop`, so it runs on its own thread. The polling loop
        // makes sure requests can be sent as soon as `start` returns, and it gives up after 10
        // seconds.
        thread_ = std::thread([this] { http_->listen_after_bind(); });
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!http_->is_running()) {
            if (std::chrono::steady_clock::now() > deadline)
                throw std::runtime_error("stand-in control: the server did not start");
            std::this_thread::sleep_for(1ms);
        }
    }

    // Can be called more than once. `http_->stop()` makes `listen_after_bind` return so that the
    // join can finish, and resetting `http_` lets `start` run again.
    void stop()
    {
        if (!http_)
            return;
        http_->stop();
        if (thread_.joinable())
            thread_.join();
        http_.reset();
    }

    int port() const { return port_; }

private:
    void run(const QString &command, const QJsonObject &body)
    {
        if (command == u"fault")
            add_fault(body);
        else if (command == u"clear") {
            // "clear" also releases stalled downloads, so requests held by a stall fault can
            // finish.
            cloud_.clear_faults();
            cloud_.release_stalls();
        } else if (command == u"project")
            cloud_.fixture().add_project(body);
        else if (command == u"version")
            add_version(body);
        else if (command == u"delete-version") {
            if (!cloud_.fixture().remove_version(required_text(body, QStringLiteral("projectId")),
                                                 required_text(body, QStringLiteral("versionId"))))
                throw Refused("no such version");
        } else if (command == u"revoke-tokens")
            cloud_.revoke_tokens();
        else
            throw Refused("unknown command");
    }

    void add_fault(const QJsonObject &body)
    {
        const std::optional<FaultKind> kind = fault_kind(required_text(body, QStringLiteral("kind")));
        if (!kind)
            throw Refused("unknown fault kind");
        Fault fault;
        fault.kind = *kind;
        // Absent fields default to status 500, zero bytes, a zero interval, and `times` -1.
        fault.status = body.value(QStringLiteral("status")).toInt(500);
        fault.after_bytes = body.value(QStringLiteral("after_bytes")).toInteger(0);
        fault.interval = std::chrono::milliseconds(body.value(QStringLiteral("interval_ms")).toInteger(0));
        cloud_.add_fault(required_text(body, QStringLiteral("target")), fault,
                         body.value(QStringLiteral("times")).toInt(-1));
    }

    void add_version(const QJsonObject &body)
    {
        // `size` defaults to 0; the version is refused unless the project already exists in the
        // fixture.
        const QJsonObject version = StandInFixture::make_version(
            required_text(body, QStringLiteral("versionId")), required_text(body, QStringLiteral("versionNumber")),
            required_text(body, QStringLiteral("creationTimestamp")), body.value(QStringLiteral("size")).toInteger(0));
        if (!cloud_.fixture().add_version(required_text(body, QStringLiteral("projectId")), version))
            throw Refused("no such project");
    }

    StandInCloud &cloud_;
    std::unique_ptr<httplib::Server> http_;
    std::thread thread_;
    int port_ = 0;
};

ControlEndpoint::ControlEndpoint(StandInCloud &cloud) : server_(std::make_unique<Server>(cloud))
{
}

ControlEndpoint::~ControlEndpoint() = default;

void ControlEndpoint::start(int port)
{
    server_->start(port);
}

void ControlEndpoint::stop()
{
    server_->stop();
}

int ControlEndpoint::port() const
{
    return server_->port();
}

QString ControlEndpoint::url() const
{
    // Built from `port()`, which is 0 before `start` has bound a port.
    return QStringLiteral("http://127.0.0.1:%1").arg(server_->port());
}

} // namespace nolvar::standin
