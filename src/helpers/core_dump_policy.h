#pragma once

namespace nolvar {

// A crash image holds the process's memory: the password, the service's tokens, the cookies. On
// Linux the program makes itself not dumpable at its start (no core file, no ptrace attach by
// other processes of the user), unless the environment variable NOLVAR_ALLOW_CORE_DUMPS is "1".
// Elsewhere it changes nothing. For tests, NOLVAR_TEST_REPORT_DUMPABLE=1 prints "dumpable=N" on
// standard error after the choice.
class CoreDumpPolicy {
public:
    static constexpr const char *kAllowVariable = "NOLVAR_ALLOW_CORE_DUMPS";
    static constexpr const char *kReportVariable = "NOLVAR_TEST_REPORT_DUMPABLE";

    // Call first thing in main(), before any secret is read.
    static void apply();
};

} // namespace nolvar
