// A Wayland test client: a bare window of one colour (no decorations, so the window's
// picture is that colour only). Usage: wayland_colour_window RRGGBB WxH [WxH...]; each
// SIGUSR1 resizes it to the next size. Prints "shown WxH" each time a picture of a new
// size is up.
#include <QGuiApplication>
#include <QPainter>
#include <QRasterWindow>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <vector>

namespace {

volatile std::sig_atomic_t resize_asked = 0;

class ColourWindow final : public QRasterWindow {
public:
    explicit ColourWindow(QColor colour) : colour_(colour) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter(this).fillRect(QRect(QPoint(0, 0), size()), colour_);
        if (size() != shown_) {
            shown_ = size();
            // After the paint the picture goes to the compositor.
            QTimer::singleShot(100, this, [this] {
                std::printf("shown %dx%d\n", shown_.width(), shown_.height());
                std::fflush(stdout);
            });
        }
    }

private:
    QColor colour_;
    QSize shown_;
};

QSize parse_size(const char* text)
{
    int width = 0;
    int height = 0;
    return std::sscanf(text, "%dx%d", &width, &height) == 2 ? QSize(width, height) : QSize();
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s RRGGBB WxH [WxH...]\n", argv[0]);
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "wayland");
    qputenv("QT_WAYLAND_DISABLE_WINDOWDECORATION", "1");
    QGuiApplication app(argc, argv);
    std::vector<QSize> sizes;
    for (int i = 2; i < argc; ++i) {
        sizes.push_back(parse_size(argv[i]));
        if (!sizes.back().isValid()) {
            std::fprintf(stderr, "not a size: %s\n", argv[i]);
            return 2;
        }
    }
    ColourWindow window(QColor(QStringLiteral("#") + QString::fromLatin1(argv[1])));
    window.resize(sizes.front());
    window.show();

    std::signal(SIGUSR1, [](int) { resize_asked = 1; });
    std::size_t next = 1;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (resize_asked != 0 && next < sizes.size()) {
            resize_asked = 0;
            window.resize(sizes[next++]);
        }
    });
    poll.start(50);
    return app.exec();
}
