#include "cli/command_line.h"
#include "helpers/core_dump_policy.h"
#include "helpers/http_client.h"
#include "ui/client_mvp/view/qt/application.h"

int main(int argc, char *argv[])
{
    // Before anything holds a secret in memory.
    nolvar::CoreDumpPolicy::apply();
    // A command (configure, sync-once, --version, ...) runs headless; no command starts the tray.
    if (nolvar::cli::is_command(argc, argv))
        return nolvar::cli::run(argc, argv);
    // Before any thread exists: libcurl's global set-up is not thread-safe.
    nolvar::HttpClient::initialise_library();
    return nolvar::run_sync_client(argc, argv);
}
