#pragma once

namespace nolvar::cli {

// What a command's exit status means, for scripts that run the command line.
namespace exit_code {
inline constexpr int kSuccess = 0;
// The sync ran into failures: sign-in, a listing, a version, or the cycle itself.
inline constexpr int kSyncFailed = 1;
// Bad input: an unknown command or option, a bad value, unreadable standard input; or a credential
// store or settings file that cannot be used. Nothing was changed.
inline constexpr int kBadInput = 2;
// A file of the program's own cannot be used: the history database is not a database, the log or a
// lock file cannot be created or opened. Shares its status with bad input: the user has to act
// before anything can run.
inline constexpr int kUnusable = 2;
// The settings lack what a sync needs (user name, password, storage folder).
inline constexpr int kNotConfigured = 3;
// The sync met no failure, but versions it or an earlier sync set aside after they failed still wait
// to be tried again (a failure, status 1, wins).
inline constexpr int kVersionsNotStored = 4;
// `verify` found recorded versions missing, changed, unreadable or without a checksum, or files that no
// version names; `verify --repair` could not repair every missing or changed version.
inline constexpr int kLocalCopyProblems = 5;
} // namespace exit_code

} // namespace nolvar::cli
