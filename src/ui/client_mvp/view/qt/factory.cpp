/*
 * Turns one ComponentSpec into one parentless widget by looking up the spec's kind in a fixed
 * table of maker functions. Each maker reads only the spec fields its widget uses (text,
 * placeholder, options or props) and ignores the rest. create then stamps the spec's id on the
 * widget as its object name. An unknown kind throws rather than yielding a null widget, so a
 * caller never has to test the result.
 */
#include "ui/client_mvp/view/qt/factory.h"

#include <QComboBox>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTableWidget>
#include <stdexcept>

namespace nolvar {

namespace {

// Used when the spec's props lack "min" or "max": with no props at all the range is 0 to 9999, so
// a "value" of 12000 would show as 9999.
constexpr int kDefaultSpinMinimum = 0;
constexpr int kDefaultSpinMaximum = 9999;

std::unique_ptr<QWidget> make_label(const ComponentSpec &spec)
{
    return std::make_unique<QLabel>(spec.text);
}

std::unique_ptr<QWidget> make_line_edit(const ComponentSpec &spec)
{
    auto edit = std::make_unique<QLineEdit>();
    edit->setPlaceholderText(spec.placeholder);
    return edit;
}

std::unique_ptr<QWidget> make_password(const ComponentSpec &spec)
{
    auto edit = std::make_unique<QLineEdit>();
    edit->setEchoMode(QLineEdit::Password);
    edit->setPlaceholderText(spec.placeholder);
    return edit;
}

std::unique_ptr<QWidget> make_combo(const ComponentSpec &spec)
{
    auto combo = std::make_unique<QComboBox>();
    combo->addItems(spec.options);
    return combo;
}

std::unique_ptr<QWidget> make_button(const ComponentSpec &spec)
{
    return std::make_unique<QPushButton>(spec.text);
}

// The range goes first so that a value outside it is clamped rather than lost to a
// later range change.
std::unique_ptr<QWidget> make_spinbox(const ComponentSpec &spec)
{
    auto spin = std::make_unique<QSpinBox>();
    const QVariantMap &props = spec.props;
    spin->setRange(props.value(QStringLiteral("min"), kDefaultSpinMinimum).toInt(),
                   props.value(QStringLiteral("max"), kDefaultSpinMaximum).toInt());
    // Only set when given; otherwise the spin box keeps the value setRange left it at, which is
    // the minimum whenever the minimum is above zero (min 5 starts at 5).
    if (props.contains(QStringLiteral("value")))
        spin->setValue(props.value(QStringLiteral("value")).toInt());
    if (props.contains(QStringLiteral("suffix")))
        spin->setSuffix(props.value(QStringLiteral("suffix")).toString());
    return spin;
}

std::unique_ptr<QWidget> make_table(const ComponentSpec &spec)
{
    auto table = std::make_unique<QTableWidget>();
    // A missing "headers" prop reads as an empty list, so the table then starts with zero columns;
    // the column count always equals the number of headers.
    const QStringList headers = spec.props.value(QStringLiteral("headers")).toStringList();
    table->setColumnCount(static_cast<int>(headers.size()));
    if (!headers.isEmpty())
        table->setHorizontalHeaderLabels(headers);
    return table;
}

// For kinds that take nothing from the spec; each instantiation is a plain function, so it fits
// the Maker pointer type of the table.
template <typename W> std::unique_ptr<QWidget> make_plain(const ComponentSpec &)
{
    return std::make_unique<W>();
}

using Maker = std::unique_ptr<QWidget> (*)(const ComponentSpec &);

Maker maker_for(const QString &kind)
{
    // Built once, on the first call; the keys are the kind strings a schema uses. value() with a
    // nullptr default answers an unknown kind with null without adding it to the table.
    static const QHash<QString, Maker> makers{
        {QStringLiteral("label"), &make_label},
        {QStringLiteral("line_edit"), &make_line_edit},
        {QStringLiteral("password"), &make_password},
        {QStringLiteral("combo"), &make_combo},
        {QStringLiteral("button"), &make_button},
        {QStringLiteral("spinbox"), &make_spinbox},
        {QStringLiteral("stacked"), &make_plain<QStackedWidget>},
        {QStringLiteral("list"), &make_plain<QListWidget>},
        {QStringLiteral("table"), &make_table},
        {QStringLiteral("plain_text"), &make_plain<QPlainTextEdit>},
        {QStringLiteral("widget"), &make_plain<QWidget>},
    };
    return makers.value(kind, nullptr);
}

} // namespace

std::unique_ptr<QWidget> QtWidgetFactory::create(const ComponentSpec &spec) const
{
    const Maker make = maker_for(spec.kind);
    if (!make)
        throw std::invalid_argument(QString(QStringLiteral("Unsupported component kind: ") % spec.kind).toStdString());
    std::unique_ptr<QWidget> widget = make(spec);
    // The id becomes the object name, so a widget made here can be told apart from its siblings by
    // its spec.
    widget->setObjectName(spec.id);
    return widget;
}

} // namespace nolvar
