#pragma once

#include <QString>
#include <memory>

namespace nolvar::standin {

class StandInCloud;

// Lets a driver outside the process change a running stand-in: switch faults on and off, add
// projects and versions, delete versions, revoke tokens, read what is served. A second HTTP server
// on 127.0.0.1 of its own, started only when asked for (the program's --control-port), so that
// the service's own addresses stay exactly the service's. Every request is a POST with a JSON
// object (GET for the fixture); the answer is {"ok": true} or 400 with {"error": "..."}:
//
//   POST /control/fault           {"target", "kind", "status", "after_bytes", "interval_ms", "times"}
//                                 kind: status | not_json | errors | null_field | drop | stall |
//                                       trickle | short_body | html_page | empty_body
//   POST /control/clear           every fault off, stalled downloads released
//   POST /control/project         a project object, as in a fixture file
//   POST /control/version         {"projectId", "versionId", "versionNumber", "creationTimestamp", "size"}
//   POST /control/delete-version  {"projectId", "versionId"}
//   POST /control/revoke-tokens   every token issued so far answers 401
//   GET  /control/fixture         the fixture served now
class ControlEndpoint {
public:
    explicit ControlEndpoint(StandInCloud &cloud);
    ~ControlEndpoint();
    ControlEndpoint(const ControlEndpoint &) = delete;
    ControlEndpoint &operator=(const ControlEndpoint &) = delete;

    // Listens on 127.0.0.1 (`port` 0: any free port). Throws std::runtime_error when it cannot.
    void start(int port = 0);
    void stop();
    int port() const;
    QString url() const;

private:
    class Server;
    std::unique_ptr<Server> server_;
};

} // namespace nolvar::standin
