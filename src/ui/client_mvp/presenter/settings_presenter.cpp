/*
 * Forwards load and save to the referenced QtSettingsStore, which must outlive the presenter; both
 * are virtual so a subclass can replace either.
 */
#include "ui/client_mvp/presenter/settings_presenter.h"

#include "ui/client_mvp/presenter/data_sources/qt_settings_store.h"

namespace nolvar {

SettingsPresenter::SettingsPresenter(QtSettingsStore &store) : store_(store)
{
}

SyncSettings SettingsPresenter::load()
{
    return store_.load();
}

void SettingsPresenter::save(const SyncSettings &payload)
{
    store_.save(payload);
}

} // namespace nolvar
