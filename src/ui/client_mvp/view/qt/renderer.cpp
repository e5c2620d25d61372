#include "ui/client_mvp/view/qt/renderer.h"

#include <utility>

namespace nolvar {

QtSchemaRenderer::QtSchemaRenderer(QtWidgetFactory widget_factory) : factory_(std::move(widget_factory))
{
}

QtSchemaRenderer::~QtSchemaRenderer()
{
    for (const QPointer<QWidget> &widget : std::as_const(made_)) {
        if (widget && !widget->parent())
            delete widget.data();
    }
}

QWidget *QtSchemaRenderer::make(const ComponentSpec &spec)
{
    QWidget *widget = factory_.create(spec).release();
    made_.append(widget);
    widgets_.insert(spec.id, widget);
    return widget;
}

void QtSchemaRenderer::make_all(const WindowSchema &schema)
{
    for (const ComponentSpec &spec : schema.components)
        make(spec);
}

QWidget *QtSchemaRenderer::get(const QString &component_id) const
{
    const auto found = widgets_.constFind(component_id);
    if (found == widgets_.constEnd())
        throw std::out_of_range(QString(QStringLiteral("Unknown component id: ") % component_id).toStdString());
    return found.value().data();
}

} // namespace nolvar
