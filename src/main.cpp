#include "helpers/http_client.h"
#include "project_types.h"
#include "ui/client_mvp/view/qt/application.h"

#include <cstring>
#include <iostream>

int main(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::cout << "nolvar-sync " << nolvar::application_version().toStdString() << std::endl;
            return 0;
        }
    }
    // Before any thread exists: libcurl's global set-up is not thread-safe.
    nolvar::HttpClient::initialise_library();
    return nolvar::run_sync_client(argc, argv);
}
