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

private:
    QString service_name_;
};

} // namespace nolvar
