// SPDX-License-Identifier: MIT
// The floor of our toolkit: the least a Qt 6 Widgets program costs that does
// what a tag does between status changes. One frameless, always-on-top window
// of a default tag's size in the bottom-right corner, and a timer that wakes
// the event loop once a second and does nothing else.
//   qt_floor [RRGGBB [MIB]]   the window's colour (default C0C0C0), and MIB
//                             of memory written once and held (default 0):
//                             the floor at a bigger program's resident size
#include <QApplication>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <cstdlib>
#include <vector>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    const QColor color(QStringLiteral("#") + (argc > 1 ? QString::fromLatin1(argv[1]) : QStringLiteral("C0C0C0")));
    if (!color.isValid()) {
        qCritical("qt_floor: not a colour: %s", argv[1]);
        return 2;
    }
    char* end = nullptr;
    const long mib = argc > 2 ? std::strtol(argv[2], &end, 10) : 0;
    if (argc > 2 && (end == argv[2] || *end != '\0' || mib < 0 || mib > 4096)) {
        qCritical("qt_floor: not a size in MiB from 0 to 4096: %s", argv[2]);
        return 2;
    }
    // Written, so every page is resident; held until the end.
    const std::vector<char> ballast(static_cast<std::size_t>(mib) << 20, 1);

    QWidget window(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus);
    window.setAttribute(Qt::WA_ShowWithoutActivating);
    window.setWindowTitle(QStringLiteral("qt_floor"));
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, color);
    window.setPalette(palette);
    window.setAutoFillBackground(true);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const int height = screen.width() / 10;
    const QSize size(3 * height / 2, height);
    window.setFixedSize(size);
    window.move(screen.bottomRight() + QPoint(1, 1) - QPoint(size.width(), size.height()));

    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [] {});
    tick.start(1000);

    window.show();
    return app.exec();
}
