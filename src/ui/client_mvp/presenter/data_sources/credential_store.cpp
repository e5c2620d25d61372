#include "ui/client_mvp/presenter/data_sources/credential_store.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <qt6keychain/keychain.h>
#include <stdexcept>
#include <utility>

namespace nolvar {
namespace {

// Long enough for a user to answer the desktop's unlock prompt; bounded so that a store that
// never answers cannot hang a sync or the settings window for good.
constexpr std::chrono::seconds kJobAnswerTimeout{120};

struct JobOutcome {
    QKeychain::Error error = QKeychain::NoError;
    QString error_text;
    QString secret;
};

// Creates (not starts) one job, owned by parent, on the keychain thread.
using JobFactory = std::function<QKeychain::Job *(QObject *parent)>;

// The one thread on which every QtKeychain job is created, started and finished.
class KeychainThread {
public:
    static KeychainThread &instance()
    {
        static KeychainThread keychain_thread;
        return keychain_thread;
    }

    // Runs the job on the keychain thread and waits for its outcome, from any other thread.
    JobOutcome run_job(JobFactory make_job)
    {
        auto promise = std::make_shared<std::promise<JobOutcome>>();
        std::future<JobOutcome> answer = promise->get_future();
        post_to_keychain_thread(
            [make_job = std::move(make_job), promise](QObject *context) { start_job(make_job(context), promise); });
        return wait_for(answer);
    }

private:
    KeychainThread() = default;

    ~KeychainThread()
    {
        // Still running only when the application object was never destroyed (std::exit and the
        // like). Destroying a running QThread aborts the process, so leave it to the ending process.
        if (thread_ && thread_->isRunning()) {
            (void)context_.release();
            (void)thread_.release();
        }
    }

    void post_to_keychain_thread(std::function<void(QObject *)> task)
    {
        const std::lock_guard lock(mutex_);
        ensure_running();
        if (QThread::currentThread() == thread_.get())
            throw std::logic_error("a credential store job must not wait on the keychain thread itself");
        QObject *context = context_.get();
        QMetaObject::invokeMethod(
            context, [task = std::move(task), context]() { task(context); }, Qt::QueuedConnection);
    }

    static void start_job(QKeychain::Job *job, const std::shared_ptr<std::promise<JobOutcome>> &promise)
    {
        job->setAutoDelete(true);
        job->setInsecureFallback(false);
        QObject::connect(job, &QKeychain::Job::finished, job, [promise](QKeychain::Job *finished) {
            JobOutcome outcome{finished->error(), finished->errorString(), QString()};
            if (const auto *read = qobject_cast<QKeychain::ReadPasswordJob *>(finished))
                outcome.secret = read->textData();
            promise->set_value(std::move(outcome));
        });
        job->start();
    }

    static JobOutcome wait_for(std::future<JobOutcome> &answer)
    {
        if (answer.wait_for(kJobAnswerTimeout) != std::future_status::ready)
            throw CredentialStoreError(
                QStringLiteral("The credential store did not answer within %1 seconds").arg(kJobAnswerTimeout.count()));
        try {
            return answer.get();
        } catch (const std::future_error &) {
            // The job was dropped unanswered: the keychain thread stopped with the application.
            throw CredentialStoreError(QStringLiteral("The credential store was closed with the application"));
        }
    }

    void ensure_running()
    {
        if (stopped_)
            throw CredentialStoreError(QStringLiteral("The credential store was closed with the application"));
        if (thread_)
            return;
        if (!QCoreApplication::instance())
            throw CredentialStoreError(QStringLiteral("The credential store needs the application object: "
                                                      "create the QCoreApplication before using it"));
        thread_ = std::make_unique<QThread>();
        thread_->setObjectName(QStringLiteral("nolvar-keychain"));
        context_ = std::make_unique<QObject>();
        context_->moveToThread(thread_.get());
        thread_->start();
        // Stop deliberately while Qt is still alive, never during static destruction.
        qAddPostRoutine(&KeychainThread::stop_instance);
    }

    static void stop_instance() { instance().stop(); }

    void stop()
    {
        const std::lock_guard lock(mutex_);
        stopped_ = true;
        if (!thread_)
            return;
        thread_->quit();
        thread_->wait();
        context_.reset(); // with it the unfinished jobs, whose waiting callers then get an error
        thread_.reset();
    }

    std::mutex mutex_;
    std::unique_ptr<QThread> thread_;
    std::unique_ptr<QObject> context_; // lives on thread_; parent of the running jobs
    bool stopped_ = false;
};

// What the user must do to get a working credential store, in this platform's terms.
QString credential_store_setup_hint()
{
#if defined(Q_OS_WIN)
    return QStringLiteral("make sure Windows Credential Manager is available to this user account");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("unlock the login keychain");
#else
    return QStringLiteral("install and unlock a Secret Service such as GNOME Keyring");
#endif
}

CredentialStoreError failure(const QString &what_failed, const JobOutcome &outcome)
{
    QString problem;
    switch (outcome.error) {
    case QKeychain::AccessDenied:
    case QKeychain::AccessDeniedByUser:
        problem = QStringLiteral("The credential store refused access; it may be locked: unlock it and try again");
        break;
    default:
        // Unreachable D-Bus, no Secret Service, no backend at all: all mean the same to the user.
        problem = QStringLiteral("No credential store available: ") + credential_store_setup_hint();
        break;
    }
    return CredentialStoreError(problem + QStringLiteral(" (") + what_failed + QStringLiteral(": ") +
                                outcome.error_text + QStringLiteral(")"));
}

// A job of the given type for the entry (service, account), named as this platform needs it.
template <typename Job> Job *entry_job(const QString &service, const QString &account, QObject *parent)
{
    const KeychainEntryName name = keychain_entry_name(service, account, native_keychain_backend());
    auto *job = new Job(name.service, parent);
    job->setKey(name.key);
    return job;
}

} // namespace

KeychainEntryName keychain_entry_name(const QString &service, const QString &account, KeychainBackend backend)
{
    if (backend == KeychainBackend::WindowsCredentialManager)
        return {QString(), account + u'@' + service};
    return {service, account};
}

KeychainBackend native_keychain_backend()
{
#ifdef Q_OS_WIN
    return KeychainBackend::WindowsCredentialManager;
#else
    return KeychainBackend::Other;
#endif
}

CredentialStore::CredentialStore(const QString &service_name) : service_name_(service_name)
{
}

std::optional<QString> CredentialStore::read_password(const QString &account) const
{
    const JobOutcome outcome = KeychainThread::instance().run_job([service = service_name_, account](QObject *parent) {
        return entry_job<QKeychain::ReadPasswordJob>(service, account, parent);
    });
    if (outcome.error == QKeychain::EntryNotFound)
        return std::nullopt;
    if (outcome.error != QKeychain::NoError)
        throw failure(
            QStringLiteral("could not read the password of account \"%1\" under \"%2\"").arg(account, service_name_),
            outcome);
    return outcome.secret;
}

void CredentialStore::write_password(const QString &account, const QString &secret) const
{
    const JobOutcome outcome =
        KeychainThread::instance().run_job([service = service_name_, account, secret](QObject *parent) {
            auto *job = entry_job<QKeychain::WritePasswordJob>(service, account, parent);
            job->setTextData(secret);
            return job;
        });
    if (outcome.error != QKeychain::NoError)
        throw failure(
            QStringLiteral("could not store the password of account \"%1\" under \"%2\"").arg(account, service_name_),
            outcome);
}

void CredentialStore::remove_password(const QString &account) const
{
    const JobOutcome outcome = KeychainThread::instance().run_job([service = service_name_, account](QObject *parent) {
        return entry_job<QKeychain::DeletePasswordJob>(service, account, parent);
    });
    if (outcome.error != QKeychain::NoError && outcome.error != QKeychain::EntryNotFound)
        throw failure(
            QStringLiteral("could not remove the password of account \"%1\" under \"%2\"").arg(account, service_name_),
            outcome);
}

} // namespace nolvar
