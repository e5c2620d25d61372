#include "support/drawn_texts.h"

#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QSize>
#include <QTextItem>
#include <QWidget>
#include <climits>

namespace nolvar::test {
namespace {

// Paints nothing; keeps the text of every text item it is asked to draw.
class TextRecordingEngine : public QPaintEngine {
public:
    TextRecordingEngine() : QPaintEngine(QPaintEngine::AllFeatures) {}

    bool begin(QPaintDevice *) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState &) override {}
    void drawPixmap(const QRectF &, const QPixmap &, const QRectF &) override {}
    void drawPolygon(const QPointF *, int, PolygonDrawMode) override {}
    void drawPath(const QPainterPath &) override {}
    // A text may reach the engine in pieces (split at spaces or slashes): a piece that goes on
    // where the last one ended, on its baseline, belongs to the same text.
    void drawTextItem(const QPointF &position, const QTextItem &item) override
    {
        const QPointF at = state->transform().map(position);
        const bool goes_on = !texts.isEmpty() && qAbs(at.y() - end_.y()) < 0.5 && qAbs(at.x() - end_.x()) < 1.0;
        if (goes_on)
            texts.last() += item.text();
        else
            texts.append(item.text());
        end_ = at + QPointF(item.width(), 0);
    }
    Type type() const override { return QPaintEngine::User; }

    QStringList texts;

private:
    QPointF end_;
};

// A device of the widget's size and resolution whose engine records the drawn texts.
class TextRecordingDevice : public QPaintDevice {
public:
    explicit TextRecordingDevice(const QWidget &widget)
        : size_(widget.size()), dpi_x_(widget.logicalDpiX()), dpi_y_(widget.logicalDpiY())
    {
    }

    QPaintEngine *paintEngine() const override { return &engine_; }
    QStringList texts() const { return engine_.texts; }

protected:
    // The widget's size and resolution, so that fonts measure as they do on its screen.
    int metric(PaintDeviceMetric metric) const override
    {
        switch (metric) {
        case PdmWidth:
            return size_.width();
        case PdmHeight:
            return size_.height();
        case PdmWidthMM:
            return size_.width() * 254 / (10 * dpi_x_);
        case PdmHeightMM:
            return size_.height() * 254 / (10 * dpi_y_);
        case PdmDpiX:
        case PdmPhysicalDpiX:
            return dpi_x_;
        case PdmDpiY:
        case PdmPhysicalDpiY:
            return dpi_y_;
        case PdmDepth:
            return 32;
        case PdmNumColors:
            return INT_MAX;
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            return int(devicePixelRatioFScale());
        }
        return 0;
    }

private:
    QSize size_;
    int dpi_x_;
    int dpi_y_;
    mutable TextRecordingEngine engine_;
};

} // namespace

QStringList drawn_texts(QWidget *widget)
{
    TextRecordingDevice device(*widget);
    widget->render(&device);
    return device.texts();
}

} // namespace nolvar::test
