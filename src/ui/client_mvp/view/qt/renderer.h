#pragma once

#include "ui/client_mvp/model/ui_schema.h"
#include "ui/client_mvp/view/qt/factory.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <stdexcept>

namespace nolvar {

// Builds a window's widgets from its schema and keeps them by component id, so the
// window can fetch each one and lay it out itself. Widgets are made without a parent;
// the window that lays them out becomes their owner. Widgets that no window adopted
// are deleted with the renderer, so nothing leaks.
class QtSchemaRenderer {
public:
    explicit QtSchemaRenderer(QtWidgetFactory widget_factory = QtWidgetFactory());
    ~QtSchemaRenderer();

    QtSchemaRenderer(const QtSchemaRenderer &) = delete;
    QtSchemaRenderer &operator=(const QtSchemaRenderer &) = delete;

    // Creates the widget and stores it under spec.id, replacing an earlier one of the
    // same id. A factory failure propagates and nothing is stored.
    QWidget *make(const ComponentSpec &spec);
    // make() for every component of the schema, in schema order.
    void make_all(const WindowSchema &schema);
    // Throws std::out_of_range for an id that was never made. Null once the widget
    // has been deleted (with its window).
    QWidget *get(const QString &component_id) const;
    // get() checked against the expected widget class; throws std::logic_error on a
    // mismatch, so a schema that disagrees with its window fails loudly at start-up.
    template <typename W> W *get_as(const QString &component_id) const
    {
        W *typed = qobject_cast<W *>(get(component_id));
        if (!typed)
            throw std::logic_error(
                QString(QStringLiteral("Component '") % component_id % QStringLiteral("' is not a ") %
                        QString::fromLatin1(W::staticMetaObject.className()))
                    .toStdString());
        return typed;
    }
    bool contains(const QString &component_id) const { return widgets_.contains(component_id); }

private:
    QtWidgetFactory factory_;
    QHash<QString, QPointer<QWidget>> widgets_;
    // Every widget made, including replaced ones, until a window adopts it.
    QList<QPointer<QWidget>> made_;
};

} // namespace nolvar
