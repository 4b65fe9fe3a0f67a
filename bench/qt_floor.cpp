// SPDX-License-Identifier: MIT
// The floor of our toolkit: the least a Qt 6 Widgets program costs that does
// what a tag does between status changes. One frameless, always-on-top window
// of a default tag's size in the bottom-right corner, and a timer that wakes
// the event loop once a second and does nothing else.
//   qt_floor [RRGGBB]    the window's colour (default C0C0C0)
#include <QApplication>
#include <QScreen>
#include <QTimer>
#include <QWidget>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    const QColor color(QStringLiteral("#") + (argc > 1 ? QString::fromLatin1(argv[1]) : QStringLiteral("C0C0C0")));
    if (!color.isValid()) {
        qCritical("qt_floor: not a colour: %s", argv[1]);
        return 2;
    }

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
