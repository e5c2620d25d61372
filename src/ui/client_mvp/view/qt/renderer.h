#pragma once

#include "ui/client_mvp/model/ui_schema.h"
#include "ui/client_mvp/view/qt/factory.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <memory>
#include <stdexcept>

namespace nolvar {

// Builds a window's widgets from its schema and keeps them by component id, so the
// window can fetch each one and lay it out itself.
//
// Ownership: the renderer never deletes a widget that anyone may still hold, and nothing
// it makes outlives what it was made for.
// - Widgets are made without a parent (Qt's parent ownership starts when a window lays
//   them out). A widget handed out by make(), get() or get_as() belongs to whoever
//   received it, who gives it a parent; the renderer itself never deletes it.
// - A widget that never left the renderer (made by make_all() and never fetched)
//   cannot be held by anyone; the renderer deletes it when it goes, if it still has no
//   parent.
// - With an owner (normally the window), every widget that has no parent when the owner
//   is destroyed goes with the owner, fetched or not, whether the renderer still exists
//   or not: a window that keeps a widget unparented for later use holds it as long as
//   the window lives. The owner does not become the widgets' parent, so widgets the
//   window does not lay out never appear in it.
// The renderer's lookups hold guarded pointers: get() returns null for a widget that
// has been deleted (with its window).
class QtSchemaRenderer {
public:
    explicit QtSchemaRenderer(QtWidgetFactory widget_factory = QtWidgetFactory(), QWidget *owner = nullptr);
    explicit QtSchemaRenderer(QWidget *owner);
    ~QtSchemaRenderer();

    QtSchemaRenderer(const QtSchemaRenderer &) = delete;
    QtSchemaRenderer &operator=(const QtSchemaRenderer &) = delete;

    // Creates the widget and stores it under spec.id, replacing an earlier one of the
    // same id. A factory failure propagates and nothing is stored.
    QWidget *make(const ComponentSpec &spec);
    // make() for every component of the schema, in schema order; hands out nothing.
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
    using WidgetList = QList<QPointer<QWidget>>;

    QWidget *create(const ComponentSpec &spec);

    QtWidgetFactory factory_;
    QHash<QString, QPointer<QWidget>> widgets_;
    // Every widget made, shared with the owner's clean-up, which may run after the renderer is gone.
    std::shared_ptr<WidgetList> made_ = std::make_shared<WidgetList>();
    // Widgets that have not left the renderer, replaced ones included.
    mutable WidgetList unclaimed_;
};

} // namespace nolvar
