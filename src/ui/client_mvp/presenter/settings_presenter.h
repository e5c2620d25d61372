#pragma once

#include "ui/client_mvp/model/entities.h"

namespace nolvar {

class QtSettingsStore;

// The Settings window's way to the settings store.
class SettingsPresenter {
public:
    explicit SettingsPresenter(QtSettingsStore &store);
    virtual ~SettingsPresenter() = default;

    virtual SyncSettings load();
    virtual void save(const SyncSettings &payload);

private:
    QtSettingsStore &store_;
};

} // namespace nolvar
