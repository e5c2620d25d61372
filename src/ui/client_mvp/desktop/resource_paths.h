#pragma once

#include <QString>
#include <optional>

namespace nolvar {

// Where the program's installed data files are. The view resource folder holds the view
// layer's images (icons/, brands/, icond.png, iconw.png); the themes folder and the licence
// notice are found by walking up from it.
struct ResourceLocation {
    QString view_resource_dir;
    QString executable_dir;
    // An installed program, as opposed to one run from the build tree. Only a packaged run
    // looks for brand markers and themes in the executable's own folder.
    bool packaged_run = false;
};

// The layout beside a program in executable_dir: the data folder ../share/nolvar-sync (the same
// from <prefix>/bin and from the build tree's program folders) with the view resource folder
// "view" in it. A data folder that carries the build tree's marker file is not a packaged run.
ResourceLocation locate_resources(const QString &executable_dir);

// The location in effect: the one a ScopedResourceLocation set, else the layout beside the
// running program (QCoreApplication::applicationDirPath()).
ResourceLocation resource_location();
QString view_resource_dir();
// A path inside the view resource folder, e.g. view_resource_path("icons/tick.png").
QString view_resource_path(const QString &relative_path);

// Points the whole process at another location while it lives (tests use temporary folders).
class ScopedResourceLocation {
public:
    explicit ScopedResourceLocation(ResourceLocation location);
    ~ScopedResourceLocation();
    ScopedResourceLocation(const ScopedResourceLocation &) = delete;
    ScopedResourceLocation &operator=(const ScopedResourceLocation &) = delete;

private:
    std::optional<ResourceLocation> previous_;
};

} // namespace nolvar
