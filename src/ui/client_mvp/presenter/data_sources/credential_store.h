#pragma once

#include "project_types.h"

#include <QString>
#include <optional>

namespace nolvar {

// The operating system's credential store could not be used: none installed or reachable, locked,
// access refused, or no answer. The message says what is missing and never holds a secret.
class CredentialStoreError : public SyncError {
public:
    using SyncError::SyncError;
};

// Which of QtKeychain's back ends names the entries.
enum class KeychainBackend { WindowsCredentialManager, Other };

// The service and key under which QtKeychain is asked for the secret of (service, account).
struct KeychainEntryName {
    QString service;
    QString key;
};

// Windows Credential Manager knows one flat name per entry. QtKeychain up to 0.16 names it by
// the key alone, so "alice" of this program would collide with "alice" of any other program;
// 0.17 and later name it "key@service". Both versions use the key alone when the service is
// empty, so on Windows the key carries the service itself: "alice@NOLVAR/NOLVAR Sync" with
// every QtKeychain version, the same name 0.17 gives on its own. Elsewhere the back ends keep
// service and account apart, and the pair is passed as it is.
KeychainEntryName keychain_entry_name(const QString &service, const QString &account, KeychainBackend backend);

// The back end of the platform this program was built for.
KeychainBackend native_keychain_backend();

// Secrets in the operating system's credential store (Windows Credential Manager, the macOS
// keychain, a Secret Service such as GNOME Keyring), one per service name and account.
// Never falls back to storing a secret in plain text.
//
// QtKeychain binds its job queue to the first thread that uses it; jobs started from two threads
// deadlock or crash. So every job runs on one process-wide keychain thread with its own event loop,
// and callers on any thread hand their job over and wait for the answer.
//
// A QCoreApplication (or a subclass) must exist while the store is used: the keychain thread needs
// it, and is stopped when that application object is destroyed. Without one, or after it is gone,
// every operation throws CredentialStoreError.
class CredentialStore {
public:
    explicit CredentialStore(const QString &service_name);

    const QString &service_name() const { return service_name_; }

    // The secret stored for account, or nothing when the store holds no entry for it.
    // A locked Secret Service may answer "no entry" too; it cannot be told apart from the outside.
    // Throws CredentialStoreError.
    std::optional<QString> read_password(const QString &account) const;

    // Creates or replaces the secret of account. Throws CredentialStoreError.
    void write_password(const QString &account, const QString &secret) const;

    // Deletes the entry of account; an absent entry is no error. Throws CredentialStoreError.
    void remove_password(const QString &account) const;

private:
    QString service_name_;
};

} // namespace nolvar
