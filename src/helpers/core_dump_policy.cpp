/*
 * On Linux, turns off the process's dumpable flag unless the environment allows core dumps, and
 * can report the resulting flag.
 */
#include "helpers/core_dump_policy.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace nolvar {

namespace {

bool variable_is_one(const char *name)
{
    const char *value = std::getenv(name);
    // Only the exact value "1" counts; unset, "true" or "01" do not.
    return value && std::strcmp(value, "1") == 0;
}

} // namespace

void CoreDumpPolicy::apply()
{
#ifdef __linux__
    if (!variable_is_one(kAllowVariable))
        prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    if (variable_is_one(kReportVariable))
        std::fprintf(stderr, "dumpable=%d\n", prctl(PR_GET_DUMPABLE, 0, 0, 0, 0));
#endif
}

} // namespace nolvar
