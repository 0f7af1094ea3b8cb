// mendora-make-icons DIR: writes the program's icon, drawn by the same code as the window's
// icon, as the PNG files of the hicolor theme under DIR: DIR/SIZExSIZE/apps/mendora.png, and the
// same picture for the mailbox file type under mimetypes/. Run by the build; needs no display
// (QT_QPA_PLATFORM=offscreen).
#include "app/Artwork.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QPixmap>

#include <cstdio>

int main(int argc, char* argv[])
{
    QGuiApplication application(argc, argv);
    if (argc != 2) {
        std::fputs("usage: mendora-make-icons DIR\n", stderr);
        return 2;
    }
    const QIcon icon = mendora::artwork::ProgramIcon();
    const QDir root(QString::fromLocal8Bit(argv[1]));
    for (const int side : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const QPixmap picture = icon.pixmap(QSize(side, side));
        if (picture.size() != QSize(side, side)) {
            std::fprintf(stderr, "mendora-make-icons: the icon has no %dx%d picture\n", side, side);
            return 1;
        }
        const QString size = QStringLiteral("%1x%1").arg(side);
        for (const QString& file : {QStringLiteral("apps/mendora.png"),
                                    QStringLiteral("mimetypes/application-x-outlook-express-mailbox.png")}) {
            const QString path = root.filePath(size + QLatin1Char('/') + file);
            if (!root.mkpath(QFileInfo(path).path()) || !picture.save(path, "PNG")) {
                std::fprintf(stderr, "mendora-make-icons: cannot write %s\n", qPrintable(path));
                return 1;
            }
        }
    }
    return 0;
}
