/*
 * Tracks every widget it makes in a list of guarded pointers that it shares with the owner's
 * destroyed handler. That handler can then delete the widgets still without a parent, even after
 * the renderer is gone. make_all() also puts its widgets on the unclaimed list. get() takes a
 * widget off that list, and the destructor deletes those still on it that have no parent.
 */
#include "ui/client_mvp/view/qt/renderer.h"

#include <utility>

namespace nolvar {

namespace {

void delete_parentless(const QList<QPointer<QWidget>> &widgets)
{
    for (const QPointer<QWidget> &widget : widgets) {
        // A deleted widget reads as null here, and a widget with a parent is left for its parent
        // to delete.
        if (widget && !widget->parent())
            delete widget.data();
    }
}

} // namespace

QtSchemaRenderer::QtSchemaRenderer(QtWidgetFactory widget_factory, QWidget *owner) : factory_(std::move(widget_factory))
{
    if (owner)
        QObject::connect(owner, &QObject::destroyed, owner, [made = made_] { delete_parentless(*made); });
}

QtSchemaRenderer::QtSchemaRenderer(QWidget *owner) : QtSchemaRenderer(QtWidgetFactory(), owner)
{
}

QtSchemaRenderer::~QtSchemaRenderer()
{
    delete_parentless(unclaimed_);
}

QWidget *QtSchemaRenderer::create(const ComponentSpec &spec)
{
    QWidget *widget = factory_.create(spec).release();
    made_->append(widget);
    widgets_.insert(spec.id, widget);
    return widget;
}

QWidget *QtSchemaRenderer::make(const ComponentSpec &spec)
{
    return create(spec); // handed out: whoever receives it gives it a parent
}

void QtSchemaRenderer::make_all(const WindowSchema &schema)
{
    for (const ComponentSpec &spec : schema.components)
        unclaimed_.append(create(spec));
}

QWidget *QtSchemaRenderer::get(const QString &component_id) const
{
    const auto found = widgets_.constFind(component_id);
    if (found == widgets_.constEnd())
        throw std::out_of_range(QString(QStringLiteral("Unknown component id: ") % component_id).toStdString());
    QWidget *widget = found.value().data();
    // Once fetched, a widget belongs to the caller, so the destructor no longer deletes it.
    unclaimed_.removeAll(widget);
    return widget;
}

} // namespace nolvar
