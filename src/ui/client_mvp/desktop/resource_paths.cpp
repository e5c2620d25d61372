/*
 * Works out where the program's data lies: locate_resources derives it from the executable's
 * folder, and resource_location returns that unless a ScopedResourceLocation has stored an
 * override in a function-local static, which its destructor puts back as it was.
 */
#include "ui/client_mvp/desktop/resource_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace nolvar {

namespace {

std::optional<ResourceLocation> &location_override()
{
    static std::optional<ResourceLocation> location;
    return location;
}

QString running_executable_dir()
{
    // Without an application object Qt cannot tell where the program lies.
    if (QCoreApplication::instance() == nullptr)
        return QDir::currentPath();
    return QCoreApplication::applicationDirPath();
}

} // namespace

ResourceLocation locate_resources(const QString &executable_dir)
{
    const QDir exe_dir(executable_dir);
    // The data folder is resolved against the executable's folder and cleaned, so /usr/bin with
    // ../share/nolvar-sync gives /usr/share/nolvar-sync.
    const QString data_dir = QDir::cleanPath(exe_dir.absoluteFilePath(QStringLiteral(NOLVAR_DATA_DIR_FROM_EXE)));
    ResourceLocation location;
    location.executable_dir = exe_dir.absolutePath();
    location.view_resource_dir = QDir(data_dir).filePath(QStringLiteral("view"));
    location.packaged_run = !QFileInfo::exists(QDir(data_dir).filePath(QStringLiteral(NOLVAR_BUILD_TREE_MARKER)));
    return location;
}

ResourceLocation resource_location()
{
    if (const auto &location = location_override())
        return *location;
    return locate_resources(running_executable_dir());
}

QString view_resource_dir()
{
    return resource_location().view_resource_dir;
}

QString view_resource_path(const QString &relative_path)
{
    return QDir(view_resource_dir()).filePath(relative_path);
}

// previous_ copies the override in effect, possibly empty, so nested scopes unwind in reverse
// order back to the layout beside the program.
ScopedResourceLocation::ScopedResourceLocation(ResourceLocation location) : previous_(location_override())
{
    location_override() = std::move(location);
}

ScopedResourceLocation::~ScopedResourceLocation()
{
    location_override() = previous_;
}

} // namespace nolvar
