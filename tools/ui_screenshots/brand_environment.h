#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// Chooses the brand the windows built from now on take (NOLVAR_BRAND), and puts back what the
// environment held before when it goes, so that one set of shots never colours the next.
class BrandEnvironment {
public:
    BrandEnvironment() : before_(qgetenv("NOLVAR_BRAND")) {}
    ~BrandEnvironment()
    {
        if (before_.isNull())
            qunsetenv("NOLVAR_BRAND");
        else
            qputenv("NOLVAR_BRAND", before_);
    }
    BrandEnvironment(const BrandEnvironment &) = delete;
    BrandEnvironment &operator=(const BrandEnvironment &) = delete;

    void use(const QString &brand) const { qputenv("NOLVAR_BRAND", brand.toUtf8()); }

private:
    QByteArray before_;
};
