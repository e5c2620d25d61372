// Renders the artwork listed in a manifest: nolvar_render_icons <manifest> <artwork dir> <output dir>.
// Each manifest line names an SVG source, an output PNG, its width and height, and the colour
// that replaces "currentColor" ("-" keeps the source's colours); "#" starts a comment.

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QTextStream>
#include <cstdio>
#include <optional>
#include <stdexcept>

namespace {

// One parsed manifest line; `parse_line` only builds it with a width and height above zero, and
// `color` may be "-".
struct RenderJob {
    QString source;
    QString output;
    QSize size;
    QString color;
};

void report(const QString &text)
{
    std::fprintf(stderr, "%s\n", qPrintable(text));
}

// Returns nothing for blank and comment lines and throws on any other malformed line.
// `simplified()` folds runs of spaces and tabs into single spaces, so "a.svg  out/a.png 32 32 -"
// splits into five fields.
std::optional<RenderJob> parse_line(const QString &line)
{
    // Colours start with "#" as well, so only a line whose first field starts with it is a comment.
    const QStringList fields = line.simplified().split(u' ');
    if (fields.isEmpty() || fields.first().isEmpty() || fields.first().startsWith(u'#'))
        return std::nullopt;
    if (fields.size() != 5)
        throw std::runtime_error("expected 5 fields: " + line.toStdString());
    bool width_ok = false;
    bool height_ok = false;
    const QSize size(fields[2].toInt(&width_ok), fields[3].toInt(&height_ok));
    // `isEmpty()` is true when either side is zero or negative, so "0 16" or "-4 16" is refused
    // like a non-number.
    if (!width_ok || !height_ok || size.isEmpty())
        throw std::runtime_error("bad size: " + line.toStdString());
    return RenderJob{fields[0], fields[1], size, fields[4]};
}

QByteArray read_source(const QString &path, const QString &color)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString());
    QByteArray svg = file.readAll();
    // Every literal "currentColor" in the raw bytes is replaced, wherever it appears in the file.
    if (color != QStringLiteral("-"))
        svg.replace("currentColor", color.toUtf8());
    return svg;
}

void render(const RenderJob &job, const QDir &artwork, const QDir &output)
{
    QSvgRenderer renderer(read_source(artwork.filePath(job.source), job.color));
    if (!renderer.isValid())
        throw std::runtime_error("not a valid SVG: " + job.source.toStdString());
    // The renderer draws into the painter's whole viewport, so the SVG is scaled to the manifest's
    // width and height. The fill is needed because a new QImage's pixels are uninitialised.
    QImage image(job.size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter);
    }
    const QString target = output.filePath(job.output);
    // Creates any subdirectories named in the output path, such as "icons/" in "icons/a.png".
    QDir().mkpath(QFileInfo(target).absolutePath());
    if (!image.save(target, "PNG"))
        throw std::runtime_error("cannot write " + target.toStdString());
    report(QStringLiteral("rendered %1 (%2x%3)").arg(job.output).arg(job.size.width()).arg(job.size.height()));
}

} // namespace

int main(int argc, char *argv[])
{
    // The offscreen platform lets the tool run without a display; a platform the caller has
    // already set is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    // The list includes the program name, so four entries means three arguments. Usage errors exit
    // with 2 and failures with 1.
    if (args.size() != 4) {
        report(QStringLiteral("usage: nolvar_render_icons <manifest> <artwork dir> <output dir>"));
        return 2;
    }
    try {
        QFile manifest(args[1]);
        if (!manifest.open(QIODevice::ReadOnly | QIODevice::Text))
            throw std::runtime_error("cannot read " + args[1].toStdString());
        QTextStream lines(&manifest);
        // The first line that fails stops the run; PNGs written for earlier lines stay on disk.
        while (!lines.atEnd()) {
            if (const auto job = parse_line(lines.readLine()))
                render(*job, QDir(args[2]), QDir(args[3]));
        }
    } catch (const std::exception &error) {
        report(QString::fromUtf8(error.what()));
        return 1;
    }
    return 0;
}
