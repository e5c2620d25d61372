#pragma once

#include "ui/client_mvp/model/ui_schema.h"

#include <QWidget>
#include <memory>

namespace nolvar {

// Makes one widget from one ComponentSpec. The widget has no parent and carries the
// spec's id as its object name; the caller owns it until a window adopts it.
class QtWidgetFactory {
public:
    // Throws std::invalid_argument "Unsupported component kind: <kind>" for a kind
    // outside the table.
    std::unique_ptr<QWidget> create(const ComponentSpec &spec) const;
};

} // namespace nolvar
