// Writes the demonstration CD's pictures into a folder:
// image1.bmp ... imageN.bmp, imgini.bmp and imgie.bmp.
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <cstdio>

#include "setup/resources/wizard_art.h"

int main(int argc, char** argv) {
    // Defaults to the offscreen platform so the tool runs without a display; a platform the caller
    // set is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // Checked after QGuiApplication has removed its own options from argc and argv.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    QDir folder(QString::fromLocal8Bit(argv[1]));
    // Creates the folder and any missing parents.
    if (!folder.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 1;
    }
    auto save = [&](const QImage& image, const QString& name) {
        if (!image.save(folder.filePath(name), "BMP")) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(folder.filePath(name)));
            return false;
        }
        return true;
    };
    bool ok = true;
    for (int n = 1; n <= keo::setup::kDemoSlideCount; ++n)
        ok = save(keo::setup::demoSlide(n), QStringLiteral("image%1.bmp").arg(n)) && ok;
    ok = save(keo::setup::demoPagePicture(keo::setup::PagePicture::InstallOptions), QStringLiteral("imgini.bmp")) && ok;
    ok = save(keo::setup::demoPagePicture(keo::setup::PagePicture::Browser), QStringLiteral("imgie.bmp")) && ok;
    return ok ? 0 : 1;
}
